// Many sessions at once: 40 zuvadar processes, each driving its own worbex
// through a script of thousands of calls, most of them failing (every
// failure empties the channel and reports a code, the path where stale wakes
// arise). Every session's answers must equal those of the same script run
// alone: a call that got another call's result, or a session that broke off,
// shows as a difference.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_run.h"

namespace {

constexpr int kSessions = 40;
// Calls per session; the instrumented tree runs half as many to stay well
// under a minute.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCalls = 1000;
#else
constexpr int kCalls = 2000;
#endif

// One call per line, NAME<TAB>LEFT<TAB>RIGHT: failing mtol calls of several
// kinds mixed with calls that answer.
std::string script(unsigned seed) {
  struct Line {
    const char* name;
    const char* left;
    const char* right;
  };
  static const Line failing[] = {
      {"mtol", "", R"({"type":4,"shape":[2],"data":[1,2]})"},                     // numeric
      {"mtol", "", R"({"type":0,"shape":[2,2,1],"text":"abcd"})"},                // rank 3
      {"mtol", R"({"type":4,"shape":[],"data":[1]})", R"({"type":0,"shape":[1,1],"text":"a"})"},  // bad left
      {"avx", "", R"({"type":6,"shape":[1],"data":[null]})"},
      {"getenv", "", R"({"type":4,"shape":[],"data":[1]})"},
  };
  static const Line answering[] = {
      {"mtol", R"({"type":7,"shape":[1],"text":","})", R"({"type":0,"shape":[2,3],"text":"ab cd "})"},
      {"avx", "", R"({"type":0,"shape":[3],"text":"abc"})"},
      {"dbr", "", R"({"type":0,"shape":[9],"text":"  a   b  "})"},
      {"hex", "", R"({"type":4,"shape":[2],"data":[7,-1]})"},
      {"ltov", R"({"type":7,"shape":[],"text":","})", R"({"type":0,"shape":[5],"text":"ab,cd"})"},
  };
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int i = 0; i < kCalls; ++i) {
    const bool fail = rng() % 4 != 0;  // three of four calls fail
    const Line& l = fail ? failing[rng() % std::size(failing)] : answering[rng() % std::size(answering)];
    out << l.name << '\t' << l.left << '\t' << l.right << '\n';
  }
  return out.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ChannelStress, FortyConcurrentSessionsAnswerAsOneAlone) {
  const std::string zuvadar = kelvro_build_dir() + "/hosts/zuvadar/zuvadar";
  const std::string worbex = kelvro_build_dir() + "/commands/worbex";
  char dir_pattern[] = "/tmp/kelvro-stress-XXXXXX";
  ASSERT_NE(mkdtemp(dir_pattern), nullptr);
  const std::string dir = dir_pattern;
  const std::string calls = dir + "/calls.txt";
  std::ofstream(calls) << script(26);

  const std::string command = "'" + zuvadar + "' --ap '" + worbex + "' script " + calls;
  const ProcessOutcome alone = run_command(command);
  ASSERT_EQ(alone.status, 2) << "some calls fail";
  ASSERT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), kCalls);
  ASSERT_NE(alone.out.find("{\"error\": 11}"), std::string::npos);
  ASSERT_NE(alone.out.find("\"type\""), std::string::npos);

  std::vector<pid_t> sessions;
  for (int i = 0; i < kSessions; ++i) {
    const std::string out = dir + "/out" + std::to_string(i);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", (command + " > " + out + " 2>/dev/null").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    sessions.push_back(pid);
  }
  int differing = 0;
  for (int i = 0; i < kSessions; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(sessions[i], &status, 0), sessions[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "session " << i << " status " << status;
    const std::string got = read_file(dir + "/out" + std::to_string(i));
    if (got != alone.out) {
      ++differing;
      ADD_FAILURE() << "session " << i << " answered differently (" << std::count(got.begin(), got.end(), '\n')
                    << " lines)";
    }
  }
  EXPECT_EQ(differing, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
