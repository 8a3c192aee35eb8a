// zuvadar as a program: its list, call and script verbs and exit statuses,
// run as a user would (a shell command, standard output captured).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/process_run.h"

namespace {

std::string build_dir() { return kelvro_build_dir(); }
std::string zuvadar() { return build_dir() + "/hosts/zuvadar/zuvadar"; }
std::string echo_ap() { return build_dir() + "/tests/channel/echo_ap"; }

using Outcome = ProcessOutcome;
Outcome run(const std::string& command) { return run_command(command); }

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
  EXPECT_EQ(r.out, "{\"type\":6,\"shape\":[2],\"data\":[{\"type\":9,\"shape\":[1],\"data\":[233]},null]}\n");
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
  EXPECT_EQ(lines[2], "{\"type\":7,\"shape\":[2],\"data\":[104,105]}");
  EXPECT_EQ(lines[0], lines[3]);
  EXPECT_EQ(lines[0].rfind("{\"type\":4,\"shape\":[],\"data\":[", 0), 0u);
}

}  // namespace
