// Descriptor kinds and terminal tests. See fd_tty.h.
#include "platform/fd_tty.h"

#include <cstdint>

#include "platform/fd_services.h"
#include "winapi/crt_io.h"
#include "winapi/file.h"

// Sorts descriptors by the type that fd_file_type reports, and answers the terminal tests from
// that type, the runtime's _isatty and a forced flag for descriptors 0 to 2.
int fd_kind(int d) {
  switch (fd_file_type(d)) {
    case FILE_TYPE_DISK: return 0;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_UNKNOWN: return 3;
    case FILE_TYPE_PIPE: return 15;
    default: return -1;
  }
}

int fd_is_disk(int d) { return fd_kind(d) == 0 ? 1 : 0; }

int fd_is_open(int d) {
  const intptr_t h = _get_osfhandle(d);
  return h != -1 && h != -2 ? 1 : 0;
}

namespace {
uint8_t forced_tty[3];

bool forced(int d) { return d >= 0 && d <= 2 && forced_tty[d]; }
}  // namespace

void fd_force_tty(int d) {
  if (d >= 0 && d <= 2) forced_tty[d] = 1;
}

int fd_is_tty(int d) {
  if (d < 0 || d > 2) return _isatty(d) ? 1 : 0;
  if (forced(d) || _isatty(d)) return 1;
  const DWORD type = fd_file_type(d);
  return type == FILE_TYPE_UNKNOWN || type == FILE_TYPE_CHAR ? 1 : 0;
}

const char* fd_tty_name(int d) {
  const DWORD type = fd_file_type(d);
  // The type is tested before the flag, so a forced descriptor that is a disk file or a pipe
  // passes fd_is_tty but gets no name here.
  if (type != FILE_TYPE_UNKNOWN && type != FILE_TYPE_CHAR) return nullptr;
  return forced(d) || _isatty(d) ? "/dev/console" : nullptr;
}
