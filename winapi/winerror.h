// Win32 stand-in: the system error numbers that the layer sets with
// SetLastError, with their Win32 values.
//
// Tested by the tests of each area (tests/winapi/).
#pragma once

#include "winapi/base.h"

// The registry header carries the codes its calls return; take them from
// there when it is present so that both headers can be included together.
#if __has_include("winapi/registry.h")
#include "winapi/registry.h"
#else
enum : LONG {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BAD_PATHNAME = 161,
  ERROR_MORE_DATA = 234,
  ERROR_REGISTRY_IO_FAILED = 1016,
  ERROR_KEY_DELETED = 1018,
};
#endif

enum : LONG {
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_BAD_FORMAT = 11,
  ERROR_OUTOFMEMORY = 14,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BROKEN_PIPE = 109,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_PROCESS_ABORTED = 1067,
  ERROR_INVALID_WINDOW_HANDLE = 1400,
  ERROR_CANNOT_FIND_WND_CLASS = 1407,
  ERROR_CLASS_ALREADY_EXISTS = 1410,
  ERROR_CLASS_DOES_NOT_EXIST = 1411,
  ERROR_CLASS_HAS_WINDOWS = 1412,
  ERROR_INVALID_THREAD_ID = 1444,
  ERROR_NOT_ENOUGH_QUOTA = 1816,
  ERROR_TIMEOUT = 1460,
  ERROR_NOT_GUI_PROCESS = 1471,
};
