// Error raising, the return point, exit handlers and the fatal texts.
// Process-ending paths run in forked children; what they report to the
// "parent" goes through a pipe so that the test can read every code.
#include "ap/ap_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ap/fpcontrol.h"

namespace {

std::vector<int> reports;
std::vector<int> hooked;
void record_report(int code) { reports.push_back(code); }
void record_hook(int code) { hooked.push_back(code); }

int caught_code(int code) {
  try {
    ap_signal_error(code);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    return s.code;
  }
  return -999;
}

TEST(ApError, RaiseCallsHookReportsAndReturnsToTheLoop) {
  reports.clear();
  hooked.clear();
  ap_install_error_handler();
  ap_set_report_function(record_report);
  set_error_hook(record_hook);
  ap_set_return_point();
  EXPECT_EQ(caught_code(11), 11);
  EXPECT_EQ(caught_code(0), 0);  // abandons the call without a report
  try {
    ap_error16();
  } catch (const ApSignal& s) {
    EXPECT_EQ(s.code, 16);
  }
  EXPECT_EQ(reports, (std::vector<int>{11, 16}));
  EXPECT_EQ(hooked, (std::vector<int>{11, 0, 16}));
  set_error_hook(nullptr);
  ap_set_report_function(nullptr);
}

TEST(ApError, ErrnoFormAddsHundred) {
  ap_set_return_point();
  errno = 2;
  try {
    ap_error_errno();
  } catch (const ApSignal& s) {
    EXPECT_EQ(s.code, 102);
  }
}

TEST(ApError, ReturnPointRestoresFloatingPointControl) {
  const uint32_t saved = fp_get_mxcsr();
  fp_reset_mxcsr();
  ap_set_return_point();
  fp_set_mxcsr(0x1F80 | 0x6000);  // round toward zero, set inside the "call"
  EXPECT_EQ(caught_code(5), 5);
  EXPECT_EQ(fp_get_mxcsr() & 0x6000, 0u);
  fp_set_mxcsr(saved);
}

// Runs `body` in a forked child whose reports are written to a pipe; returns
// the codes reported, the child's exit status (or 128 + signal) and its stdout.
struct ChildResult {
  std::vector<int> reports;
  int status;
  std::string out;
};

int report_fd = -1;
void report_to_pipe(int code) {
  ssize_t n = write(report_fd, &code, sizeof code);
  (void)n;
}

template <class Body>
ChildResult run_child(Body body) {
  int rp[2], op[2];
  EXPECT_EQ(pipe(rp), 0);
  EXPECT_EQ(pipe(op), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(rp[0]);
    close(op[0]);
    dup2(op[1], 1);
    report_fd = rp[1];
    ap_install_error_handler();
    ap_set_report_function(report_to_pipe);
    body();
    _exit(99);
  }
  close(rp[1]);
  close(op[1]);
  ChildResult r;
  int code;
  while (read(rp[0], &code, sizeof code) == sizeof code) r.reports.push_back(code);
  char buf[256];
  ssize_t n;
  while ((n = read(op[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(rp[0]);
  close(op[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

void install_handlers() {
  signal(SIGILL, ap_on_sigill);
  signal(SIGABRT, ap_on_abort);
  atexit(ap_on_exit);
  ap_set_return_point();
}

TEST(ApExit, QuitEndsCleanlyWithoutReport) {
  auto r = run_child([] {
    install_handlers();
    ap_signal_error(-1);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.reports.empty());
}

TEST(ApExit, UncleanExitReportsSeventySevenOnce) {
  auto r = run_child([] {
    install_handlers();
    exit(5);
  });
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.reports, std::vector<int>{77});
}

TEST(ApExit, AbortReportsOnceNotTwice) {
  auto r = run_child([] {
    install_handlers();
    abort();
  });
  EXPECT_EQ(r.status, 128 + SIGABRT);
  EXPECT_EQ(r.reports, std::vector<int>{77});
}

TEST(ApExit, QuitByPumpIsClean) {
  auto r = run_child([] {
    install_handlers();
    ap_quit();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.reports.empty());
}

// The report of 77 waits on the channel; a code arriving there is raised. That
// raise must end the process rather than re-enter exit handlers or the loop.
void raising_report(int code) {
  report_to_pipe(code);
  if (code == 77) ap_signal_error(1007);
}

TEST(ApExit, RaiseDuringExitEndsAtOnce) {
  auto r = run_child([] {
    install_handlers();
    ap_set_report_function(raising_report);
    exit(4);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.reports, std::vector<int>{77});
}

// A return point, once set, stays set for the process (and for a forked
// child of it), and other tests of this program set one. So this case runs in
// a fresh run of the test program, started for it alone, where none is set;
// it reports on standard error.
void report_to_stderr(int code) { fprintf(stderr, "report %d\n", code); }

TEST(ApExit, RaiseBeforeReturnPointEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ap_install_error_handler();
        ap_set_report_function(report_to_stderr);
        ap_signal_error(11);
      },
      testing::ExitedWithCode(1), "^report 11\n$");
}

TEST(ApFatal, ExactTexts) {
  auto main_err = run_child([] { ap_fatal("main"); });
  // The format is "err%s %s": the separator ": " and then a blank.
  EXPECT_EQ(main_err.out, "\x0fworbex sys err:  main\n");
  EXPECT_EQ(main_err.status, 1);

  auto empty = run_child([] { ap_fatal(""); });
  EXPECT_EQ(empty.out, "\x0fworbex sys err \n");

  auto sys = run_child([] {
    errno = 2;
    ap_fatal_syserror(7);
  });
  EXPECT_EQ(sys.out, "via: syserror 7 errno 2\n\r");
  EXPECT_EQ(sys.status, 3);
}

}  // namespace
