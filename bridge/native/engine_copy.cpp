// The private copy of the interpreter engine that the engine loader
// (managed/ToKelvro.cs) loads for isolation 1 and 2, reached through
// DllImport: netgate_LoadEngineCopy.
//
// The copy's name is predictable and its folder (beside the assembly) may be
// one that other users can write to, so nothing found under that name is
// trusted: a link is never followed, and an existing copy is loaded only
// when it is the caller's own regular file with no other name and the
// engine's bytes (the copy a run of the caller made and left). A stale copy
// of the caller's own (other bytes) is replaced; anything else (a link,
// another user's file, a FIFO) is refused with ERROR_ACCESS_DENIED and left
// as it is.
//
// A new copy is written under a random name beside it, created exclusively
// and owner-only, and then linked to the copy's name, which never replaces
// anything: a name another user took meanwhile makes the link fail, and what
// the name then holds is examined like any existing copy. A copy this call
// made is removed once the library is loaded (the mapping keeps it), as the
// design's delete-on-close asks; a copy it reused is left.
//
// What remains open: in a folder where another user may rename the caller's
// own files (writable by them and without the sticky bit), no name there can
// be relied on between a check and the load.
//
// Tested by tests/bridge/managed/EngineLoaderTest.cs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "winapi/module.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Closes a descriptor on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

DWORD error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads exactly `n` bytes at `offset` (a short file reads short): false on an
// error.
bool read_at(int fd, char* buffer, size_t n, off_t offset, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = pread(fd, buffer + *got, n - *got, offset + off_t(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

bool same_bytes(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  static thread_local char x[1 << 16], y[1 << 16];
  for (off_t at = 0;;) {
    size_t nx = 0, ny = 0;
    if (!read_at(a, x, sizeof x, at, &nx) || !read_at(b, y, sizeof y, at, &ny) || nx != ny) return false;
    if (nx == 0) return true;
    for (size_t i = 0; i < nx; ++i)
      if (x[i] != y[i]) return false;
    at += off_t(nx);
  }
}

bool copy_bytes(int from, int to) {
  static thread_local char buffer[1 << 16];
  for (off_t at = 0;;) {
    size_t n = 0;
    if (!read_at(from, buffer, sizeof buffer, at, &n)) return false;
    if (n == 0) return true;
    for (size_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += size_t(w);
    }
    at += off_t(n);
  }
}

enum class Found { nothing, usable, stale, refused };

// What the copy's name holds now; `seen` receives the status of a file.
Found examine(const std::string& copy, int engine, struct stat* seen) {
  Descriptor d;
  d.fd = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (d.fd < 0) return errno == ENOENT ? Found::nothing : Found::refused;  // ELOOP: a link
  if (fstat(d.fd, seen) != 0 || !S_ISREG(seen->st_mode) || seen->st_uid != geteuid() || seen->st_nlink != 1)
    return Found::refused;
  return same_bytes(d.fd, engine) ? Found::usable : Found::stale;
}

// Removes `path` while it still names the file `seen`.
void remove_if_same(const std::string& path, const struct stat& seen) {
  struct stat now {};
  if (lstat(path.c_str(), &now) == 0 && same_file(now, seen)) unlink(path.c_str());
}

// Writes a new copy of `engine` under a random name beside `copy` and links
// it to `copy`'s name (never replacing). `made` receives the new file's
// status. False with errno when nothing could be offered under the name
// (EEXIST: the name was taken meanwhile).
bool offer_copy(const std::string& copy, int engine, struct stat* made) {
  std::string temporary = copy + ".XXXXXX";
  Descriptor t;
  t.fd = mkostemp(temporary.data(), O_CLOEXEC);  // exclusive, owner-only
  if (t.fd < 0) return false;
  struct stat source {};
  bool ok = copy_bytes(engine, t.fd) && fstat(engine, &source) == 0 && fchmod(t.fd, source.st_mode & 0755) == 0 &&
            fstat(t.fd, made) == 0 && link(temporary.c_str(), copy.c_str()) == 0;
  const int e = errno;
  remove_if_same(temporary, *made);
  errno = e;
  return ok;
}

}  // namespace

// Loads the private copy `copy` of the engine file `engine`: the handle, or
// null with the last error set (ERROR_ACCESS_DENIED for a name that holds
// something not to be trusted, the loader's error for a library that does
// not load).
NETGATE_EXPORT void* netgate_LoadEngineCopy(const char16_t* engine_path, const char16_t* copy_path) {
  std::string engine_name, copy;
  if (engine_path == nullptr || copy_path == nullptr || !utf16_to_utf8_exact(engine_path, engine_name) ||
      !utf16_to_utf8_exact(copy_path, copy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Descriptor engine;
  engine.fd = open(engine_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat engine_status {};
  if (engine.fd < 0 || fstat(engine.fd, &engine_status) != 0 || !S_ISREG(engine_status.st_mode)) {
    SetLastError(engine.fd < 0 ? error_of(errno) : DWORD(ERROR_ACCESS_DENIED));
    return nullptr;
  }
  struct stat made {};
  bool offered = false;
  // A few rounds: each one either ends or saw the name change under it.
  for (int round = 0; round < 8; ++round) {
    struct stat seen {};
    switch (examine(copy, engine.fd, &seen)) {
      case Found::usable: {
        HMODULE library = LoadLibraryW(copy_path);
        if (offered && same_file(seen, made)) {
          const DWORD error = GetLastError();
          remove_if_same(copy, made);
          SetLastError(error);
        }
        return library;
      }
      case Found::refused: SetLastError(ERROR_ACCESS_DENIED); return nullptr;
      case Found::stale: remove_if_same(copy, seen); break;
      case Found::nothing: break;
    }
    if (offer_copy(copy, engine.fd, &made)) {
      offered = true;
    } else if (errno != EEXIST) {
      SetLastError(error_of(errno));
      return nullptr;
    }
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}
