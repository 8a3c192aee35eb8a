// Window classes and windows: the class table, handle values (machine-unique,
// 31 bits, outside -1..256; forced values for tests), the creation and
// destruction messages, and the recorded state.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

// These tests drive the class table and the windows through the public calls, mostly with
// logging_proc as the procedure, which appends each message it gets to lifecycle. Tests that
// compare the sequence clear the vector just before the step they watch. The class table is shared
// by the whole process and several tests leave their class registered, so each test uses class
// names of its own. The vector has no lock: the one test that creates a window on another thread
// joins it before going on.
std::vector<UINT> lifecycle;
// The last argument of CreateWindowExW arrives here as lpCreateParams while WM_CREATE is handled.
// The value 1 is a mark that is compared and not dereferenced; answering -1 makes the creation
// fail. The message is logged before that decision, so a refused WM_CREATE shows up in lifecycle
// too.
LRESULT CALLBACK logging_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  lifecycle.push_back(msg);
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    if (cs->lpCreateParams == reinterpret_cast<void*>(1)) return -1;  // refuse creation
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Zeroing leaves the fields not set here empty. The record keeps the name pointer, not a copy, so
// the string must outlive the record; the callers pass literals.
WNDCLASSEXW class_record(const char16_t* name, WNDPROC proc = logging_proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  return wc;
}

TEST(Class, RegisterLookUpUnregister) {
  WNDCLASSEXW wc = class_record(u"ClassOne");
  ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  // Atoms of string names start at 0xC000; lower values are integer atoms.
  EXPECT_GE(atom, 0xC000);
  // Cleared so that the code read below can only come from the call under test, not from an
  // earlier failure.
  SetLastError(0);
  WNDCLASSEXW same_other_case = class_record(u"CLASSONE");
  EXPECT_EQ(RegisterClassExW(&same_other_case), 0) << "names compare without case";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSW info{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"classone", &info));
  EXPECT_EQ(info.lpfnWndProc, &logging_proc);
  ASSERT_TRUE(GetClassInfoW(nullptr, MAKEINTATOM(atom), &info)) << "an atom names the class";

  HWND w = CreateWindowExW(0, u"ClassOne", u"title", 0, 1, 2, 3, 4, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  char16_t name[64];
  // The result counts characters without the terminator, so "ClassOne" gives 8.
  EXPECT_EQ(GetClassNameW(w, name, 64), 8);
  EXPECT_EQ(std::u16string(name), u"ClassOne");
  // A buffer of 4 takes three characters and the terminator, hence "Cla" and 3.
  EXPECT_EQ(GetClassNameW(w, name, 4), 3) << "truncated to the buffer";
  EXPECT_EQ(std::u16string(name), u"Cla");

  // A class cannot go while a window of it exists; the same call succeeds once w is destroyed.
  EXPECT_FALSE(UnregisterClassW(u"ClassOne", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(u"ClassOne", nullptr));
  EXPECT_FALSE(GetClassInfoW(nullptr, u"ClassOne", &info));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));
  EXPECT_FALSE(UnregisterClassW(u"ClassOne", nullptr));
}

