// Ends of a process that carries the bridge, each in a child process:
// - ExitApplication (the export and call-in 64) ends the process with the
//   code given, after its exit handlers ran, and never returns
//   (bridge_exit_child);
// - a process whose synchronisation threads wait, idle or inside a callback,
//   ends with its own status, at once and entirely: by exit in a native host
//   (bridge_exit_child), by Environment.Exit or by returning from Main in a
//   program started by `mono` (sync_exit_probe.exe, plain build only: `mono`
//   cannot load the instrumented bridge); there also with synchronisation
//   threads that native interpreter threads made (call-in 61 and a plain
//   call-in on the native thread), which have ended since, as a host ends
//   them (the runtime cannot end a program past a native thread that stays:
//   bridge/README.md, "Known limits").
// Every wait on a child is bounded: a child that does not end in time is
// killed with its process group and the case fails. The time from the
// child's "ready" to its end is printed for each case.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  bool started = false;
  bool ended = false;        // reaped before its time was up (else killed)
  bool ready = false;        // wrote "ready"
  int status = -1;
  std::string output;        // standard output and error
  double ms_after_ready = -1;  // from "ready" to the end
  bool group_gone = false;   // no process of its group is left
};

// Runs `argv` in a process group of its own, reading its output. The child
// has `start_ms` to end, or to write "ready" and then `end_ms` more; past
// that it is killed with its group.
ChildResult run_child(const std::vector<std::string>& argv, int start_ms = 60000, int end_ms = 5000) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  r.started = true;
  Clock::time_point ready_at;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(start_ms);
  auto left = [&] {
    return int(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  bool open = true;
  while (true) {
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      int n = poll(&p, 1, std::min(left(), 10));
      if (n > 0) {
        char buf[512];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0) {
          r.output.append(buf, size_t(got));
        } else {
          open = false;
        }
        if (!r.ready && r.output.find("ready\n") != std::string::npos) {
          r.ready = true;
          ready_at = Clock::now();
          deadline = ready_at + std::chrono::milliseconds(end_ms);
        }
      }
    }
    pid_t done = waitpid(pid, &r.status, WNOHANG);
    if (done == pid) {
      r.ended = true;
      break;
    }
    if (left() == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &r.status, 0);
      break;
    }
    if (!open) usleep(1000);
  }
  Clock::time_point end = Clock::now();
  // Whatever the child left in the pipe.
  for (char buf[512]; open;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    r.output.append(buf, size_t(got));
  }
  close(fds[0]);
  if (r.ready) r.ms_after_ready = std::chrono::duration<double, std::milli>(end - ready_at).count();
  r.group_gone = kill(-pid, 0) == -1 && errno == ESRCH;
  if (!r.group_gone) {
    kill(-pid, SIGKILL);
  }
  return r;
}

// ---- ExitApplication ----

struct ExitCase {
  const char* mode;
  int code;
};

class BridgeExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(BridgeExit, EndsWithTheCodeAfterExitHandlers) {
  ChildResult r = run_child({EXIT_CHILD, GetParam().mode, std::to_string(GetParam().code)});
  ASSERT_TRUE(r.ended) << "killed after its time; output: " << r.output;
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

// ---- a process ending while its synchronisation threads wait ----

struct SyncExitCase {
  const char* ending;  // "native" (exit in a native host), "exit" (Environment.Exit), "return" (end of Main)
  int threads;
  const char* state;   // "idle": waiting for a request; "busy": inside a callback held by the interpreter
  int code;
  // In a program started by `mono`, who made call-in 61: "main" (the
  // program's main thread) or "native" (each interpreter thread itself, a
  // native thread that then ends). In the native host each interpreter thread
  // makes it and stays.
  const char* maker = "main";
};

std::string describe(const SyncExitCase& c) {
  std::string d = std::string(c.ending) + ", " + std::to_string(c.threads) + " thread(s), " + c.state;
  if (std::string(c.ending) != "native") d += std::string(", call-in 61 by ") + c.maker;
  return d;
}

void PrintTo(const SyncExitCase& c, std::ostream* os) { *os << describe(c) << ", status " << c.code; }

class SyncThreadsAtExit : public ::testing::TestWithParam<SyncExitCase> {};

TEST_P(SyncThreadsAtExit, TheProcessEndsAtOnceWithItsStatus) {
  const SyncExitCase& c = GetParam();
  std::vector<std::string> argv;
  if (std::string(c.ending) == "native") {
    argv = {EXIT_CHILD, "sync", std::to_string(c.threads), c.state, std::to_string(c.code)};
  } else {
#ifdef MONO_PROGRAM
    argv = {MONO_PROGRAM, SYNC_EXIT_PROBE, std::to_string(c.threads), c.state, c.ending, std::to_string(c.code),
            c.maker};
#endif
  }
  ChildResult r = run_child(argv);
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.ready) << "never ready; output: " << r.output;
  std::printf("[ measured ] %s: ended %.0f ms after ready\n", describe(c).c_str(), r.ms_after_ready);
  EXPECT_TRUE(r.ended) << "still running 5 s after ready, killed; output: " << r.output;
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << ", output: " << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), c.code) << r.output;
  EXPECT_TRUE(r.group_gone) << "a process of the child's group is left";
  if (std::string(c.ending) == "native") {
    EXPECT_NE(r.output.find("exit handler ran"), std::string::npos);
  }
}

std::vector<SyncExitCase> sync_exit_cases() {
  std::vector<SyncExitCase> cases;
  std::vector<const char*> endings = {"native"};
#ifdef MONO_PROGRAM
  endings.push_back("exit");
  endings.push_back("return");
#endif
  int code = 10;
  for (const char* ending : endings)
    for (int threads : {1, 3})
      for (const char* state : {"idle", "busy"}) cases.push_back({ending, threads, state, code++});
#ifdef MONO_PROGRAM
  for (const char* ending : {"exit", "return"})
    for (int threads : {1, 3}) cases.push_back({ending, threads, "idle", code++, "native"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Endings, SyncThreadsAtExit, ::testing::ValuesIn(sync_exit_cases()),
                         [](const auto& info) {
                           std::string name = std::string(info.param.ending) + "_" +
                                              std::to_string(info.param.threads) + "_" + info.param.state;
                           if (std::string(info.param.maker) != "main") name += std::string("_") + info.param.maker;
                           return name;
                         });

}  // namespace
