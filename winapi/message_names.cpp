// Win32 stand-in: where the message sockets live. Each window's datagram
// socket is the file "w-<16 hex digits of its handle>" and each thread
// queue's "t-<8 hex digits of its thread id>" in the user's runtime
// directory (winapi/private_dir.h: only the user can enter it, so no other
// user's process can post to, bind or see a window).
//
// Names outlive the process that bound them only when it ends without
// closing them (killed, or ended with _exit): a socket is closed after its
// name is removed, and at exit the process removes the names it still holds
// (never a forked child: it holds copies of its parent's sockets, not their
// names). What such an end leaves behind is a stale file: no socket is bound
// to it any more, which a connect tells (ECONNREFUSED). Two things remove
// stale files:
//  - a bind that finds its name taken (the handle or thread id came back to
//    a new process) replaces the file when it is stale;
//  - the first use of the directory in each process sweeps it: every name of
//    the layer's form whose file is stale goes, up to kSweepLimit names a
//    sweep (a connect each), so crashed sessions leave nothing to pile up.
// Both take the directory's lock (flock) around the check and the removal:
// a sweep never removes a name that a bind has just made live again. A
// fallback runtime folder that nobody uses any more goes whole, with the
// same judgement of its socket files (winapi/runtime_fallback.h).
//
// Cost: resolving the directory and sweeping once per process; closing a
// socket one system call more (getsockname, for its name); a post none (its
// socket is connected once and kept).
//
// Tested by tests/winapi/message_names_test.cpp.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/private_dir.h"
#include "winapi/syscalls.h"
#include "winapi/window_internal.h"

namespace winapi_detail {

namespace {

// Names looked at by one sweep, at most.
constexpr int kSweepLimit = 4096;
// How long a sweep, or a bind that replaces a stale name, waits for the
// directory's lock.
constexpr int kLockWaitMs = 1000;

struct Names {
  std::mutex mu;
  std::string dir;           // the directory in use ("" before the first use)
  uid_t dir_euid = 0;        // the effective user it was resolved for
  std::string forced_dir;    // a test's directory (use_socket_dir), used as is
  std::map<std::string, pid_t> bound;  // paths this process bound, with the binder's process id
  bool exit_handler = false;
  bool reported = false;     // the lack of a directory has been told
};

std::atomic<uid_t> receiving_user{uid_t(-1)};

void names_prepare_fork();
void names_parent_fork();

Names& names() {
  static Names* n = [] {
    auto* made = new Names;  // never destroyed: exit handlers use it
    pthread_atfork(names_prepare_fork, names_parent_fork, names_parent_fork);
    return made;
  }();
  return *n;
}

void names_prepare_fork() { names().mu.lock(); }
void names_parent_fork() { names().mu.unlock(); }

// Removes the names this process still holds; the sockets close with it.
void remove_bound_names() {
  Names& n = names();
  std::lock_guard<std::mutex> lock(n.mu);
  const pid_t self = getpid();
  for (const auto& [path, binder] : n.bound)
    if (binder == self) unlink(path.c_str());
  n.bound.clear();
}

// The directory's lock (an flock on the directory itself): its descriptor,
// or -1 when another process held it for all of `wait_ms`.
int lock_dir(const std::string& dir, int wait_ms) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  for (int waited = 0;; ++waited) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (waited >= wait_ms) break;
    usleep(1000);
  }
  close(fd);
  return -1;
}

// Removes the stale names in the directory: those no socket is bound to any
// more. A process id in a name is no guide (ids come back to new
// processes): the connect is asked. Skipped when another process held the
// lock for all of the wait.
void sweep(const std::string& dir, uid_t euid) {
  const int lock = lock_dir(dir, kLockWaitMs);
  if (lock < 0) return;
  if (DIR* d = opendir(dir.c_str())) {
    int looked = 0;
    while (dirent* e = readdir(d)) {
      if (!layer_socket_name(e->d_name)) continue;
      if (++looked > kSweepLimit) break;
      const std::string path = dir + "/" + e->d_name;
      if (stale_socket_file(path.c_str(), euid)) unlink(path.c_str());
    }
    closedir(d);
  }
  close(lock);
}

