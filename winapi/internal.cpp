// Shared internals of the Win32 stand-in layer: paths for Linux, error
// mapping, time helpers. Tested through the public calls (tests/winapi/).
#include "winapi/internal.h"

#include <cerrno>
#include <climits>
#include <time.h>

#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

namespace winapi_detail {

// `s` must be non-null and terminated, since the scan has no other bound.
size_t u16len(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The mapping is many-to-one, so the errno cannot be recovered from the result. Values without a
// case fall to ERROR_INVALID_PARAMETER, and 0 gives ERROR_SUCCESS.
DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case ESRCH: return ERROR_INVALID_PARAMETER;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ECONNREFUSED: return ERROR_INVALID_WINDOW_HANDLE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_INVALID_PARAMETER;
  }
}

void set_error_from_errno(int e) { SetLastError(error_from_errno(e)); }

bool path_to_utf8(const char16_t* path, std::string& out) {
  if (utf16_to_utf8_exact(std::u16string_view(path, u16len(path)), out)) return true;
  // Setting errno lets a caller treat this like a failed system call: error_from_errno turns it
  // into ERROR_NO_UNICODE_TRANSLATION.
  errno = EILSEQ;
  return false;
}

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The division rounds down, so 1,999,999 ns is 1 ms.
uint64_t monotonic_ms() { return monotonic_ns() / 1000000u; }

int remaining_ms(uint64_t start_ms, DWORD timeout) {
  // This must precede the arithmetic, which would take INFINITE for a long finite timeout.
  if (timeout == INFINITE) return -1;
  uint64_t now = monotonic_ms();
  // `start_ms` must come from monotonic_ms. The sum is 64-bit, so a large timeout does not wrap. A
  // start of 1000 with timeout 500 leaves 300 at 1200 and 0 from 1500 on.
  uint64_t end = start_ms + timeout;
  if (now >= end) return 0;
  uint64_t left = end - now;
  // A DWORD timeout can exceed INT_MAX, and a plain cast could turn it negative, which poll()
  // takes as no limit.
  return left > uint64_t(INT_MAX) ? INT_MAX : int(left);
}

}  // namespace winapi_detail
