// The files of the message sockets: a name a killed process left behind
// never blocks the next window with its handle, names of ended processes are
// swept by the next process that starts, and a process that ends normally
// leaves none.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "winapi/process.h"
#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

// Each test uses a directory of its own (0700 in /tmp), so that no other
// process sweeps what it left to be swept; the children it starts with
// CreateProcessW are handed that directory.
class MessageNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvro-names-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    winapi_detail::use_socket_dir(dir_);
  }
  void TearDown() override {
    winapi_detail::use_socket_dir("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

std::string window_name(uint64_t value) {
  sockaddr_un addr;
  return winapi_detail::window_address(value, addr) ? addr.sun_path : "";
}

std::string thread_name(pid_t tid) {
  sockaddr_un addr;
  return winapi_detail::thread_address(tid, addr) ? addr.sun_path : "";
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A forked process with a window (of the handle forced, or the next one)
// and a thread queue, held until it is killed. Its window's handle.
struct Holder {
  pid_t pid = -1;
  uint64_t window = 0;
  explicit Holder(const uint64_t* forced) {
    Pipe to_parent;
    pid = fork_child([&] {
      if (forced) winapi_force_next_window_handles(forced, 1);
      HWND w = make_window(u"NamesHolder", DefWindowProcW);
      MSG m;
      PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // binds the thread queue's socket
      to_parent.put(handle_value(w));
      for (;;) pause();
      return 0;
    });
    window = to_parent.get();
  }
  void kill_it() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    wait_child(pid);
    pid = -1;
  }
  ~Holder() { kill_it(); }  // a test that stops early leaves no process behind
};

TEST_F(MessageNames, ANameAKilledProcessLeftIsTakenByTheNextWindowWithItsHandle) {
  const uint64_t value = 0x00ABCDE3;
  Holder holder(&value);
  ASSERT_EQ(holder.window, value);
  const std::string name = window_name(value);
  ASSERT_FALSE(name.empty());
  // While its process lives, the name is its own.
  winapi_force_next_window_handles(&value, 1);
  SetLastError(0);
  EXPECT_EQ(make_window(u"NamesTaker", DefWindowProcW), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  holder.kill_it();
  ASSERT_TRUE(exists(name)) << "the killed process left its name";
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(handle_from(value), WM_USER, 0, 0)) << "nobody is behind the name";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  winapi_force_next_window_handles(&value, 1);
  HWND w = make_window(u"NamesTaker", DefWindowProcW);
  ASSERT_EQ(handle_value(w), value) << "the stale name was replaced";
  ASSERT_TRUE(PostMessageW(w, WM_USER, 41, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 41u);
  DestroyWindow(w);
  EXPECT_FALSE(exists(name)) << "a destroyed window's name goes with it";
}

// A forked child holds copies of its parent's sockets, not their names:
// neither its start nor its normal end (exit runs the layer's exit
// handlers) removes them.
TEST_F(MessageNames, AForkedChildThatEndsLeavesItsParentsNames) {
  HWND w = make_window(u"NamesForked", DefWindowProcW);
  ASSERT_NE(w, nullptr);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // binds the thread queue's socket
  const std::string window = window_name(handle_value(w));
  const std::string queue = thread_name(pid_t(GetCurrentThreadId()));
  ASSERT_TRUE(exists(window));
  ASSERT_TRUE(exists(queue));
  const pid_t pid = fork();
  if (pid == 0) {
    HWND own = make_window(u"NamesForked", DefWindowProcW);  // a window of its own, whose name goes
    exit(own ? 0 : 1);
  }
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_TRUE(exists(window)) << "the child removed its parent's window's name";
  EXPECT_TRUE(exists(queue)) << "the child removed its parent's queue's name";
  ASSERT_TRUE(PostMessageW(w, WM_USER, 5, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 6, 0));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 5u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 6u);
  DestroyWindow(w);
}

std::string helper(const char* name) {
  const char* b = getenv("KELVRO_BUILD_DIR");
  return std::string(b ? b : ".") + "/tests/winapi/" + name;
}

TEST_F(MessageNames, AProcessThatStartsSweepsTheNamesOfEndedProcessesOnly) {
  constexpr int kKilled = 6;
  std::vector<std::string> dead;
  for (int i = 0; i < kKilled; ++i) {
    Holder h(nullptr);
    ASSERT_NE(h.window, 0u);
    dead.push_back(window_name(h.window));
    dead.push_back(thread_name(h.pid));  // a forked process's thread id is its process id
    h.kill_it();
  }
  for (const auto& name : dead) ASSERT_TRUE(exists(name)) << name;
  // What stays: a live window's name, and a file of the names' form that is
  // no socket (the sweep removes only stale sockets).
  HWND live = make_window(u"NamesLive", DefWindowProcW);
  ASSERT_NE(live, nullptr);
  const std::string live_name = window_name(handle_value(live));
  const std::string not_socket = window_name(0x3FFFFF);  // a process id no process has
  ASSERT_GE(open(not_socket.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
  // A program that starts and waits for messages sweeps the directory first.
  std::u16string line;
  for (char c : helper("winapi_child") + " idle") line.push_back(char16_t(c));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForInputIdle(pi.hProcess, 20000), 0u);
  for (const auto& name : dead) EXPECT_FALSE(exists(name)) << name << " was not swept";
  EXPECT_TRUE(exists(live_name)) << "a live window's name was swept";
  EXPECT_TRUE(exists(not_socket)) << "a file that is no socket was swept";
  const std::string child_queue = thread_name(pid_t(pi.dwProcessId));
  EXPECT_TRUE(exists(child_queue));
  // It ends normally: its names go with it.
  ASSERT_TRUE(PostThreadMessageW(pi.dwThreadId, WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(exists(child_queue)) << "a process that ended normally left its name";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  unlink(not_socket.c_str());
  DestroyWindow(live);
}

}  // namespace
