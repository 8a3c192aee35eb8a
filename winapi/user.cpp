// Win32 stand-in: user name and desktop setting (see winapi/user.h).
// Tested by tests/winapi/session_support_test.cpp.
#include "winapi/user.h"

#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

// Answers two Win32 queries without a desktop: the effective user's login name, looked up in the
// user database and handed out as UTF-16, and one desktop setting whose answer is constant.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<char> scratch(16384);
  passwd entry{};
  passwd* found = nullptr;
  int e = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found);
  if (e != 0 || !found) {
    // getpwuid_r returns 0 with a null result when the user has no entry, so ENOENT stands in for
    // the missing error code.
    winapi_detail::set_error_from_errno(e ? e : ENOENT);
    return FALSE;
  }
  std::u16string name = utf8_to_utf16(found->pw_name);
  const DWORD needed = DWORD(name.size() + 1);
  // A null buffer is a size query: for "anna" it fails with *size set to 5, terminator included.
  if (*size < needed || !buffer) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *size = needed;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID value, UINT) {
  if (action == SPI_GETACTIVEWINDOWTRACKING && value) {
    *static_cast<BOOL*>(value) = FALSE;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
