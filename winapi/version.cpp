// Win32 stand-in: the fixed operating-system version record (see
// winapi/version.h). Tested by tests/winapi/misc_test.cpp.
#include "winapi/version.h"

#include "winapi/winerror.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  constexpr DWORD kExtendedSize = 284;  // the extended record: same start, more fields
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != kExtendedSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 2;
  info->dwBuildNumber = 9200;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  for (WCHAR& c : info->szCSDVersion) c = 0;
  return TRUE;
}
