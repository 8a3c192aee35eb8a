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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "winapi/private_dir.h"
#include "winapi/process.h"
#include "winapi/window.h"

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
