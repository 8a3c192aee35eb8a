// The waits of a thread that lives on one window (winapi_wait_on_window):
// with nothing to return they block in that window's receive alone, with no
// poll; a second window of the thread brings the poll back; thread messages,
// sent messages and timer ticks still come.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

// The polls and receives of the thread that sets `recording` (the other
// threads' calls are not recorded): what, poll's timeout or the receive's
// flags, result.
struct Recorded {
  char what;  // 'p' poll, 'r' recvmmsg
  int arg;
  long result;
};
thread_local std::vector<Recorded>* recording = nullptr;

int recorded_poll(pollfd* f, nfds_t n, int t) {
  const int r = winapi_sys_real.poll(f, n, t);
  if (recording) recording->push_back({'p', t, r});
  return r;
}
int recorded_recvmmsg(int fd, mmsghdr* m, unsigned n, int flags, timespec* t) {
  const int r = winapi_sys_real.recvmmsg(fd, m, n, flags, t);
  if (recording) recording->push_back({'r', flags, r});
  return r;
}

constexpr UINT kAsk = WM_USER + 1;  // answered with wParam * 2

LRESULT CALLBACK answering_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return msg == kAsk ? LRESULT(wp * 2) : DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(WindowWait, OneWindowBlocksInItsReceiveAloneAndASecondWindowBringsBackThePoll) {
  winapi_set_window_wait_bound_ms(3600 * 1000);  // no look goes stale while the test runs
  winapi_sys.poll = recorded_poll;
  winapi_sys.recvmmsg = recorded_recvmmsg;
  Pipe ready;
  std::atomic<HWND> window{nullptr};
  std::vector<Recorded> alone, with_second;
  std::thread receiver([&] {
    HWND w = make_window(u"WindowWait", DefWindowProcW);
    EXPECT_TRUE(winapi_wait_on_window(w));
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // one look at everything
    window = w;
    recording = &alone;
    ready.put(1);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.wParam, 1u);
    recording = nullptr;
    HWND second = make_window(u"WindowWait", DefWindowProcW);
    recording = &with_second;
    ready.put(2);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.wParam, 2u);
    recording = nullptr;
    DestroyWindow(second);
    DestroyWindow(w);
  });
  ASSERT_EQ(ready.get(), 1u);
  EXPECT_TRUE(PostMessageW(window, WM_USER, 1, 0));
  ASSERT_EQ(ready.get(), 2u);
  EXPECT_TRUE(PostMessageW(window, WM_USER, 2, 0));
  receiver.join();
  winapi_fail_reset();
  winapi_set_window_wait_bound_ms(0);

  // Alone: one receive that waits (no MSG_DONTWAIT) and takes the message.
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].what, 'r');
  EXPECT_EQ(alone[0].arg & MSG_DONTWAIT, 0);
  EXPECT_EQ(alone[0].result, 1);
  // Two windows: the poll over all of them blocks, then a receive that does not.
  ASSERT_EQ(with_second.size(), 2u);
  EXPECT_EQ(with_second[0].what, 'p');
  EXPECT_EQ(with_second[0].arg, -1);
  EXPECT_EQ(with_second[1].what, 'r');
  EXPECT_NE(with_second[1].arg & MSG_DONTWAIT, 0);
  EXPECT_EQ(with_second[1].result, 1);
}

TEST(WindowWait, ThreadMessagesSentMessagesAndTimerTicksStillCome) {
  Pipe ready;
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> thread_id{0};
  std::thread receiver([&] {
    HWND w = make_window(u"WindowWaitAll", answering_proc);
    EXPECT_TRUE(winapi_wait_on_window(w));
    EXPECT_NE(SetTimer(w, 5, 10, nullptr), 0u);
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
    window = w;
    thread_id = GetCurrentThreadId();
    ready.put(1);
    bool thread_message = false, posted = false, tick = false;
    while (!(thread_message && posted && tick)) {
      ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
      thread_message |= m.hwnd == nullptr && m.message == WM_USER + 7;
      posted |= m.hwnd == w && m.message == WM_USER + 8;
      tick |= m.hwnd == w && m.message == WM_TIMER && m.wParam == 5;
    }
    KillTimer(w, 5);
    DestroyWindow(w);
  });
  ASSERT_EQ(ready.get(), 1u);
  EXPECT_TRUE(PostThreadMessageW(thread_id, WM_USER + 7, 0, 0));
  EXPECT_EQ(SendMessageW(window, kAsk, 21, 0), 42) << "served inside the receiver's wait";
  EXPECT_TRUE(PostMessageW(window, WM_USER + 8, 0, 0));
  receiver.join();
}

TEST(WindowWait, OnlyAWindowOfTheCallingThreadIsTaken) {
  HWND other = nullptr;
  std::thread maker([&] { other = make_window(u"WindowWaitOther", DefWindowProcW); });
  maker.join();  // the window went with its thread
  HWND mine = make_window(u"WindowWaitMine", DefWindowProcW);
  std::thread foreign([&] {
    HWND w = make_window(u"WindowWaitForeign", DefWindowProcW);
    SetLastError(0);
    EXPECT_FALSE(winapi_wait_on_window(mine)) << "another thread's window";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(w);
  });
  foreign.join();
  for (HWND bad : {HWND(nullptr), other, handle_from(0x7FFFFFF0)}) {
    SetLastError(0);
    EXPECT_FALSE(winapi_wait_on_window(bad)) << handle_value(bad);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  }
  EXPECT_TRUE(winapi_wait_on_window(mine));
  DestroyWindow(mine);
}

}  // namespace
