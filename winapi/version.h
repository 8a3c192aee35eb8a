// Win32 stand-in: the operating-system version record.
//
// GetVersionExW gives one fixed record: NT platform (id 2), version 6.2,
// build 9200, empty service-pack text. It is what the design platform's call
// reports to a program without a compatibility manifest, so code that tests
// the version takes its NT branch.
//
// Tested by tests/winapi/misc_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW has the Win32 size");
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

// Needs dwOSVersionInfoSize 276 (or 284, the extended record's size, of which
// only the common part is filled); otherwise FALSE with
// ERROR_INSUFFICIENT_BUFFER and the record unchanged.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
