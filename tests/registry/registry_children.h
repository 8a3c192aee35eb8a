// Test helpers for whole-process registry tests: a forked child that runs a
// body with connections of its own (as a fresh program would have), perhaps
// as another user, and hands a small record back through a pipe; the reads
// and writes of one DWORD value that the tests make; a snapshot of a tree;
// and other processes beside the store: one stepping through calls, one
// holding the store with SQLite, one stopped in the writers' queue.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "winapi/registry.h"

namespace registry_children {

// The user tests act as when they need another one (they run as root in CI).
constexpr uid_t kOtherUser = 65534;

inline bool become(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

// Runs `body` in a forked child, as `uid` when it is not the caller's (the
// caller must then be root); the record it returns, or nothing when the
// child could not change user, died or sent nothing.
template <class F>
auto child_result(F body, uid_t uid = geteuid()) -> std::optional<decltype(body())> {
  using R = decltype(body());
  static_assert(std::is_trivially_copyable_v<R>);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (uid != geteuid() && !become(uid)) _exit(90);
    const R r = body();
    _exit(write(fds[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 91);
  }
  close(fds[1]);
  R r{};
  const bool got = pid > 0 && read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return r;
}

// What a read of one DWORD value answered: the first error code met (of the
// open or of the query), and the value when there was none.
struct Read {
  LONG error = -1;
  uint32_t value = 0;
  bool operator==(const Read& o) const { return error == o.error && (error != ERROR_SUCCESS || value == o.value); }
};

constexpr LONG kNotADword = -3;  // a value of another type or size

inline Read read_dword(const char16_t* key_path, const char16_t* name) {
  Read r;
  HKEY key = nullptr;
  r.error = RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key);
  if (r.error != ERROR_SUCCESS) return r;
  DWORD size = 4, type = 0;
  r.error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&r.value), &size);
  if (r.error == ERROR_SUCCESS && (type != REG_DWORD || size != 4)) r.error = kNotADword;
  RegCloseKey(key);
  return r;
}

// The first error code of creating the key and setting the value.
inline LONG write_dword(const char16_t* key_path, const char16_t* name, uint32_t value) {
  HKEY key = nullptr;
  LONG e = RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
  return e;
}

inline Read ok(uint32_t value) { return Read{ERROR_SUCCESS, value}; }
inline Read error(LONG e) { return Read{e, 0}; }

inline std::string describe(const Read& r) {
  return r.error == ERROR_SUCCESS ? "value " + std::to_string(r.value) : "error " + std::to_string(r.error);
}

inline void PrintTo(const Read& r, std::ostream* os) { *os << describe(r); }

// The bytes of a file (empty when it cannot be read).
inline std::string file_bytes(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

// Every name below `dir` (sorted), each regular file's with a hash of its
// bytes: two snapshots differ when anything was made, removed or written.
inline std::vector<std::string> snapshot(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string line = e.path().string();
    if (e.is_regular_file() && !e.is_symlink())
      line += " " + std::to_string(std::hash<std::string>()(file_bytes(line)));
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace registry_children

namespace registry_children {

// A forked child that runs its steps one at a time, each when the parent
// asks (step()), and sends back what each answered; it keeps its
// connections from one step to the next, as a running program would.
class StepChild {
 public:
  explicit StepChild(std::vector<std::function<Read()>> steps) {
    int go[2], back[2];
    if (pipe(go) != 0 || pipe(back) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      close(back[0]);
      for (auto& s : steps) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(0);
        const Read r = s();
        if (write(back[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(1);
      }
      _exit(0);
    }
    close(go[0]);
    close(back[1]);
    go_ = go[1];
    back_ = back[0];
  }
  ~StepChild() {
    if (go_ >= 0) close(go_);
    if (back_ >= 0) close(back_);
    int status;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  StepChild(const StepChild&) = delete;
  StepChild& operator=(const StepChild&) = delete;

  // Runs the next step; error -2 when the child is gone.
  Read step() {
    Read r = error(-2);
    if (go_ < 0 || write(go_, "s", 1) != 1 || read(back_, &r, sizeof r) != ssize_t(sizeof r)) return error(-2);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1, back_ = -1;
};

// Another process that opens the store file itself, as another program
// would, and runs `sql` (a transaction it leaves open). It holds that until
// released, or `hold_ms` at most, then rolls back. `ready()` is false when
// the child could not take the store.
class StoreHolder {
 public:
  StoreHolder(const std::string& file, const char* sql, int hold_ms) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(20);
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(21);
      if (write(ready[1], "r", 1) != 1) _exit(22);
      pollfd pf{release[0], POLLIN, 0};
      poll(&pf, 1, hold_ms);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    ready_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~StoreHolder() { finish(); }
  StoreHolder(const StoreHolder&) = delete;
  StoreHolder& operator=(const StoreHolder&) = delete;

  bool ready() const { return ready_; }
  // True while the child still holds the store (it has not ended).
  bool holding() const {
    int status;
    return pid_ > 0 && !ended_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Releases the store and waits for the child; true when it ended cleanly.
  bool finish() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ <= 0 || ended_) return clean_;
    int status = 0;
    ended_ = true;
    clean_ = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return clean_;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false, ended_ = false, clean_ = false;
};

// Another process that takes its place in the writers' queue of the store
// at `file` as every writer does (under the guard byte it draws the next
// ticket from the turns file's first eight bytes and locks that ticket's
// slot; guard at 2^40, slots after it) and then stops (SIGSTOP) without
// giving it up: the kernel keeps the locks of a stopped process. Killed
// when the object ends. `placed()` is false when it could not take its place.
class StoppedWriter {
 public:
  static constexpr off_t kGuard = off_t(1) << 40;

  explicit StoppedWriter(const std::string& file) {
    int placed[2];
    if (pipe(placed) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(placed[0]);
      const int fd = open((file + "-turns").c_str(), O_RDWR | O_CLOEXEC);
      auto lock = [fd](off_t at, short type) {
        struct flock l {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = at;
        l.l_len = 1;
        return fcntl(fd, F_OFD_SETLKW, &l) == 0;
      };
      uint64_t ticket = 0;
      if (fd < 0 || !lock(kGuard, F_WRLCK)) _exit(2);
      if (pread(fd, &ticket, sizeof ticket, 0) != ssize_t(sizeof ticket)) ticket = 0;
      const uint64_t next = ticket + 1;
      if (pwrite(fd, &next, sizeof next, 0) != ssize_t(sizeof next)) _exit(3);
      if (!lock(kGuard + 1 + off_t(ticket % (1 << 16)), F_WRLCK) || !lock(kGuard, F_UNLCK)) _exit(4);
      if (write(placed[1], "p", 1) != 1) _exit(5);
      raise(SIGSTOP);
      pause();
      _exit(0);
    }
    close(placed[1]);
    char c = 0;
    placed_ = pid_ > 0 && read(placed[0], &c, 1) == 1;
    close(placed[0]);
  }
  ~StoppedWriter() { end(); }
  StoppedWriter(const StoppedWriter&) = delete;
  StoppedWriter& operator=(const StoppedWriter&) = delete;

  bool placed() const { return placed_; }
  // Kills the stopped writer: its place in the queue comes free.
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool placed_ = false;
};

}  // namespace registry_children
