// File-system wrappers (see gfile.h).
//
// Divisions: (1) path conversion; (2) the plain wrappers; (3) the opens with
// their descriptor limit.
//
// Tested by tests/strings/gfile_test.cpp.
#include "strings/gfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd_dirty.h"
#include "strings/utf.h"
#include "winapi/file.h"

// ---- (1) path conversion ----

namespace {

// A 32-bit path converted for the C runtime.
struct WidePath {
  // The largest limit passed to convert is 521, so a converted path never fills all 528 units.
  // amktemp lets the C runtime edit this array in place.
  char16_t units[GFILE_PATH_BUFFER];
  const char16_t* c_str() const { return units; }
};

// Converts `path` with its terminator into out, using at most `limit` units.
// False with errno set (nothing converted is used) when the path cannot pass
// whole: EILSEQ for a character beyond UTF-16, ENAMETOOLONG when too long.
bool convert(WidePath& out, const char32_t* path, size_t limit) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  // Starts at 1 for the terminator. Two plain characters and one above 0xFFFF need 1 + 1 + 1 + 2 =
  // 5 units. Measuring the whole path before converting means an oversized path is refused, never
  // cut short to name a different file.
  size_t count = 0, units = 1;
  for (; path[count]; ++count) {
    if (path[count] > 0x10FFFF) {
      errno = EILSEQ;
      return false;
    }
    units += path[count] > 0xFFFF ? 2 : 1;
  }
  if (units > limit) {
    errno = ENAMETOOLONG;
    return false;
  }
  // count + 1 takes the terminator along, so out.units ends in a zero.
  widen_to_utf16(out.units, limit, path, count + 1, 9, 1);
  return true;
}

}  // namespace

// ---- (2) plain wrappers ----

int gaccess(const char16_t* path, int mode) { return _waccess(path, mode); }

int aaccess(const char32_t* path, int mode) {
  WidePath p;
  return convert(p, path, GFILE_PATH_UNITS) ? _waccess(p.c_str(), mode) : -1;
}

FILE* gfopen(const char16_t* path, const char16_t* mode) {
  char16_t copy[GFILE_FOPEN_UNITS];
  size_t n = 0;
  while (path && path[n]) ++n;
  // A null path skips the loop above and gives EINVAL. The longest path accepted has 519 units,
  // which with its terminator fills copy exactly.
  if (!path || n + 1 > GFILE_FOPEN_UNITS) {
    errno = path ? ENAMETOOLONG : EINVAL;
    return nullptr;
  }
  memcpy(copy, path, (n + 1) * sizeof(char16_t));
  return _wfopen(copy, mode);
}

FILE* afopen(const char32_t* path, const char16_t* mode) {
  WidePath p;
  return convert(p, path, GFILE_FOPEN_UNITS) ? _wfopen(p.c_str(), mode) : nullptr;
}

int grename(const char16_t* from, const char16_t* to) { return _wrename(from, to); }

int arename(const char32_t* from, const char32_t* to) {
  WidePath f, t;
  // Both names are converted before the rename, so a refused second name leaves the file system
  // untouched. If the first is refused, the second is not tried and errno belongs to the first.
  return convert(f, from, GFILE_PATH_UNITS) && convert(t, to, GFILE_PATH_UNITS) ? _wrename(f.c_str(), t.c_str())
                                                                                   : -1;
}

int gremove(const char16_t* path) { return _wremove(path); }
int gunlink(const char16_t* path) { return _wunlink(path); }

int aunlink(const char32_t* path) {
  WidePath p;
  return convert(p, path, GFILE_PATH_UNITS) ? _wunlink(p.c_str()) : -1;
}

char16_t* gmktemp(char16_t* tmpl) { return _wmktemp(tmpl); }

char32_t* amktemp(char32_t* tmpl) {
  WidePath p;
  if (!convert(p, tmpl, GFILE_PATH_UNITS)) return tmpl;
  // Works directly on p.units; the caller's template changes only after this has succeeded.
  const char16_t* made = _wmktemp(p.units);
  if (made) {
    size_t len = 0;
    while (tmpl[len]) ++len;
    // The capacity is the template's own length plus terminator, so the write back stays within
    // the caller's string.
    utf16_to_utf32(tmpl, len + 1, made);
  }
  return tmpl;
}

char16_t* gfullpath(char16_t* out, const char16_t* path, size_t maxlen) { return _wfullpath(out, path, maxlen); }

char32_t* afullpath(char32_t* out, const char32_t* path, size_t maxlen) {
  WidePath p;
  if (!convert(p, path, GFILE_PATH_UNITS)) return nullptr;
  char16_t full[GFILE_PATH_BUFFER];
  // The limit counts UTF-16 units. A surrogate pair becomes one 32-bit character, so a result that
  // fits maxlen units also fits maxlen elements of out.
  if (!_wfullpath(full, p.c_str(), maxlen < 520 ? maxlen : 520)) return nullptr;
  utf16_to_utf32(out, 520, full);
  return out;
}

void gsplitpath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname, char16_t* ext) {
  _wsplitpath(path, drive, dir, fname, ext);
}

int gstat(const char16_t* path, crt_stat64* record) { return _wstat64(path, record); }

int astat(const char32_t* path, crt_stat64* record) {
  WidePath p;
  return convert(p, path, GFILE_PATH_UNITS) ? _wstat64(p.c_str(), record) : -1;
}

