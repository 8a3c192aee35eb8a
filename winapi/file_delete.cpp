// Win32 stand-in: DeleteFileW over unlink (see winapi/file_delete.h).
#include "winapi/file_delete.h"

#include <cerrno>
#include <unistd.h>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !path[0]) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (unlink(utf16_to_utf8(path).c_str()) == 0) return TRUE;
  switch (errno) {
    case ENOENT: {
      // The file itself, or a directory on its way?
      std::string p = utf16_to_utf8(path);
      size_t cut = p.find_last_of('/');
      bool dir_there = cut == std::string::npos || cut == 0 || access(p.substr(0, cut).c_str(), F_OK) == 0;
      SetLastError(dir_there ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      break;
    }
    case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
    case EISDIR:
    case EPERM:
    case EACCES: SetLastError(ERROR_ACCESS_DENIED); break;
    default: winapi_detail::set_error_from_errno(errno);
  }
  return FALSE;
}
