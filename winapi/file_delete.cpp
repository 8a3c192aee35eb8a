// Win32 stand-in: DeleteFileW over unlink (see winapi/file_delete.h).
#include "winapi/file_delete.h"

#include <cerrno>
#include <unistd.h>

#include "winapi/internal.h"
#include "winapi/winerror.h"

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !path[0]) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // A name with a lone surrogate has no UTF-8 form; it is refused, never
  // replaced (the replacement would name, and delete, another file).
  std::string p;
  if (!winapi_detail::path_to_utf8(path, p)) {
    winapi_detail::set_error_from_errno(errno);
    return FALSE;
  }
  if (unlink(p.c_str()) == 0) return TRUE;
  switch (errno) {
    case ENOENT: {
      // The file itself, or a directory on its way?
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
