// Helpers of the layer's tests: a forked child running a function, pipes for
// coordinating processes without sleeps, and a throw-away window class.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "winapi/window.h"

namespace winapi_test {

// A pipe whose ends close with the object.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  void put(uint64_t v) const { (void)!write(w, &v, sizeof v); }
  // The next value; ~0 when the writer closed the pipe.
  uint64_t get() const {
    uint64_t v = ~uint64_t(0);
    size_t got = 0;
    while (got < sizeof v) {
      ssize_t n = read(r, reinterpret_cast<char*>(&v) + got, sizeof v - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ~uint64_t(0);
      got += size_t(n);
    }
    return v;
  }
};

// Runs body in a forked child, which ends with _exit(body()).
inline pid_t fork_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  return pid;
}

// The exit status of a forked child (-1 when it did not exit normally).
inline int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Registers (once per process and name) a class with the given procedure and
// creates a window of it.
inline HWND make_window(const char16_t* cls, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);  // may already exist
  return CreateWindowExW(0, cls, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

inline uint64_t handle_value(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND handle_from(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

}  // namespace winapi_test
