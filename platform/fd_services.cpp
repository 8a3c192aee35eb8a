// Platform file services (see fd_services.h). Tested by
// tests/platform/fd_services_test.cpp.
#include "platform/fd_services.h"

#include "core/fd_dirty.h"
#include "winapi/crt_io.h"
#include "winapi/file.h"
#include "winapi/winerror.h"

namespace {
// Turns C-runtime descriptors into OS handles for flushing, type queries and range locks, and
// folds lock failures into small numbers. The bulk flush depends on shared state: fd_dirty_mask
// names the descriptors, but its bits have no effect here until flush_pending is set.
int32_t flush_pending = 0;

HANDLE os_handle(int d) { return reinterpret_cast<HANDLE>(_get_osfhandle(d)); }
}  // namespace

BOOL fd_flush(int d) { return FlushFileBuffers(os_handle(d)); }

void fd_flush_all_set_pending() { flush_pending = 1; }

void fd_flush_all() {
  if (!flush_pending) return;
  flush_pending = 0;
  for (int word = 127; word >= 0; --word) {
    const uint32_t bits = fd_dirty_mask[word];
    // Bit 0 is the highest bit of a word, so 0x40000000 in word 1 means descriptor 1 * 32 + 1 =
    // 33.
    for (int bit = 0; bit < 32; ++bit)
      if (bits & (0x80000000u >> bit)) FlushFileBuffers(os_handle(word * 32 + bit));
    fd_dirty_mask[word] = 0;
  }
}

DWORD fd_file_type(int d) { return GetFileType(os_handle(d)); }

int file_lock_range(int d, int type, uint64_t offset, uint64_t length) {
  const HANDLE h = os_handle(d);
  // The lock calls take 64-bit values as two halves: offset 0x100000005 becomes low 5 and high 1.
  const DWORD off_low = DWORD(offset), off_high = DWORD(offset >> 32);
  const DWORD len_low = DWORD(length), len_high = DWORD(length >> 32);
  OVERLAPPED ov{};
  ov.Offset = off_low;
  ov.OffsetHigh = off_high;
  if (type == 0) {
    if (UnlockFileEx(h, 0, len_low, len_high, &ov)) return 0;
    // The older call takes the whole offset and length: both high words are
    // passed on, so the range unlocked is the one asked for.
    if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED && UnlockFile(h, off_low, off_high, len_low, len_high))
      return 0;
    return 256 + int(GetLastError());
  }
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (type == 2 || type == 4)
    flags |= LOCKFILE_EXCLUSIVE_LOCK;
  else if (type != 1 && type != 3)
    return 278;
  if (LockFileEx(h, flags, 0, len_low, len_high, &ov)) return 0;
  DWORD e = GetLastError();
  if (e == ERROR_LOCK_VIOLATION) return 33;
  if (e == ERROR_CALL_NOT_IMPLEMENTED) {
    if (LockFile(h, off_low, off_high, len_low, len_high)) return 0;
    // The second call has replaced the last error, so it is read again before the shared mapping
    // below.
    e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION) return 33;
  }
  if (e == ERROR_LOCK_FAILED) return 1;
  // The added 256 keeps system codes apart from 1 and 33: error 6 is returned as 262.
  return 256 + int(e);
}

DWORD last_error() { return GetLastError(); }
void set_last_error(DWORD error) { SetLastError(error); }