TEST(Class, BadRecordsAreRefused) {
  struct Case {
    const char* what;
    WNDCLASSEXW wc;
  };
  WNDCLASSEXW bad_size = class_record(u"BadSize");
  bad_size.cbSize = 48;
  WNDCLASSEXW no_proc = class_record(u"NoProc", nullptr);
  WNDCLASSEXW no_name = class_record(nullptr);
  WNDCLASSEXW empty_name = class_record(u"");
  // Each record breaks one rule and is valid otherwise, so a failure points at the check named in
  // what.
  for (const Case& c : {Case{"size not 80", bad_size}, Case{"no procedure", no_proc}, Case{"no name", no_name},
                        Case{"empty name", empty_name}}) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&c.wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"NeverRegistered", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Window, HandlesAreUniqueAndOutsideTheDescriptorRange) {
  WNDCLASSEXW wc = class_record(u"Handles");
  RegisterClassExW(&wc);
  std::set<uint64_t> values;
  std::vector<HWND> windows;
  // All forty windows stay open until the end, so the set compares handles that are in use at the
  // same time.
  for (int i = 0; i < 40; ++i) {
    HWND w = CreateWindowExW(0, u"Handles", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    uint64_t v = handle_value(w);
    EXPECT_GT(v, 256u);
    EXPECT_LE(v, 0x7FFFFFFFu) << "fits a signed 32-bit descriptor";
    // The mask keeps the low 22 bits. With process id 5000, for example, 4199304 (4194304 + 5000)
    // passes. Bits 22 to 30 are what is left to tell the windows of one process apart.
    EXPECT_EQ(v & ((1u << 22) - 1), uint64_t(getpid())) << "carries the process id";
    EXPECT_TRUE(values.insert(v).second);
    windows.push_back(w);
  }
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(windows[0], &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  for (HWND w : windows) EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(windows[0]));
  EXPECT_FALSE(DestroyWindow(windows[0]));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Window, ForcedHandleValues) {
  WNDCLASSEXW wc = class_record(u"Forced");
  RegisterClassExW(&wc);
  // The values a channel must refuse, and one it accepts.
  const uint64_t forced[] = {200, 0x100000000ull, 0x00ABCDEFull};
  // The values are used up in order, one for each creation. 200 lies inside -1..256, 0x100000000
  // needs 33 bits, and 0x00ABCDEF fits the normal range.
  winapi_force_next_window_handles(forced, 3);
  std::vector<HWND> made;
  for (uint64_t v : forced) {
    HWND w = CreateWindowExW(0, u"Forced", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(handle_value(w), v);
    made.push_back(w);
  }
  // A forced window is a real one: posts reach it.
  ASSERT_TRUE(PostMessageW(made[1], WM_USER, 5, 0));
  MSG m;
  // The filter on made[1] shows that the message is queued under the full 33-bit handle; a value
  // cut to 32 bits would be 0.
  ASSERT_TRUE(PeekMessageW(&m, made[1], 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 5u);
  // After the list is used up, handles are made as usual.
  HWND normal = CreateWindowExW(0, u"Forced", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(handle_value(normal) & ((1u << 22) - 1), uint64_t(getpid()));
  // A forced value already in use fails.
  winapi_force_next_window_handles(forced, 1);
  // made[0] still holds 200 here, so the windows must not be destroyed before this call. The
  // creation fails instead of falling back to another value.
  EXPECT_EQ(CreateWindowExW(0, u"Forced", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  for (HWND w : made) DestroyWindow(w);
  DestroyWindow(normal);
}

TEST(Window, CreationAndDestructionMessages) {
  WNDCLASSEXW wc = class_record(u"Lifecycle");
  RegisterClassExW(&wc);
  lifecycle.clear();
  HWND w = CreateWindowExW(0, u"Lifecycle", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  // Posted before the destruction so that the queue holds something for DestroyWindow to drop.
  ASSERT_TRUE(PostMessageW(w, WM_USER, 0, 0));
  // Forgets the creation messages; the next comparison is of the whole vector.
  lifecycle.clear();
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "a destroyed window's messages are dropped";
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));

  lifecycle.clear();
  EXPECT_EQ(CreateWindowExW(0, u"Lifecycle", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            reinterpret_cast<void*>(1)),
            nullptr)
      << "WM_CREATE answered -1";
  // A refusal at WM_CREATE still runs the destruction messages, so a procedure can release what it
  // set up during WM_NCCREATE.
  EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  // Unregistering fails while a window of the class exists, so success shows that neither window
  // is left.
  EXPECT_TRUE(UnregisterClassW(u"Lifecycle", nullptr)) << "the refused window left no trace";
}

TEST(Window, RecordedState) {
  WNDCLASSEXW wc = class_record(u"State");
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"State", u"first", WS_DISABLED, 10, 20, 30, 40, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, TRUE)) << "answers: was disabled";
  EXPECT_FALSE(EnableWindow(w, FALSE)) << "answers: was enabled";
  EXPECT_FALSE(IsWindowEnabled(w));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(w, &r));
  // The window is made from position and size but reported as edges: right is 10 + 30 = 40, bottom
  // is 20 + 40 = 60.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{10, 20, 40, 60}));
  ASSERT_TRUE(MoveWindow(w, 1, 2, 3, 4, TRUE));
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{1, 2, 4, 6}));
  char16_t text[16];
  EXPECT_EQ(GetWindowTextW(w, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"first");
  ASSERT_TRUE(SetWindowTextW(w, u"second"));
  EXPECT_EQ(GetWindowTextLengthW(w), 6);
  // The call returns the previous value, so 0 is the initial user data here and not a sign of
  // failure.
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 1234);
  DestroyWindow(w);
  // FALSE alone could also mean that the window was enabled before; the error code tells the two
  // apart.
  EXPECT_FALSE(EnableWindow(w, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Window, WindowsOfAnEndedThreadAreGone) {
  WNDCLASSEXW wc = class_record(u"ThreadOwned");
  RegisterClassExW(&wc);
  HWND w = nullptr;
  // The thread ends without calling DestroyWindow, so its end has to do the cleanup. The join also
  // makes w readable here without a lock.
  std::thread([&] {
    w = CreateWindowExW(0, u"ThreadOwned", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // the thread has a queue of its own
  }).join();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  EXPECT_TRUE(UnregisterClassW(u"ThreadOwned", nullptr));
}

TEST(Window, ForkedChildOwnsNoneOfTheParentsWindows) {
  WNDCLASSEXW wc = class_record(u"ForkOwn");
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"ForkOwn", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // The child starts with a copy of the parent's memory, window records included, and must still
  // not act as their owner. It reports through its exit status, because a failed EXPECT there
  // would not reach the parent's test result; 1, 2 or 3 names the check that failed.
  pid_t pid = fork_child([&] {
    char16_t name[32];
    if (GetClassNameW(w, name, 32) != 0) return 1;   // not a window of this process
    if (!IsWindow(w)) return 2;                      // but the parent's window is alive
    if (DestroyWindow(w)) return 3;
    return 0;
  });
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_TRUE(PostMessageW(w, WM_USER, 0, 0)) << "the child's exit did not close our socket";
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

}  // namespace
