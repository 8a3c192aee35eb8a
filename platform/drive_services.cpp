// Drive queries (see drive_services.h). Tested by
// tests/platform/fd_services_test.cpp.
#include "platform/drive_services.h"

#include <string>

#include "strings/tkernels.h"
#include "winapi/drive.h"

namespace {
constexpr DWORD kDirUnits = 260;
}

BOOL drive_current_dir(char32_t* out, char16_t letter) {
  char16_t saved[kDirUnits], current[kDirUnits];
  out[0] = 0;
  // A result of kDirUnits or more means the directory did not fit: the
  // buffer was not filled and must not be copied or restored from.
  const DWORD n = GetCurrentDirectoryW(kDirUnits, saved);
  if (n == 0 || n >= kDirUnits) return FALSE;
  const char16_t spec[3] = {letter, u':', 0};
  SetCurrentDirectoryW(spec);
  const DWORD m = GetCurrentDirectoryW(kDirUnits, current);
  if (m != 0 && m < kDirUnits) tstrcpy(out, 9, current, 8);
  return SetCurrentDirectoryW(saved);
}

void current_drive_spec(char32_t* out) {
  out[0] = out[1] = out[2] = 0;
  // Only the first unit is wanted, so a directory of any length is read.
  std::u16string dir(GetCurrentDirectoryW(0, nullptr), u'\0');
  const DWORD n = dir.empty() ? 0 : GetCurrentDirectoryW(DWORD(dir.size()), dir.data());
  if (n == 0 || n >= dir.size()) return;
  out[0] = char32_t(dir[0]) + 64;
  out[1] = U':';
}

int is_remote_drive(int n) {
  char16_t root[4] = {u' ', u':', u'/', 0};
  root[0] = char16_t(n + 64);
  return GetDriveTypeW(n == 0 ? nullptr : root) == DRIVE_REMOTE ? 1 : 0;
}
