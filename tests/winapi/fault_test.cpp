// Failure of the Nth system call leaves the layer consistent: nothing half
// done, nothing counted that did not happen, the next call works.
#include <gtest/gtest.h>

#include "test_support.h"
#include "winapi/memory.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

// Runs window, message and file-mapping calls while one chosen system call is made to fail.
// winapi_fail_nth takes the system call, which of its coming uses fails, and the errno to fail
// with; the tests then check the result and look for traces left behind by the failed step. The
// armed fault is shared state that a test may leave unused when an ASSERT ends it early, so
// TearDown clears it before the next test.
class Faults : public ::testing::Test {
 protected:
  void TearDown() override { winapi_fail_reset(); }
};

TEST_F(Faults, FailedSendtoLosesOnlyThatPost) {
  HWND w = make_window(u"FaultPost", DefWindowProcW);
  ASSERT_NE(w, nullptr);
  uint64_t before = winapi_posted_message_count();
  // Counting starts here: the post of 1 passes, the post of 2 fails and the post of 3 passes, so
  // the counter grows by two and the queue holds 1, then 3.
  winapi_fail_nth(WinapiCall::sendto, 2, ENOBUFS);
  EXPECT_TRUE(PostMessageW(w, WM_USER, 1, 0));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 2, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(PostMessageW(w, WM_USER, 3, 0));
  EXPECT_EQ(winapi_posted_message_count(), before + 2);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST_F(Faults, FailedReceiveLeavesTheMessageQueued) {
  HWND w = make_window(u"FaultRecv", DefWindowProcW);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 8, 0));
  winapi_fail_nth(WinapiCall::recvmmsg, 1, EINTR);
  MSG m;
  // An interrupted receive looks like an empty queue to the caller; the second peek must still
  // deliver 8.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 8u);
  DestroyWindow(w);
}

TEST_F(Faults, FailedSocketOrBindCreatesNoWindow) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"FaultCreate";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // A socket must exist before bind can run, so the second round fails with creation already
  // partly done.
  for (WinapiCall call : {WinapiCall::socket, WinapiCall::bind}) {
    winapi_fail_nth(call, 1, EMFILE);
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, u"FaultCreate", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
  }
  EXPECT_TRUE(UnregisterClassW(u"FaultCreate", nullptr)) << "no window of the class was left behind";
  // Unregistering removed the class, so the last window needs it registered again.
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"FaultCreate", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(w, nullptr);
  DestroyWindow(w);
}

TEST_F(Faults, FailedMmapOrMemfdMapsNothing) {
  winapi_fail_nth(WinapiCall::memfd_create, 1, EMFILE);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Armed only once the mapping exists, so just the view fails; the same handle must then serve
  // the second try.
  winapi_fail_nth(WinapiCall::mmap, 1, ENOMEM);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  void* v = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST_F(Faults, FailedSendOrReplyPairReturnsZero) {
  Pipe to_parent, to_child;
  // The child is forked before a fault is armed, so only the parent's side of the send fails.
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"FaultSend", DefWindowProcW);
    to_parent.put(handle_value(w));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  winapi_fail_nth(WinapiCall::socketpair, 1, EMFILE);
  EXPECT_EQ(SendMessageW(w, WM_SETTEXT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_OPEN_FILES));
  winapi_fail_nth(WinapiCall::sendmsg, 1, ENOBUFS);
  EXPECT_EQ(SendMessageW(w, WM_SETTEXT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(PostThreadMessageW(0, 0, 0, 0)) << "no thread 0";
  // WM_QUIT makes GetMessageW return 0, which ends the child's loop with exit code 0.
  ASSERT_TRUE(PostMessageW(w, WM_QUIT, 0, 0));
  EXPECT_EQ(wait_child(pid), 0);
}

}  // namespace
