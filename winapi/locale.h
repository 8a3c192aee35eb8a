// Win32 stand-in: the user's number separators.
//
// GetLocaleInfoW answers from the user's locale variables (LC_ALL, then
// LC_NUMERIC, then LANG, as the C library reads them) through newlocale: the
// process's own C library locale is never set or read. A locale that the
// machine does not have counts as "C" (decimal ".", no thousands separator).
// Only the two separators are offered.
//
// Size rule as on the design platform: count is the capacity in units; the
// result is the units written, terminator included; count 0 asks for the
// units needed and writes nothing; too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/base.h"

typedef DWORD LCID;
typedef DWORD LCTYPE;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_SDECIMAL = 14;
constexpr LCTYPE LOCALE_STHOUSAND = 15;

// 0 with ERROR_INVALID_PARAMETER for another locale or information type.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int count);
