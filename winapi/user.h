// Win32 stand-in: the user's name and the one desktop setting the code reads.
//
// GetUserNameW gives the login name of the process's effective user (from the
// user database). Size rule: *size is the capacity in units on entry; on
// success it becomes the units written, terminator included; when the
// capacity is too small the call fails with ERROR_INSUFFICIENT_BUFFER and
// *size becomes the units needed.
//
// SystemParametersInfoW answers SPI_GETACTIVEWINDOWTRACKING (focus follows
// the mouse) with FALSE: there is no desktop. Other actions fail with
// ERROR_INVALID_PARAMETER.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr UINT SPI_GETACTIVEWINDOWTRACKING = 0x1000;

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID value, UINT update);
