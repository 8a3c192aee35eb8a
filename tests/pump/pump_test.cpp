// The pump step: its exception rule (90, absorbed, passed on), APL errors
// passing through untouched, the interrupt (1007), WM_QUIT ending the
// process cleanly, and the raising allocator.
#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "ap/ap_error.h"
#include "platform/pump.h"
#include "winapi/exception.h"
#include "winapi/window.h"

// Under the address sanitizer a huge allocation must fail with null, as it
// does without it, rather than stop the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Private messages that choose how the window procedure ends: by one of three kinds of exception
// or by a plain result. The fixture's step() posts one of them and runs one pump step, then turns
// whatever comes out into a number the tests can compare, while record_report notes the code
// reported on the way. The quit test runs in a forked child, since it ends its process.
constexpr UINT kRaise = WM_USER + 1;     // raise SehException{wParam}
constexpr UINT kThrowStd = WM_USER + 2;  // throw a std::runtime_error
constexpr UINT kSignal = WM_USER + 3;    // raise APL error wParam
constexpr UINT kAnswer = WM_USER + 4;    // return wParam

// The first three cases need no break: under this fixture each leaves by an exception.
LRESULT CALLBACK throwing_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRaise: RaiseException(static_cast<DWORD>(wp), 0, 0, nullptr);
    case kThrowStd: throw std::runtime_error("from a window procedure");
    case kSignal: ap_signal_error(static_cast<int>(wp));
    case kAnswer: return static_cast<LRESULT>(wp);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// A global, because the report function is a plain function pointer with no context argument.
int last_report = 0;
void record_report(int code) { last_report = code; }

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    ap_install_error_handler();
    ap_set_return_point();  // a raise returns here as ApSignal instead of ending the process
    ap_set_report_function(record_report);
    last_report = 0;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = throwing_proc;
    wc.lpszClassName = u"PumpTest";
    // The result is not checked: TearDown leaves the class registered, so in a later test the name
    // is already taken. The window check below covers what matters.
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, u"PumpTest", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window);
    ap_set_report_function(nullptr);
  }
  // Posts one message and runs one pump step: the APL error raised (0 none),
  // or -2 when an SehException came out, -3 for another exception.
  int step(UINT msg, WPARAM wp, LRESULT* result = nullptr) {
    EXPECT_TRUE(PostMessageW(window, msg, wp, 0));
    try {
      LRESULT r = pump_one_message();
      // Written on a normal return alone; after an exception the caller's value stays as it was.
      if (result) *result = r;
      return 0;
    } catch (const ApSignal& s) {
      return s.code;
    } catch (const SehException&) {
      return -2;
    } catch (...) {
      return -3;
    }
  }
  HWND window = nullptr;
};

TEST_F(Pump, ExceptionCodeTable) {
  struct Case {
    uint32_t code;
    int outcome;  // APL error raised, 0 absorbed, -2 passed on
    const char* hazard;
  };
  // The rows sit on both sides of each limit: 0x7FFFFFFF and 0x80000000, 0xDFFFFFFF and
  // 0xE0000000, 0xEFFFFFFF and 0xF0000000.
  const Case cases[] = {
      {0xE06D7363u, 90, "a C++ exception on the design platform"},
      {0xE0000000u, 90, "lowest software code"},
      {0xEFFFFFFFu, 90, "highest software code"},
      {0x00000001u, 0, "top bit clear: absorbed"},
      {0x7FFFFFFFu, 0, "top bit clear, highest"},
      {0xC0000005u, -2, "access violation: left to outer handlers"},
      {0xDFFFFFFFu, -2, "just below the software range"},
      {0xF0000000u, -2, "just above the software range"},
      {0x80000000u, -2, "top bit alone"},
  };
  for (const Case& c : cases) {
    // Without this, the 90 reported for one row would still be there when an absorbed row expects
    // 0.
    last_report = 0;
    EXPECT_EQ(step(kRaise, c.code), c.outcome) << std::hex << c.code << ": " << c.hazard;
    EXPECT_EQ(last_report, c.outcome > 0 ? c.outcome : 0) << std::hex << c.code << ": reported to the parent";
  }
}

