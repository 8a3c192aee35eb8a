// Platform file services over C-runtime descriptors: flushing, file types,
// byte-range locks with numeric result codes, and the thread's last error.
//
// The OS handle of a descriptor is looked up (`_get_osfhandle`) on every
// call. Locks never wait; they bind other lockers only (no mandatory locks
// on Linux), and two descriptors opened separately conflict even within one
// process.
//
// Result codes of `file_lock_range`:
//   0            done
//   1            the lock could not be taken (ERROR_LOCK_FAILED)
//   33           the range is locked by another handle, or overlaps this
//                handle's exclusive range (ERROR_LOCK_VIOLATION)
//   278          a lock type other than 0 to 4 (nothing touched)
//   256 + code   any other system error (158: an unlock of a range not held
//                exactly; 6: a descriptor that is not open)
//
// Tested by tests/platform/fd_services_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/base.h"

// FlushFileBuffers of d's OS handle: non-zero on success.
BOOL fd_flush(int d);
// While the pending flag is set: clears it, flushes every descriptor marked
// in fd_dirty_mask (from the last word to the first, increasing descriptors
// within a word) and clears the mask. Otherwise nothing.
void fd_flush_all();
// Sets the pending flag. Nothing in the system sets it; tests do.
void fd_flush_all_set_pending();
// GetFileType of d's OS handle (FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE
// when d is not open).
DWORD fd_file_type(int d);

// Lock types: 0 unlock; 1, 3 shared; 2, 4 exclusive.
int file_lock_range(int d, int type, uint64_t offset, uint64_t length);

DWORD last_error();
void set_last_error(DWORD error);
