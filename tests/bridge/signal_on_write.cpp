// Preloaded (LD_PRELOAD) into a child process by the tests of what a killed
// save or engine load leaves: it stops or kills the process in the middle of
// writing a given file, as a kill -9 (or a stop) at that moment would.
//
// Every file the process writes (write(2) to a descriptor above 2) is noted:
// its path is appended as a line to the file KELVRO_SIGNAL_NOTE names (when
// set; a run of writes to one file is one line). On the first write to a
// file whose path contains the text of KELVRO_SIGNAL_ON_WRITE, the write is
// done and noted, and the process raises KELVRO_SIGNAL: "STOP" (it stops,
// holding whatever it holds, until it is continued or killed) or "KILL"
// (the default). Later writes pass through. Without either variable nothing
// changes.
//
// Likewise KELVRO_SIGNAL_ON_LOAD: on the first dlopen (not a RTLD_NOLOAD
// probe) of a file whose path contains its text, the path is noted and the
// process raises KELVRO_SIGNAL before the library is loaded. A path
// "/proc/self/fd/N" (a load through a descriptor) is judged by the path of
// the file that descriptor was opened by.
//
// Used by tests/bridge/bridge_export_test.cpp and
// tests/bridge/managed/EngineLoaderTest.cs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using OpenFn = void* (*)(const char*, int);

std::atomic<bool> fired{false}, load_fired{false};
std::mutex noting;

WriteFn real_write() {
  static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  return real;
}

const char* variable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : nullptr;
}

// Appends `path` to the note unless it was the last path noted.
void note(const std::string& path) {
  const char* file = variable("KELVRO_SIGNAL_NOTE");
  if (file == nullptr) return;
  std::lock_guard<std::mutex> hold(noting);
  static std::string last;
  if (path == last) return;
  last = path;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = path + "\n";
  (void)!real_write()(fd, line.data(), line.size());
  close(fd);
}

void raise_wanted() {
  const char* how = variable("KELVRO_SIGNAL");
  raise(how != nullptr && std::strcmp(how, "STOP") == 0 ? SIGSTOP : SIGKILL);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
  static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "dlopen"));
  const char* wanted = variable("KELVRO_SIGNAL_ON_LOAD");
  if (wanted != nullptr && file != nullptr && (mode & RTLD_NOLOAD) == 0 && !load_fired.load()) {
    std::string path = file;
    if (path.rfind("/proc/self/fd/", 0) == 0) {
      char target[PATH_MAX];
      const ssize_t length = readlink(file, target, sizeof target - 1);
      if (length > 0) path.assign(target, size_t(length));
    }
    if (path.find(wanted) != std::string::npos && !load_fired.exchange(true)) {
      note(path);
      raise_wanted();
    }
  }
  return real(file, mode);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t n) {
  const ssize_t written = real_write()(fd, bytes, n);
  struct Restore {
    int e;
    ~Restore() { errno = e; }
  } restore{errno};
  if (fd <= 2 || fired.load()) return written;
  const char* wanted = variable("KELVRO_SIGNAL_ON_WRITE");
  if (wanted == nullptr && variable("KELVRO_SIGNAL_NOTE") == nullptr) return written;
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return written;
  path[length] = 0;
  note(path);
  if (wanted == nullptr || std::strstr(path, wanted) == nullptr || fired.exchange(true)) return written;
  raise_wanted();
  return written;
}