int gfstat(int d, crt_stat64i32* record) { return _fstat(d, record); }
int gchdir(const char16_t* path) { return _wchdir(path); }
char16_t* ggetcwd(char16_t* buffer, int maxlen) { return _wgetcwd(buffer, maxlen); }

char32_t* agetcwd(char32_t* buffer, int maxlen) {
  char16_t cwd[GFILE_PATH_BUFFER];
  // The stack buffer holds 528 units: a larger maxlen must not promise more.
  const int capacity = maxlen < int(GFILE_PATH_BUFFER) ? maxlen : int(GFILE_PATH_BUFFER);
  if (!_wgetcwd(cwd, capacity)) {
    // With maxlen 0 or below, buffer has no room even for a terminator and is left alone.
    if (maxlen > 0) buffer[0] = 0;
    return buffer;
  }
  utf16_to_utf32(buffer, uint64_t(maxlen), cwd);
  return buffer;
}

// ---- (3) opens ----

namespace {

// True while `path` still names the file open on fd.
bool path_names(const char16_t* path, int fd) {
  // Asks for no read or write access and shares everything, so the probe does not conflict with
  // the descriptor already open; OPEN_EXISTING keeps it from creating a file.
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  // Volume serial number and file index together identify a file, whatever name it was opened by.
  // Only h is closed here; fd stays open for the caller.
  const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(winapi_file_handle(fd), &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                    a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(h);
  return same;
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The opens' shared rule. `open(flags, with_mode)` calls the C runtime,
// passing the mode only when asked.
template <class Open>
int open_limited(const char16_t* path, int flags, Open open) {
  const int deferred = flags & ~_O_TRUNC;  // truncate only an accepted descriptor
  bool created = false;
  int fd;
  if ((flags & _O_CREAT) && !(flags & _O_EXCL)) {
    // Create exclusively first, so that "created" means this call made it.
    for (int attempt = 0;; ++attempt) {
      fd = open(deferred | _O_EXCL, true);
      if (fd >= 0) {
        created = true;
        break;
      }
      // Only EEXIST leads on to opening the existing file; any other error is final and its errno
      // reaches the caller.
      if (errno != EEXIST) return -1;
      fd = open(deferred & ~_O_CREAT, false);
      // ENOENT here means the file vanished between the two opens. Attempts run from 0 to 16, so
      // after 17 rounds the call gives up with ENOENT.
      if (fd >= 0 || errno != ENOENT || attempt == 16) break;  // removed meanwhile: create again
    }
  } else {
    fd = open(deferred, (flags & _O_CREAT) != 0);
    // When _O_CREAT is set on this branch, _O_EXCL is too, so success proves that this call made
    // the file.
    created = fd >= 0 && (flags & _O_CREAT);
  }
  if (fd < 0) return -1;
  // 256 is still accepted; 257 is the first value refused.
  if (fd > 256) {
    // Must run before fd_close, since path_names needs the open descriptor. The check spares a
    // different file that has taken over the name since.
    if (created && path_names(path, fd)) _wunlink(path);
    fd_close(fd);
    // Set last, because the unlink and close before it may change errno.
    errno = EMFILE;
    return -1;
  }
  // Descriptors that are not regular files, such as pipes and devices, skip the truncation and are
  // returned as they are.
  if ((flags & _O_TRUNC) && is_regular(fd) && ftruncate(fd, 0) != 0) {
    // Keeps the truncation's error from being overwritten by fd_close.
    const int e = errno;
    fd_close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int gopen_mode(const char16_t* path, int flags, int mode) {
  // Capturing by reference is enough, as open_limited calls the lambda only before it returns.
  return open_limited(path, flags, [&](int f, bool with_mode) {
    return with_mode ? _wopen(path, f, mode) : _wopen(path, f);
  });
}

int gsopen_mode(const char16_t* path, int flags, int share, int mode) {
  return open_limited(path, flags, [&](int f, bool with_mode) {
    return with_mode ? _wsopen(path, f, share, mode) : _wsopen(path, f, share);
  });
}

}  // namespace

int gopen(const char16_t* path, int flags, ...) {
  int mode = 0;
  // Reading an argument the caller did not pass is undefined behaviour, so without _O_CREAT the
  // list is not touched and mode stays 0.
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  return gopen_mode(path, flags, mode);
}

int aopen(const char32_t* path, int flags, ...) {
  int mode = 0;
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  WidePath p;
  // A refused path gives -1 before any open is tried, so nothing is created or truncated.
  return convert(p, path, GFILE_PATH_UNITS) ? gopen_mode(p.c_str(), flags, mode) : -1;
}

int gsopen(const char16_t* path, int flags, int share, ...) {
  int mode = 0;
  if (flags & _O_CREAT) {
    va_list ap;
    va_start(ap, share);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  return gsopen_mode(path, flags, share, mode);
}

int asopen(const char32_t* path, int flags, int share, ...) {
  int mode = 0;
  if (flags & _O_CREAT) {
    va_list ap;
    // va_start must name the last fixed parameter, which is share here and flags in aopen.
    va_start(ap, share);
    mode = va_arg(ap, int);
    va_end(ap);
  }
  WidePath p;
  return convert(p, path, GFILE_PATH_UNITS) ? gsopen_mode(p.c_str(), flags, share, mode) : -1;
}
