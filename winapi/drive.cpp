// Win32 stand-in: current directory and drive types (see drive.h).
// Tested by tests/winapi/file_test.cpp.
#include "winapi/drive.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

namespace {

// Zero means that no type is forced. GetDriveTypeW still calls statfs first, so a missing path is
// reported as such even while a type is forced.
long forced_fs_type = 0;

// The letter test comes first, so for an empty string p[1], beyond the terminator, is not read.
bool is_drive_spec(LPCWSTR p) {
  const char16_t c = p[0];
  return ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) && p[1] == u':';
}

bool is_network_fs(long type) {
  // The unsigned cast lets the numbers with the top bit set, such as 0xFF534D42, match even where
  // long has 32 bits and the value would be negative.
  switch (static_cast<unsigned long>(type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  std::vector<char> b(256);
  while (!getcwd(b.data(), b.size())) {
    if (errno != ERANGE) {
      winapi_detail::set_error_from_errno(errno);
      return 0;
    }
    b.resize(b.size() * 2);
  }
  const std::u16string cwd = utf8_to_utf16(b.data());
  // For "/tmp", a size of 5 copies the text and returns 4; a size of 4 returns 5. A result of size
  // or more therefore tells the caller to retry with a larger buffer.
  if (!buffer || cwd.size() + 1 > size) return DWORD(cwd.size() + 1);
  memcpy(buffer, cwd.c_str(), (cwd.size() + 1) * sizeof(char16_t));
  return DWORD(cwd.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (is_drive_spec(path) && path[2] == 0) return TRUE;  // one tree: the drive's directory is this one
  std::string p;
  // Both the conversion and chdir leave their reason in errno, so one error path serves them.
  if (!winapi_detail::path_to_utf8(path, p) || chdir(p.c_str()) != 0) {
    winapi_detail::set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

UINT GetDriveTypeW(LPCWSTR root) {
  std::string p = ".";
  if (root) {
    // root[3] is read just after root[2] proved to be a separator, which keeps the test inside the
    // string. Longer texts such as "X:/dir" are converted as ordinary paths.
    if (is_drive_spec(root) && (root[2] == 0 || ((root[2] == u'/' || root[2] == u'\\') && root[3] == 0)))
      p = "/";
    else if (!winapi_detail::path_to_utf8(root, p))
      return DRIVE_NO_ROOT_DIR;
  }
  struct statfs sf;
  if (statfs(p.c_str(), &sf) != 0) return DRIVE_NO_ROOT_DIR;
  const long type = forced_fs_type ? forced_fs_type : long(sf.f_type);
  return is_network_fs(type) ? DRIVE_REMOTE : DRIVE_FIXED;
}

void winapi_force_fs_type(long fs_type) { forced_fs_type = fs_type; }
