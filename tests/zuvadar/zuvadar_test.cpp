// zuvadar as a program: its list, call and script verbs and exit statuses,
// run as a user would (a shell command, standard output captured).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/process_run.h"

namespace {

std::string build_dir() { return kelvro_build_dir(); }
std::string zuvadar() { return build_dir() + "/hosts/zuvadar/zuvadar"; }
std::string echo_ap() { return build_dir() + "/tests/channel/echo_ap"; }
std::string bulk_ap() { return build_dir() + "/tests/zuvadar/bulk_ap"; }

using Outcome = ProcessOutcome;
Outcome run(const std::string& command) { return run_command(command); }

// A shell command's exit status, standard output and standard error. The
// shell starts with descriptors 0-2 only, so that a descriptor limit given in
// the command means the same wherever the test runs.
struct Full {
  int status = -1;
  std::string out, err;
};
Full run_full(const std::string& command) {
  char path[] = "/tmp/kelvro_zuvadar_err_XXXXXX";
  const int err_fd = mkstemp(path);
  if (err_fd < 0) return {};
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return {};
  Full r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_fd, 2);
    close_range(3, ~0u, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(out_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(path);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  close(err_fd);
  unlink(path);
  return r;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kUsage =
    " (usage: zuvadar [--ap PATH] list | call NAME [--left JSON] --right JSON [--repeat N] | script FILE)";

TEST(Zuvadar, ListPrintsTheTenCommandsOfWorbex) {
  const Outcome r = run(zuvadar() + " list");  // the worbex of the build tree
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0 avx 0x24\n1 box 0x3c\n2 getenv 0x24\n3 hex 0x24\n4 ltom 0x3c\n5 ltov 0x3c\n6 mtol 0x3c\n"
            "7 dbr 0x24\n8 ss 0x3c\n9 vtol 0x3c\n");
}

TEST(Zuvadar, CallPrintsTheResultArray) {
  const Outcome r = run(zuvadar() + " --ap " + echo_ap() +
                    " call echo --right '{\"type\":6,\"shape\":[2],\"data\":[{\"type\":9,\"shape\":[1],"
                    "\"text\":\"\\u00e9\"},null]}' --repeat 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"type\":6,\"shape\":[2],\"data\":[{\"type\":9,\"shape\":[1],\"text\":\"\xc3\xa9\"},null]}\n");
  const Outcome l = run(zuvadar() + " --ap " + echo_ap() +
                    " call left --left '{\"type\":4,\"shape\":[],\"data\":[7]}' --right '{\"type\":4,\"shape\":[],"
                    "\"data\":[8]}'");
  EXPECT_EQ(l.out, "{\"type\":4,\"shape\":[],\"data\":[7]}\n");
}

TEST(Zuvadar, AplErrorPrintsItsNumberWithStatusTwo) {
  const Outcome r = run(zuvadar() + " --ap " + echo_ap() + " call raise --right '{\"type\":4,\"shape\":[],\"data\":[16]}'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "{\"error\": 16}\n");
  // worbex itself: a command given an argument it cannot take.
  const Outcome w = run(zuvadar() + " call avx --right '{\"type\":1,\"shape\":[1],\"data\":[1]}'");
  EXPECT_EQ(w.status, 2);
  EXPECT_EQ(w.out.rfind("{\"error\": ", 0), 0u) << w.out;
}

TEST(Zuvadar, MalformedArgumentsExitOneWithoutStartingTheChild) {
  char marker[] = "/tmp/kelvro_zuvadar_XXXXXX";
  ASSERT_NE(mkdtemp(marker), nullptr);
  const std::string flag = std::string(marker) + "/started";
  // A "processor" that only leaves a mark if it is ever started.
  const std::string ap = "--ap '/bin/sh -c \"touch " + flag + "\"'";
  const char* bad[] = {
      " call avx --right '{\"type\":7'",
      " call avx --right '{\"type\":4,\"shape\":[2],\"data\":[1]}'",
      " call avx",
      " call avx --left '{\"type\":4,\"shape\":[],\"data\":[1]}'",
      " call avx --right null --repeat 0",
      " frobnicate",
      "",
  };
  for (const char* args : bad) {
    const Outcome r = run(zuvadar() + " " + ap + args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(access(flag.c_str(), F_OK), 0) << "the child was started for:" << args;
  }
  rmdir(marker);
}

TEST(Zuvadar, UnannouncedNameExitsOne) {
  const Outcome r = run(zuvadar() + " --ap " + echo_ap() + " call nosuch --right null");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Zuvadar, ScriptRunsEveryLineOnOneChild) {
  char path[] = "/tmp/kelvro_script_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    f << "pid\t\t{\"type\":4,\"shape\":[],\"data\":[0]}\n"
      << "raise\t\t{\"type\":4,\"shape\":[],\"data\":[42]}\n"
      << "left\t{\"type\":7,\"shape\":[2],\"text\":\"hi\"}\tnull\n"
      << "pid\t\t{\"type\":4,\"shape\":[],\"data\":[0]}\n";
  }
  const Outcome r = run(zuvadar() + " --ap " + echo_ap() + " script " + path);
  unlink(path);
  EXPECT_EQ(r.status, 2);
  // Four lines; both pid calls name the same child.
  std::vector<std::string> lines;
  size_t start = 0, nl;
  while ((nl = r.out.find('\n', start)) != std::string::npos) {
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], "{\"error\": 42}");
  EXPECT_EQ(lines[2], "{\"type\":7,\"shape\":[2],\"text\":\"hi\"}");
  EXPECT_EQ(lines[0], lines[3]);
  EXPECT_EQ(lines[0].rfind("{\"type\":4,\"shape\":[],\"data\":[", 0), 0u);
}

// zuvadar's limits, as whole processes: the exact status, the one line on
// standard error and what reached standard output. A hang (a quit path that
// waits forever) shows as the status of `timeout`, 124.
TEST(ZuvadarLimits, WholeProcessCases) {
  char dir[] = "/tmp/kelvro_zuvadar_limits_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  const std::string unreadable = folder + "/unreadable";
  { std::ofstream(unreadable) << "avx\t\tnull\n"; }
  chmod(unreadable.c_str(), 0);
  const std::string script = folder + "/script";
  { std::ofstream(script) << "avx\t\t{\"type\":7,\"shape\":[1],\"text\":\"a\"}\n"; }
  // Programs that cannot be started as a processor.
  const std::string not_executable = folder + "/not-executable";
  { std::ofstream(not_executable) << "#!/bin/sh\n"; }
  chmod(not_executable.c_str(), 0644);
  const std::string no_format = folder + "/no-format";
  { std::ofstream(no_format) << std::string("\x01\x02\x03\x04 no program", 15); }
  chmod(no_format.c_str(), 0755);
  const std::string cannot_start = "zuvadar: cannot start the auxiliary processor (error 11): ";
  const std::string z = "timeout 60 " + zuvadar();
  // Under AddressSanitizer an allocation beyond 4 GiB fails (as it does in
  // the plain build, where the kernel refuses it) instead of being reserved.
  const std::string asan = "ASAN_OPTIONS=$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=4096 ";
  struct Case {
    const char* hazard;
    std::string command;
    int status;
    std::string err;  // the whole of standard error
    std::string out;  // the whole of standard output
  };
  std::vector<Case> cases = {
      // The quit path: with eleven descriptors (0-2 inherited; the fault was
      // seen with twelve and one more inherited) the call is served but the
      // quit code cannot be sent (no socket for the reply): the child is
      // terminated, not waited for.
      {"quit code cannot be sent", "ulimit -n 11; " + z + " call avx --right '{\"type\":7,\"shape\":[2],\"text\":\"ab\"}'", 1,
       "zuvadar: the processor did not end on the quit code and was terminated\n",
       "{\"type\":2,\"shape\":[2],\"data\":[97,98]}\n"},
      // A result that cannot be held: one line, status 1, the child ended.
      {"result larger than memory", asan + z + " --ap " + bulk_ap() + " call huge --right null", 1,
       "zuvadar: the result of huge does not fit in memory (error 10)\n", ""},
      // Values outside the element type's range, unsigned in JSON.
      {"int8 from 2^64 - 128", z + " call avx --right '{\"type\":2,\"shape\":[1],\"data\":[18446744073709551488]}'",
       1, "zuvadar: --right: integer 0 does not fit type 2" + kUsage + "\n", ""},
      {"int16 from 2^64 - 32768", z + " call avx --right '{\"type\":3,\"shape\":[1],\"data\":[18446744073709518848]}'",
       1, "zuvadar: --right: integer 0 does not fit type 3" + kUsage + "\n", ""},
      {"int32 from 2^63", z + " call avx --left null --right '{\"type\":4,\"shape\":[2],\"data\":[1,9223372036854775808]}'",
       1, "zuvadar: --right: integer 1 does not fit type 4" + kUsage + "\n", ""},
      {"character from 2^64 - 1", z + " call avx --right '{\"type\":9,\"shape\":[1],\"data\":[18446744073709551615]}'",
       1, "zuvadar: --right: character 0 does not fit type 9" + kUsage + "\n", ""},
      // An empty axis first or last: the same empty array.
      {"shape [0, 2^64-1]", z + " --ap " + echo_ap() + " call echo --right '{\"type\":4,\"shape\":[0,18446744073709551615],\"data\":[]}'",
       0, "", "{\"type\":4,\"shape\":[0,18446744073709551615],\"data\":[]}\n"},
      {"shape [2^64-1, 0]", z + " --ap " + echo_ap() + " call echo --right '{\"type\":4,\"shape\":[18446744073709551615,0],\"data\":[]}'",
       0, "", "{\"type\":4,\"shape\":[18446744073709551615,0],\"data\":[]}\n"},
      // Output that cannot be written, by every command: one line, status 1.
      {"list into a full disk", z + " list >/dev/full", 1, "zuvadar: cannot write the list: No space left on device\n", ""},
      {"call into a full disk", z + " call avx --right '{\"type\":7,\"shape\":[1],\"text\":\"a\"}' >/dev/full", 1,
       "zuvadar: cannot write the result: No space left on device\n", ""},
      {"script into a full disk", z + " script " + script + " >/dev/full", 1,
       "zuvadar: cannot write the result: No space left on device\n", ""},
      // A processor that cannot be started: the error number and why.
      {"a missing program", z + " --ap /nonexistent list", 1,
       cannot_start + "/nonexistent: the program file is missing (no such file, or none of that name along PATH)\n", ""},
      {"a name no folder along PATH has", z + " --ap kelvro-no-such-program list", 1,
       cannot_start + "kelvro-no-such-program: the program file is missing (no such file, or none of that name along "
                      "PATH)\n",
       ""},
      {"a file that is not executable", z + " --ap " + not_executable + " list", 1,
       cannot_start + not_executable +
           ": the program cannot be run (it is not executable, is a folder, or lies in a folder that may not be "
           "entered)\n",
       ""},
      {"a folder", z + " --ap " + folder + " list", 1,
       cannot_start + folder +
           ": the program cannot be run (it is not executable, is a folder, or lies in a folder that may not be "
           "entered)\n",
       ""},
      {"a file under a name that is no folder", z + " --ap " + script + "/worbex list", 1,
       cannot_start + script + "/worbex: a folder on the program's path is not a folder\n", ""},
      {"an executable file of no known format", z + " --ap " + no_format + " list", 1,
       cannot_start + no_format + ": the program file is not a program this system can run\n", ""},
      {"a program that ends at once", z + " --ap /bin/true list", 1,
       cannot_start + "/bin/true: the program ended before it connected to the channel\n", ""},
      // Script files that cannot be read.
      {"script of a directory", z + " script " + folder, 1, "zuvadar: cannot read " + folder + ": Is a directory\n", ""},
      {"script of a missing file", z + " script " + folder + "/missing", 1,
       "zuvadar: cannot read " + folder + "/missing: No such file or directory\n", ""},
  };
  // Root reads a file of mode 0 all the same.
  if (geteuid() != 0)
    cases.push_back({"script of an unreadable file", z + " script " + unreadable, 1,
                     "zuvadar: cannot read " + unreadable + ": Permission denied\n", ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hazard);
    Full r = run_full(c.command);
    if (kSanitized) {
      // The sanitizer's own reports (a failed allocation) start with "==".
      std::string kept;
      for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
        if (r.err.compare(at, 2, "==") != 0) kept += r.err.substr(at, nl + 1 - at);
      r.err = kept;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
  for (const std::string& file : {unreadable, script, not_executable, no_format}) unlink(file.c_str());
  rmdir(dir);
}

// A result is printed as the block is walked: ten million elements print
// within an address-space limit far below what a JSON tree of them would
// need (about 53 bytes an element). The sanitizer build cannot run under such
// a limit (its shadow memory alone exceeds it); it prints the same result
// without one.
TEST(ZuvadarLimits, LargeResultIsPrintedByStreaming) {
  constexpr int kElements = 10'000'000;
  const std::string limit = kSanitized ? "" : "ulimit -v 400000; ";
  const Full r = run_full(limit + zuvadar() + " --ap " + bulk_ap() + " call fill --right '{\"type\":4,\"shape\":[],\"data\":[" +
                          std::to_string(kElements) + "]}'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string head = "{\"type\":4,\"shape\":[" + std::to_string(kElements) + "],\"data\":[0,1,2,";
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out.substr(0, 100);
  const std::string tail = ",997,998,999]}\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // Every element is there: 1000 of each value, so the commas count them.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ','), kElements - 1 + 2);
}

}  // namespace
