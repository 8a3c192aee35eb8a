// C-runtime stand-in: OS handles of descriptors, translation modes, terminal
// test, close and the opens (see crt_io.h).
//
// Tested by tests/winapi/crt_test.cpp.
#include "winapi/crt_io.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "winapi/file.h"
#include "winapi/internal.h"

namespace {

// Guards binary_fds. The lock covers just the map access, so the open test that _setmode and
// _open_osfhandle make beforehand runs without it.
std::mutex mode_mu;
std::unordered_map<int, int> binary_fds;  // descriptors in _O_BINARY mode; the rest are text

// F_GETFD reads the descriptor flags alone, which makes it a probe without side effects; it fails
// for a number that names no open descriptor.
bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

// Without _O_BINARY an old entry is erased, not left alone, because the kernel reuses descriptor
// numbers and a new text file must not inherit the mode of an earlier binary one.
void set_mode(int fd, int flags) {
  std::lock_guard<std::mutex> g(mode_mu);
  if (flags & _O_BINARY)
    binary_fds[fd] = 1;
  else
    binary_fds.erase(fd);
}

int open_utf8(const char* path, int flags, int pmode) {
  // The process umask still applies to a created file: with _S_IWRITE and umask 022, 0666 becomes
  // 0644. Without _O_CREAT the mode has no effect.
  const int fd = open(path, crt_linux_open_flags(flags), (pmode & _S_IWRITE) ? 0666 : 0444);
  if (fd >= 0) set_mode(fd, flags);
  return fd;
}

int open_utf16(const char16_t* path, int flags, int pmode) {
  std::string p;
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  if (!winapi_detail::path_to_utf8(path, p)) return -1;
  return open_utf8(p.c_str(), flags, pmode);
}

}  // namespace

int crt_linux_open_flags(int flags) {
  int f = 0;
  // The low two bits are one access value, not separate flags, so they are compared as a whole;
  // the value 3 falls to the default and opens for reading.
  switch (flags & 3) {
    case _O_WRONLY: f = O_WRONLY; break;
    case _O_RDWR: f = O_RDWR; break;
    default: f = O_RDONLY; break;
  }
  if (flags & _O_APPEND) f |= O_APPEND;
  if (flags & _O_CREAT) f |= O_CREAT;
  if (flags & _O_TRUNC) f |= O_TRUNC;
  if (flags & _O_EXCL) f |= O_EXCL;
  if (flags & _O_NOINHERIT) f |= O_CLOEXEC;
  return f;
}

intptr_t _get_osfhandle(int fd) {
  if (!is_open(fd)) {
    errno = EBADF;
    return -1;
  }
  return reinterpret_cast<intptr_t>(winapi_file_handle(fd));
}

int _open_osfhandle(intptr_t handle, int flags) {
  const int fd = winapi_handle_descriptor(reinterpret_cast<HANDLE>(handle));
  if (!is_open(fd)) {
    errno = EBADF;
    return -1;
  }
  set_mode(fd, flags);
  return fd;
}

int _setmode(int fd, int mode) {
  if (!is_open(fd)) {
    errno = EBADF;
    return -1;
  }
  if (mode != _O_TEXT && mode != _O_BINARY) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> g(mode_mu);
  // The old mode is read and replaced under one lock, so two threads switching the same descriptor
  // each get the mode they really replaced.
  const int previous = binary_fds.count(fd) ? _O_BINARY : _O_TEXT;
  if (mode == _O_BINARY)
    binary_fds[fd] = 1;
  else
    binary_fds.erase(fd);
  return previous;
}

int _isatty(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    errno = EBADF;
    return 0;
  }
  return S_ISCHR(st.st_mode) ? 1 : 0;
}

int _close(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  {
    // Mode and lock records go before close: once the number is free, another thread's open may
    // receive it, and a later erase would drop the new file's mode.
    std::lock_guard<std::mutex> g(mode_mu);
    binary_fds.erase(fd);
  }
  winapi_forget_descriptor(fd);
  // EINTR on close still releases the descriptor on Linux: never retry.
  if (close(fd) != 0 && errno != EINTR) return -1;
  return 0;
}

int _open(const char* path, int flags, ...) {
  int pmode = 0;
  // The caller passes the extra argument just with _O_CREAT; fetching it otherwise would be
  // undefined behaviour.
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    pmode = va_arg(ap, int);
    va_end(ap);
  }
  return open_utf8(path, flags, pmode);
}

int _wopen(const char16_t* path, int flags, ...) {
  int pmode = 0;
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    pmode = va_arg(ap, int);
    va_end(ap);
  }
  return open_utf16(path, flags, pmode);
}

int _wsopen(const char16_t* path, int flags, int share, ...) {
  int pmode = 0;
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, share);
    pmode = va_arg(ap, int);
    va_end(ap);
  }
  if (share != _SH_DENYRW && share != _SH_DENYWR && share != _SH_DENYRD && share != _SH_DENYNO) {
    errno = EINVAL;
    return -1;
  }
  return open_utf16(path, flags, pmode);
}
