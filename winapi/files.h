// Win32 stand-in: the few file calls of the engine loader.
//
// Paths are UTF-16, converted to UTF-8. Offered:
// - CopyFileW (overwrite unless fail_if_exists; the copy keeps the source's
//   permission bits), GetFileAttributesW (exists or not, folder or file);
//   DeleteFileW is winapi/file_delete.h;
// - FILE_FLAG_DELETE_ON_CLOSE for CreateFileW (winapi/file.h): the file is
//   unlinked when its handle is closed (CloseHandle). A library loaded from
//   the file stays usable: Linux keeps a mapped file's contents after the
//   unlink, as the design platform keeps a mapped image until its last user
//   is gone;
// - FindFirstFileW / FindNextFileW / FindClose over one folder with a pattern
//   in its last component ("*" and "?" as fnmatch takes them; no folders
//   deeper than the pattern's own);
// - _wsearchenv: the first folder of an environment variable's list (":"
//   separated) holding the file. Only absolute folders are searched, never the
//   working directory or a relative entry, so a file planted in whatever folder
//   the process runs in is never picked up. Result "" when not found;
// - winapi_absolute_folders: the absolute folders of such a list, in order
//   (a trailing "/" dropped), for a caller that judges each folder itself.
//
// Tested by tests/winapi/library_test.cpp.
#pragma once

#include <string>
#include <vector>

#include "winapi/base.h"
#include "winapi/file.h"
#include "winapi/file_delete.h"

constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr size_t MAX_PATH = 260;

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
DWORD GetFileAttributesW(LPCWSTR path);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  WCHAR cFileName[MAX_PATH];
};
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// buffer receives at least MAX_PATH units.
void _wsearchenv(LPCWSTR file_name, LPCWSTR variable, LPWSTR buffer);

// The absolute folders of the environment variable `variable` (name compared
// without regard to case, a-z), ":" separated, in order; empty when unset.
std::vector<std::string> winapi_absolute_folders(const char* variable);

namespace winapi_detail {
// CreateFileW with FILE_FLAG_DELETE_ON_CLOSE marks its descriptor; CloseHandle
// of a marked descriptor unlinks the file (before closing it).
void mark_delete_on_close(int fd, std::string path);
void delete_if_marked(int fd);
}  // namespace winapi_detail
