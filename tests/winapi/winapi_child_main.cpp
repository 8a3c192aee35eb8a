// Helper program of the layer's process tests, started with CreateProcessW.
//
//   winapi_child args FILE WORD...     writes its arguments to FILE, NUL-separated
//   winapi_child env FILE NAME...      writes each variable's value (or "<unset>") to FILE
//   winapi_child idle                  waits for messages (becomes idle); ends on WM_QUIT
//   winapi_child exit N                ends with status N without waiting for messages
//   winapi_child abort                 ends through abort()
//   winapi_child block                 never waits for messages; sleeps until killed
//   winapi_child report FD             writes its pid to descriptor FD (inherited through
//                                      a fork of the test), then waits for messages until
//                                      the parent that started it ends
//   winapi_child runtime FILE          writes the path of its runtime directory to FILE
//   winapi_child hold FD [CHILD_FILE]  a session that holds its runtime directory: makes a
//                                      window and its thread queue there (both sockets), with
//                                      CHILD_FILE first starts `hold-file CHILD_FILE` through
//                                      CreateProcessW and waits for that file; then writes the
//                                      directory and a newline to descriptor FD and sleeps
//                                      until killed, never waiting for messages
//   winapi_child hold-file FILE        as hold, reporting the directory in FILE (made whole)
//   winapi_child resolve FD            resolves its runtime directory, binds nothing in it,
//                                      reports it on FD as hold does and sleeps until killed
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winapi/private_dir.h"
#include "winapi/process.h"
#include "winapi/window.h"

namespace {

// Makes a window and binds the thread's queue: two sockets in the runtime
// directory. False when either fails.
bool bind_sockets() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ChildHold";
  RegisterClassExW(&wc);
  if (!CreateWindowExW(0, u"ChildHold", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)) return false;
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Writes the text to FILE whole: a reader that sees the name sees all of it.
bool write_whole(const std::string& file, const std::string& text) {
  const std::string part = file + ".part";
  FILE* f = fopen(part.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && written && rename(part.c_str(), file.c_str()) == 0;
}

// Starts `hold-file FILE` and waits (at most 20 s) until it has reported.
bool start_holding_child(const char* self, const std::string& file) {
  std::u16string line;
  for (char ch : std::string(self) + " hold-file " + file) line.push_back(char16_t(ch));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  bool reported = false;
  for (int waited = 0; waited < 20000 && !reported; waited += 5) {
    reported = exists(file);
    if (!reported && WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;  // ended without reporting
  }
  CloseHandle(pi.hProcess);
  return reported;
}

[[noreturn]] void sleep_until_killed() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "args" && argc >= 3) {
    FILE* f = fopen(argv[2], "wb");
    if (!f) return 65;
    for (int i = 3; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
    fclose(f);
    return 0;
  }
  if (mode == "env" && argc >= 3) {
    FILE* f = fopen(argv[2], "wb");
    if (!f) return 65;
    for (int i = 3; i < argc; ++i) {
      const char* v = getenv(argv[i]);
      std::string s = v ? v : "<unset>";
      fwrite(s.c_str(), 1, s.size() + 1, f);
    }
    fclose(f);
    return 0;
  }
  if (mode == "idle") {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  }
  if (mode == "runtime" && argc >= 3) {
    const std::string dir = winapi_runtime_dir(nullptr);
    FILE* f = fopen(argv[2], "wb");
    if (!f || dir.empty()) return 65;
    fwrite(dir.data(), 1, dir.size(), f);
    fclose(f);
    return 0;
  }
  if ((mode == "hold" || mode == "resolve") && argc >= 3) {
    const int fd = atoi(argv[2]);
    fcntl(fd, F_SETFD, FD_CLOEXEC);  // a child started below must not keep the reader waiting
    const std::string dir = winapi_runtime_dir(nullptr);
    if (dir.empty()) return 65;
    if (mode == "hold" && !bind_sockets()) return 66;
    if (mode == "hold" && argc >= 4 && !start_holding_child(argv[0], argv[3])) return 67;
    const std::string line = dir + "\n";
    if (write(fd, line.data(), line.size()) != ssize_t(line.size())) return 68;
    close(fd);
    sleep_until_killed();
  }
  if (mode == "hold-file" && argc >= 3) {
    const std::string dir = winapi_runtime_dir(nullptr);
    if (dir.empty() || !bind_sockets() || !write_whole(argv[2], dir)) return 65;
    sleep_until_killed();
  }
  if (mode == "exit" && argc >= 3) return atoi(argv[2]);
  if (mode == "abort") abort();
  if (mode == "block") {
    for (;;) pause();
  }
  if (mode == "report" && argc >= 3) {
    int fd = atoi(argv[2]);
    pid_t me = getpid();
    if (write(fd, &me, sizeof me) != ssize_t(sizeof me)) return 66;
    close(fd);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  }
  return 64;
}
