// Class names unique per process, is_own_window, registration and the class
// list, the version record, the session timer (150 s in 60 + 60 + 30, one
// call-back).
#include <gtest/gtest.h>

#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/pump.h"
#include "platform/window_services.h"
#include "winapi/syscalls.h"

namespace {

std::u16string suffix_of(uint64_t v) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(v));
  return std::u16string(hex, hex + 16);
}

TEST(ClassNames, FormattedWithSixteenUpperCaseDigits) {
  EXPECT_EQ(std::u16string(unique_class_name_for(u"Kelvro_task_swap_class", 0x1A2C)),
            u"Kelvro_task_swap_class0000000000001A2C");
  EXPECT_EQ(std::u16string(unique_class_name_for(u"", 0xFEDCBA9876543210ull)), u"FEDCBA9876543210");
}

TEST(ClassNames, SuffixIsTheFirstCallersThreadForEveryThread) {
  // All tests run on the main thread, which makes the first call.
  std::u16string here = unique_class_name(u"Base");
  EXPECT_EQ(here, u"Base" + suffix_of(GetCurrentThreadId()));
  std::u16string there;
  std::thread([&] { there = unique_class_name(u"Base"); }).join();
  EXPECT_EQ(there, here);
  // A base that is the buffer itself (a name from an earlier call).
  char16_t* first = unique_class_name(u"X");
  EXPECT_EQ(std::u16string(unique_class_name(first)), u"X" + suffix_of(GetCurrentThreadId()) +
                                                          suffix_of(GetCurrentThreadId()));
}

TEST(ClassNames, IsOwnWindow) {
  const std::u16string own = suffix_of(GetCurrentThreadId());
  struct Case {
    std::u16string class_name;
    int own;
  };
  const Case cases[] = {
      {u"Mine" + own, 1},
      {u"Mine" + own + u"X", 0},   // the suffix, but not at the end
      {u"Other" + suffix_of(GetCurrentThreadId() + 1), 0},
      {u"Plain", 0},
  };
  for (const Case& c : cases) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = c.class_name.c_str();
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND w = CreateWindowExW(0, c.class_name.c_str(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(is_own_window(w), c.own) << std::string(c.class_name.begin(), c.class_name.end());
    DestroyWindow(w);
    UnregisterClassW(c.class_name.c_str(), nullptr);
  }
  // Another process's window: its class is not known here.
  const uint64_t foreign = 0x7FFFFFE0;
  EXPECT_EQ(is_own_window(reinterpret_cast<HWND>(static_cast<uintptr_t>(foreign))), 0);
}

TEST(ClassList, RegisterRemembersAndUnregisterForgets) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"Listed";
  wc.hInstance = reinterpret_cast<HINSTANCE>(uintptr_t(0x1234));  // replaced by session_instance
  ATOM atom = register_window_class(&wc);
  ASSERT_NE(atom, 0);
  const std::u16string name = u"Listed" + suffix_of(GetCurrentThreadId());
  EXPECT_EQ(wc.cbSize, 80u);
  EXPECT_EQ(wc.hInstance, nullptr);
  EXPECT_EQ(std::u16string(wc.lpszClassName), name) << "left pointing at the class-name buffer";
  ASSERT_NE(class_list(), nullptr);
  EXPECT_EQ(std::u16string(class_list()->name), name);

  // A second registration of the same name fails and remembers nothing.
  const ClassListNode* head = class_list();
  WNDCLASSEXW again{};
  again.lpfnWndProc = DefWindowProcW;
  again.lpszClassName = u"Listed";
  EXPECT_EQ(register_window_class(&again), 0);
  EXPECT_EQ(class_list(), head);

  WNDCLASSEXW plain{};
  plain.cbSize = sizeof plain;
  plain.lpfnWndProc = DefWindowProcW;
  plain.lpszClassName = u"PlainListed";
  ASSERT_NE(register_window_class_plain(&plain), 0);
  EXPECT_EQ(std::u16string(class_list()->name), u"PlainListed") << "new nodes go in front";
  char16_t* copy = class_list_add(u"NeverRegistered");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"NeverRegistered");

  unregister_window_classes();
  EXPECT_EQ(class_list(), nullptr);
  WNDCLASSW info;
  EXPECT_FALSE(GetClassInfoW(nullptr, name.c_str(), &info));
  EXPECT_FALSE(GetClassInfoW(nullptr, u"PlainListed", &info));
}

