// Timers: WM_TIMER is low priority and coalesced, KillTimer drops a pending
// tick, a TIMERPROC is called by DispatchMessageW. Expirations are made by
// hand: the timer descriptors are replaced (through the system-call table) by
// event counters that the test bumps, so nothing depends on the clock.
#include <gtest/gtest.h>

#include <map>
#include <sys/eventfd.h>

#include "test_support.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

// The fixture swaps two entries of the system-call table, so that SetTimer gets an eventfd and its
// descriptor lands in fake_timers. A test sets a timer, calls expire() on that descriptor and then
// looks at the queue with PeekMessageW, all on one thread. SetUp installs the fakes before any
// timer exists, and TearDown puts the real calls back for the tests that follow. The plain TEST
// cases at the end run without the fakes.
std::vector<int> fake_timers;  // descriptors handed out, in order
// An eventfd reads like a timerfd: eight bytes holding the count since the last read, which then
// returns to zero. It starts at 0, so the timer has not expired until a test writes to it.
int fake_create(int, int) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  fake_timers.push_back(fd);
  return fd;
}
// Reports success without arming anything, so the intervals given to SetTimer have no effect under
// the fixture.
int fake_settime(int, int, const itimerspec*, itimerspec*) { return 0; }

// Makes n expirations of a fake timer.
void expire(int fd, uint64_t n) { ASSERT_EQ(write(fd, &n, sizeof n), ssize_t(sizeof n)); }

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_timers.clear();
    winapi_sys.timerfd_create = fake_create;
    winapi_sys.timerfd_settime = fake_settime;
    window = make_window(u"TimerWindow", DefWindowProcW);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window);
    winapi_fail_reset();
  }
  HWND window = nullptr;
};

TEST_F(Timers, ManyExpirationsGiveOneTick) {
  ASSERT_EQ(SetTimer(window, 7, 100, nullptr), 7u);
  ASSERT_EQ(fake_timers.size(), 1u);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "no tick before an expiration";
  // The counter becomes 5 and one read takes it all, which is why a single tick must come out.
  expire(fake_timers[0], 5);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, window);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "five expirations, one tick";
  expire(fake_timers[0], 1);
  EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "PM_NOREMOVE leaves the tick pending";
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(window, 7));
}

TEST_F(Timers, KillTimerDropsPendingTick) {
  ASSERT_NE(SetTimer(window, 1, 100, nullptr), 0u);
  expire(fake_timers[0], 1);
  MSG m;
  // Without this look the test would cover only an expiration still unread in the descriptor, not
  // a tick the queue has already noticed.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));  // the tick is pending now
  EXPECT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(KillTimer(window, 1)) << "already gone";
}

TEST_F(Timers, TickComesAfterPostedMessages) {
  ASSERT_NE(SetTimer(window, 2, 100, nullptr), 0u);
  // The timer expires before the post, so plain arrival order would deliver WM_TIMER first and
  // fail the test.
  expire(fake_timers[0], 1);
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  KillTimer(window, 2);
}

TEST_F(Timers, SettingAgainReplacesAndDropsTheTick) {
  ASSERT_NE(SetTimer(window, 0, 100, nullptr), 0u) << "id 0 on a window still gives a non-zero result";
  expire(fake_timers[0], 1);
  // A real timerfd_settime clears old expirations, but the fake leaves the eventfd at 1, so the
  // layer itself has to discard that count.
  ASSERT_NE(SetTimer(window, 0, 200, nullptr), 0u);
  EXPECT_EQ(fake_timers.size(), 1u) << "replaced, not added";
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(window, 0));
}

int proc_calls = 0;
UINT_PTR proc_id = 0;
void CALLBACK on_tick(HWND, UINT msg, UINT_PTR id, DWORD) {
  if (msg == WM_TIMER) ++proc_calls, proc_id = id;
}

TEST_F(Timers, ThreadTimerWithProcedure) {
  // Without a window the requested id is not used; the call picks one, and both the procedure and
  // KillTimer must see that returned value.
  UINT_PTR id = SetTimer(nullptr, 0, 50, on_tick);
  ASSERT_NE(id, 0u);
  expire(fake_timers[0], 2);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  // Zeroed just before the dispatch, so the count covers DispatchMessageW alone.
  proc_calls = 0;
  DispatchMessageW(&m);
  EXPECT_EQ(proc_calls, 1);
  EXPECT_EQ(proc_id, id);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Timers, DestroyWindowKillsItsTimers) {
  ASSERT_NE(SetTimer(window, 3, 100, nullptr), 0u);
  expire(fake_timers[0], 1);
  DestroyWindow(window);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(KillTimer(window, 3));
  // TearDown destroys whatever window holds, so it is given a live one again.
  window = make_window(u"TimerWindow", DefWindowProcW);
}

TEST_F(Timers, FailedTimerCreationLeavesNoTimer) {
  winapi_fail_reset();  // real timers, with a fault on the next create
  winapi_fail_nth(WinapiCall::timerfd_create, 1, EMFILE);
  EXPECT_EQ(SetTimer(window, 4, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
  EXPECT_FALSE(KillTimer(window, 4));
}

TEST(RealTimer, TickArrives) {
  HWND w = make_window(u"RealTimer", DefWindowProcW);
  ASSERT_NE(SetTimer(w, 9, 10, nullptr), 0u);
  MSG m;
  // GetMessageW answers -1 on an error, which a plain truth test would accept. If no tick came,
  // this would hang instead of failing.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);  // blocks until the first tick
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 9u);
  KillTimer(w, 9);
  DestroyWindow(w);
}

TEST(TimerArguments, ForeignWindowRefused) {
  // The value lies within the range of real handles, so it is refused because no such window
  // exists, not for its size.
  EXPECT_EQ(SetTimer(handle_from(0x7FFFFFF1), 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