TEST_F(Pump, FilterResults) {
  // The filter answers 1 for a code to absorb and 0 for one to pass on; a software code does not
  // return but raises.
  EXPECT_EQ(ap_exception_filter(0x40000000u), 1);
  EXPECT_EQ(ap_exception_filter(0xC0000094u), 0);
  EXPECT_THROW(ap_exception_filter(0xE0001234u), ApSignal);
}

TEST_F(Pump, OtherCppExceptionsCountAsSoftwareExceptions) {
  EXPECT_EQ(step(kThrowStd, 0), 90);
  EXPECT_EQ(last_report, 90);
}

TEST_F(Pump, AplErrorsPassThroughUntouched) {
  // An APL error is itself a C++ exception here, so the rule tested above would give 90 if the
  // pump did not let it through first.
  EXPECT_EQ(step(kSignal, 11), 11);
  EXPECT_EQ(last_report, 11) << "reported once, by the raise itself";
}

TEST_F(Pump, DispatchResultIsReturned) {
  LRESULT r = 0;
  EXPECT_EQ(step(kAnswer, 321, &r), 0);
  EXPECT_EQ(r, 321);
}

TEST_F(Pump, InterruptRaises1007BeforeTakingAMessage) {
  // Queued before the interrupt, so that the peek below can tell whether the pump took it; wParam
  // 5 identifies it.
  ASSERT_TRUE(PostMessageW(window, kAnswer, 5, 0));
  interrupt_request();
  try {
    pump_one_message();
    FAIL() << "no interrupt";
  } catch (const ApSignal& s) {
    EXPECT_EQ(s.code, 1007);
  }
  EXPECT_EQ(last_report, 1007);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the message is still queued";
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_NO_THROW(interrupt_check()) << "the flag was cleared";
  // One request raises once: the first check clears the flag as it raises, and the second finds
  // nothing.
  interrupt_request();
  EXPECT_THROW(interrupt_check(), ApSignal);
  EXPECT_NO_THROW(interrupt_check());
}

// An atexit handler takes no arguments, so the child passes it the pipe's write end through this
// global.
int clean_at_exit_fd = -1;
void report_clean_flag() { (void)!write(clean_at_exit_fd, &ap_clean_exit, sizeof ap_clean_exit); }

TEST(PumpQuit, WmQuitEndsTheProcessCleanly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    clean_at_exit_fd = fds[1];
    atexit(report_clean_flag);
    ap_install_error_handler();
    PostQuitMessage(0);
    pump_one_message();
    // Status 42 would mark a pump that returned, and _exit skips the atexit handlers, so the pipe
    // would stay empty as well.
    _exit(42);  // not reached when WM_QUIT ends the process
  }
  // With the parent's write end closed, the read below meets end of file instead of blocking if
  // the child wrote nothing.
  close(fds[1]);
  int status = 0;
  // Waiting before reading cannot deadlock, as the few bytes written fit in the pipe's buffer.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int clean = -1;
  EXPECT_EQ(read(fds[0], &clean, sizeof clean), ssize_t(sizeof clean)) << "exit handlers ran";
  EXPECT_EQ(clean, 1);
  close(fds[0]);
}

TEST(Allocators, XmallocRaises10AndZallocZeroFills) {
  // This test does not use the fixture, so it sets its own return point for the raise to come back
  // to.
  ap_set_return_point();
  try {
    (void)xmalloc(~size_t(0) / 2);
    FAIL() << "a huge allocation succeeded";
  } catch (const ApSignal& s) {
    EXPECT_EQ(s.code, 10);
  }
  void* p = xmalloc(24);
  ASSERT_NE(p, nullptr);
  free(p);
  auto* z = static_cast<unsigned char*>(zalloc(64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0) << i;
  free(z);
  // The same impossible size that makes xmalloc raise 10 gives null here, so callers of zalloc
  // must check the result.
  EXPECT_EQ(zalloc(~size_t(0) / 2), nullptr);
}

}  // namespace
