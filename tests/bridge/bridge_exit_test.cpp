// ExitApplication (the export and call-in 64) ends the process with the code
// given, after its exit handlers ran, and never returns. Each case runs in a
// child process (bridge_exit_child).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

struct ChildResult {
  int status = -1;
  std::string output;
};

ChildResult run_child(const std::string& mode, int code) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string code_text = std::to_string(code);
  char* argv[] = {const_cast<char*>(EXIT_CHILD), const_cast<char*>(mode.c_str()),
                  const_cast<char*>(code_text.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, EXIT_CHILD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

struct ExitCase {
  const char* mode;
  int code;
};

class BridgeExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(BridgeExit, EndsWithTheCodeAfterExitHandlers) {
  ChildResult r = run_child(GetParam().mode, GetParam().code);
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << ", output: " << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), GetParam().code);
  EXPECT_NE(r.output.find("exit handler ran"), std::string::npos);
  EXPECT_EQ(r.output.find("returned"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Routes, BridgeExit,
                         ::testing::Values(ExitCase{"export", 7}, ExitCase{"callin", 42},
                                           ExitCase{"export", 0}, ExitCase{"cold", 3}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + "_" + std::to_string(info.param.code);
                         });

}  // namespace
