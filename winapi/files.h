// Win32 stand-in: the few file calls of the engine loader.
//
// Paths are UTF-16, converted to UTF-8. Offered:
// - CopyFileW (overwrite unless fail_if_exists; the copy keeps the source's
//   permission bits), DeleteFileW, GetFileAttributesW (exists or not, folder
//   or file);
// - CreateFileW for an existing file only (OPEN_EXISTING), with
//   FILE_FLAG_DELETE_ON_CLOSE: the file is unlinked when its handle is closed
//   (CloseHandle). A library loaded from the file stays usable: Linux keeps a
//   mapped file's contents after the unlink, as the design platform keeps a
//   mapped image until its last user is gone. The handle is a descriptor number
//   like the layer's other file handles;
// - FindFirstFileW / FindNextFileW / FindClose over one folder with a pattern
//   in its last component ("*" and "?" as fnmatch takes them; no folders
//   deeper than the pattern's own);
// - _wsearchenv: the first folder of an environment variable's list (":"
//   separated) holding the file. Only absolute folders are searched, never the
//   working directory or a relative entry, so a file planted in whatever folder
//   the process runs in is never picked up. Result "" when not found.
//
// Tested by tests/winapi/library_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr size_t MAX_PATH = 260;

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
BOOL DeleteFileW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
// Only OPEN_EXISTING; INVALID_HANDLE_VALUE with the last error on failure.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  WCHAR cFileName[MAX_PATH];
};
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// buffer receives at least MAX_PATH units.
void _wsearchenv(LPCWSTR file_name, LPCWSTR variable, LPWSTR buffer);

namespace winapi_detail {
// CloseHandle of a file opened with FILE_FLAG_DELETE_ON_CLOSE: unlinks the
// file and closes the descriptor. False when the handle is no such file.
bool close_delete_on_close(HANDLE h);
}  // namespace winapi_detail