TEST(Version, RecordAndWords) {
  os_version_check();
  EXPECT_EQ(os_version_record().dwOSVersionInfoSize, 276u);
  EXPECT_EQ(os_mode(), 1);
  EXPECT_EQ(os_mode_known(), 1);
  EXPECT_EQ(os_is_win9x(), 0);
  EXPECT_EQ(os_version_word(), 0x00060002u);
}

// The session timer runs on a real window; its timer descriptors are
// replaced by event counters so that each period can be read back and each
// expiration made by hand.
std::vector<long> periods_ms;
int last_fd = -1;
int fake_create(int, int) { return last_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
int fake_settime(int, int, const itimerspec* v, itimerspec*) {
  periods_ms.push_back(long(v->it_value.tv_sec) * 1000 + v->it_value.tv_nsec / 1000000);
  return 0;
}

std::vector<int> callbacks;
void on_timeout(int v) { callbacks.push_back(v); }

LRESULT CALLBACK timer_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    session_timer_tick();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class SessionTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    periods_ms.clear();
    callbacks.clear();
    winapi_sys.timerfd_create = fake_create;
    winapi_sys.timerfd_settime = fake_settime;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = timer_proc;
    wc.lpszClassName = u"SessionTimer";
    RegisterClassExW(&wc);
    timer_window = CreateWindowExW(0, u"SessionTimer", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(timer_window, nullptr);
  }
  void TearDown() override {
    session_timer_stop();
    DestroyWindow(timer_window);
    timer_window = nullptr;
    winapi_fail_reset();
  }
  // One expiration of the current timer, delivered through a pump step.
  void fire() {
    uint64_t one = 1;
    ASSERT_EQ(write(last_fd, &one, sizeof one), ssize_t(sizeof one));
    pump_one_message();
  }
};

TEST_F(SessionTimer, LongTimerRunsInMinuteStepsAndCallsBackOnce) {
  session_timer_set(150, on_timeout);
  fire();
  fire();
  EXPECT_TRUE(callbacks.empty());
  fire();
  EXPECT_EQ(periods_ms, (std::vector<long>{60000, 60000, 30000}));
  EXPECT_EQ(callbacks, (std::vector<int>{0}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the timer has stopped";
}

TEST_F(SessionTimer, SixtySecondsFiresOnce) {
  session_timer_set(60, on_timeout);
  fire();
  EXPECT_EQ(periods_ms, (std::vector<long>{60000}));
  EXPECT_EQ(callbacks, (std::vector<int>{0}));
}

TEST_F(SessionTimer, SettingAgainReplacesTheRunningTimer) {
  session_timer_set(5, on_timeout);
  int first = last_fd;
  uint64_t one = 1;
  ASSERT_EQ(write(first, &one, sizeof one), ssize_t(sizeof one));  // a tick of the old timer is pending
  session_timer_set(7, on_timeout);
  EXPECT_NE(last_fd, -1);
  EXPECT_EQ(periods_ms, (std::vector<long>{5000, 7000}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the old timer's tick went with it";
  fire();
  EXPECT_EQ(callbacks, (std::vector<int>{0}));
}

TEST_F(SessionTimer, StopAndTickWithoutCallBack) {
  session_timer_set(3, nullptr);
  session_timer_stop();
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  session_timer_tick();  // no call-back stored: nothing is called
  EXPECT_TRUE(callbacks.empty());
}

}  // namespace
