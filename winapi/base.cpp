// Win32 stand-in: the per-thread last error and CloseHandle.
//
// A handle is either a slot of the process module's handle table (process
// and thread handles) or a file descriptor number (file mappings). Tested by
// tests/winapi/memory_test.cpp and tests/winapi/process_test.cpp.
#include "winapi/base.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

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
  if (winapi_detail::close_delete_on_close(handle)) return TRUE;
  intptr_t v = reinterpret_cast<intptr_t>(handle);
  if (v <= 0 || v > INT_MAX) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // EINTR on close still releases the descriptor on Linux: never retry.
  if (close(static_cast<int>(v)) != 0 && errno == EBADF) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
