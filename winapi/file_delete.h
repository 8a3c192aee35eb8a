// Win32 stand-in: DeleteFileW. Removes one file (never a directory: that
// fails with ERROR_ACCESS_DENIED, as on the design platform); a missing file
// fails with ERROR_FILE_NOT_FOUND, a missing directory on the way with
// ERROR_PATH_NOT_FOUND. The UTF-16 path is converted to UTF-8.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/base.h"

BOOL DeleteFileW(LPCWSTR path);