// The directory for this process's effective user, resolved (and swept) on
// first use and after the user changed; "" with errno when there is none,
// which is told once on standard error. No lock is held while it resolves
// (the runtime directory has its own): two threads may both resolve and
// sweep, one after the other (the directory's lock).
std::string directory() {
  Names& n = names();
  const uid_t euid = geteuid();
  {
    std::lock_guard<std::mutex> lock(n.mu);
    if (!n.forced_dir.empty()) return n.forced_dir;
    if (!n.dir.empty() && n.dir_euid == euid) return n.dir;
  }
  std::string why;
  const std::string dir = winapi_runtime_dir(&why);
  if (dir.empty()) {
    const int e = errno;
    std::lock_guard<std::mutex> lock(n.mu);
    if (!n.reported) {
      n.reported = true;
      fprintf(stderr, "kelvro: windows cannot receive messages: %s\n", why.c_str());
    }
    errno = e;
    return dir;
  }
  sweep(dir, euid);
  std::lock_guard<std::mutex> lock(n.mu);
  n.dir = dir;
  n.dir_euid = euid;
  receiving_user.store(euid);
  return dir;
}

socklen_t named_address(const char* name, sockaddr_un& addr) {
  const std::string dir = directory();
  if (dir.empty()) return 0;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const int len = snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir.c_str(), name);
  if (len < 0 || size_t(len) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return 0;
  }
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size_t(len) + 1);
}

// Replaces the stale file at the address, under the directory's lock. True
// when the name is free now (a bind may try again).
bool replace_stale_name(const sockaddr_un& addr) {
  std::string dir;
  {
    Names& n = names();
    std::lock_guard<std::mutex> lock(n.mu);
    dir = n.forced_dir.empty() ? n.dir : n.forced_dir;
  }
  if (dir.empty()) return false;
  const uid_t euid = geteuid();
  const int lock = lock_dir(dir, kLockWaitMs);
  if (lock < 0) return false;
  bool free = false;
  struct stat st;
  if (lstat(addr.sun_path, &st) != 0) {
    free = errno == ENOENT;  // a sweep took it meanwhile
  } else if (stale_socket_file(addr.sun_path, euid)) {
    free = unlink(addr.sun_path) == 0;
  }
  close(lock);
  return free;
}

void record_bound(const char* path) {
  Names& n = names();
  std::lock_guard<std::mutex> lock(n.mu);
  n.bound[path] = getpid();
  if (!n.exit_handler) {
    n.exit_handler = true;
    atexit(remove_bound_names);
  }
}

}  // namespace

bool stale_socket_file(const char* path, uid_t euid) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != euid) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t n = strlen(path);
  if (n >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path, n);
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int rc = connect(s, reinterpret_cast<const sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + n + 1));
  const int e = errno;
  close(s);
  return rc != 0 && e == ECONNREFUSED;
}

bool layer_socket_name(const char* name) {
  const bool window = name[0] == 'w', thread = name[0] == 't';
  if ((!window && !thread) || name[1] != '-') return false;
  const size_t digits = window ? 16 : 8;
  if (strlen(name + 2) != digits) return false;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name[2 + i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

socklen_t window_address(uint64_t value, sockaddr_un& addr) {
  char name[32];
  snprintf(name, sizeof name, "w-%016llx", static_cast<unsigned long long>(value));
  return named_address(name, addr);
}

socklen_t thread_address(pid_t thread, sockaddr_un& addr) {
  char name[32];
  snprintf(name, sizeof name, "t-%08x", static_cast<unsigned>(thread));
  return named_address(name, addr);
}

uid_t receiving_user_id() {
  const uid_t u = receiving_user.load(std::memory_order_relaxed);
  return u == uid_t(-1) ? geteuid() : u;
}

int bind_datagram_socket(const sockaddr_un& addr, socklen_t len) {
  if (len == 0) return -1;  // no address: errno tells why
  int fd = winapi_sys.socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  int rc = setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  if (rc == 0) {
    rc = winapi_sys.bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (rc != 0 && errno == EADDRINUSE && replace_stale_name(addr))
      rc = winapi_sys.bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  }
  if (rc != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  record_bound(addr.sun_path);
  return fd;
}

void close_bound_socket(int fd) {
  if (fd < 0) return;
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && len > offsetof(sockaddr_un, sun_path) &&
      addr.sun_path[0] != 0) {
    addr.sun_path[sizeof addr.sun_path - 1] = 0;
    Names& n = names();
    std::lock_guard<std::mutex> lock(n.mu);
    auto it = n.bound.find(addr.sun_path);
    if (it != n.bound.end() && it->second == getpid()) {
      unlink(addr.sun_path);  // first: the name never stands for a closed socket of a live process
      n.bound.erase(it);
    }
  }
  close(fd);
}

std::string message_socket_dir() { return directory(); }

void use_socket_dir(const std::string& dir) {
  Names& n = names();
  std::lock_guard<std::mutex> lock(n.mu);
  n.forced_dir = dir;
}

}  // namespace winapi_detail
