// Win32 stand-in: the per-thread last error and CloseHandle.
//
// A handle is either a slot of the process module's handle table (process
// and thread handles), a semaphore, a tagged file handle or a file descriptor
// number (file mappings); the last two close their descriptor, and a file
// opened with FILE_FLAG_DELETE_ON_CLOSE goes with it. Tested by
// tests/winapi/memory_test.cpp and tests/winapi/process_test.cpp.
#include "winapi/base.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "winapi/file.h"
#include "winapi/internal.h"
#include "winapi/files.h"
#include "winapi/synch.h"
#include "winapi/winerror.h"

namespace {
thread_local DWORD last_error = 0;
}

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (winapi_detail::close_table_handle(handle)) return TRUE;
  if (winapi_detail::close_semaphore_handle(handle)) return TRUE;
  const int fd = winapi_handle_descriptor(handle);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  winapi_forget_descriptor(fd);
  winapi_detail::delete_if_marked(fd);
  // EINTR on close still releases the descriptor on Linux: never retry.
  if (close(fd) != 0 && errno == EBADF) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
