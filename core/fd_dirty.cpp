// The dirty mask and fd_close (see fd_dirty.h). Tested by
// tests/ap/fd_layer_test.cpp.
#include "core/fd_dirty.h"

#include <cerrno>

#include "winapi/crt_io.h"

uint32_t fd_dirty_mask[128];

void fd_mark_dirty(int d) {
  if (d < 0 || d > 4095) return;
  fd_dirty_mask[d / 32] |= 0x80000000u >> (d % 32);
}

int fd_close(int d) {
  if (d < 0) {
    errno = EBADF;
    return -1;
  }
  if (d < 4096) fd_dirty_mask[d / 32] &= ~(0x80000000u >> (d % 32));
  return _close(d);
}
