// File identities. See file_identity.h.
#include "platform/file_identity.h"

#include <cstring>

#include "winapi/crt_io.h"
#include "winapi/file.h"
#include "winapi/module.h"
#include "winapi/winerror.h"

namespace {

using InfoQuery = BOOL (*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);

// The last-write time stands in the file index, the volume serial is 0.
BOOL file_info_fallback(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  FILETIME written;
  if (!GetFileTime(h, nullptr, nullptr, &written)) return FALSE;
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  // 0xFFFFFFFF is also a valid low half, as in a size of 0x1FFFFFFFF bytes (high 1, low
  // 0xFFFFFFFF), so only the error code tells a failure from a size.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FALSE;
  *info = BY_HANDLE_FILE_INFORMATION{};
  info->ftLastWriteTime = written;
  info->nFileIndexHigh = written.dwHighDateTime;
  info->nFileIndexLow = written.dwLowDateTime;
  info->nFileSizeHigh = high;
  info->nFileSizeLow = low;
  return TRUE;
}

InfoQuery info_query = nullptr;

// The choice between the system query and the fallback is made once and kept, so that identities
// taken at different times hold comparable index words.
InfoQuery resolved_query() {
  if (!info_query) {
    HMODULE k = LoadLibraryW(u"kernel32");
    FARPROC p = k ? GetProcAddress(k, "GetFileInformationByHandle") : nullptr;
    if (k) FreeLibrary(k);
    info_query = p ? reinterpret_cast<InfoQuery>(p) : file_info_fallback;
  }
  return info_query;
}

enum class Form { descriptor, path };

void identity_core(file_id* out, HANDLE h, Form form) {
  *out = file_id{};
  uint32_t* w = out->words;
  switch (GetFileType(h)) {
    case FILE_TYPE_UNKNOWN: {
      // An unknown type is both a real answer and the sign of a failed query. The error code must
      // be read before another system call can replace it.
      const DWORD e = GetLastError();
      if (e == ERROR_SUCCESS) {
        w[0] = FILE_ID_UNKNOWN;
      } else {
        w[0] = FILE_ID_FAILED;
        w[1] = e;
      }
      return;
    }
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!resolved_query()(h, &info)) {
        w[0] = FILE_ID_FAILED;
        w[1] = GetLastError();
        return;
      }
      w[1] = info.dwVolumeSerialNumber;
      if (form == Form::descriptor) {
        w[0] = FILE_ID_DISK_BY_DESCRIPTOR;
        w[2] = info.nFileIndexHigh;
        w[3] = info.nFileIndexLow;
      } else {
        w[0] = FILE_ID_DISK_BY_PATH;
        w[2] = info.ftLastWriteTime.dwLowDateTime;
        w[3] = info.ftLastWriteTime.dwHighDateTime;
      }
      w[4] = info.nFileSizeHigh;
      w[5] = info.nFileSizeLow;
      return;
    }
    case FILE_TYPE_CHAR: w[0] = FILE_ID_CHARACTER_DEVICE; return;
    case FILE_TYPE_PIPE: w[0] = FILE_ID_PIPE; return;
    case FILE_TYPE_REMOTE: w[0] = FILE_ID_REMOTE; return;
    // Word 1 stays 0 here, because the output was cleared on entry and there is no system error to
    // report.
    default: w[0] = FILE_ID_FAILED; return;
  }
}

}  // namespace

void file_identity(file_id* out, int d) {
  identity_core(out, reinterpret_cast<HANDLE>(_get_osfhandle(d)), Form::descriptor);
}

void file_identity_of_path(file_id* out, const char16_t* path) {
  *out = file_id{};
  // Zero access asks for the file's attributes only, and sharing read, write and delete keeps this
  // open from clashing with handles that others hold.
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out->words[0] = FILE_ID_FAILED;
    out->words[1] = GetLastError();
    return;
  }
  identity_core(out, h, Form::path);
  CloseHandle(h);
}

int file_identity_equal(const file_id* a, const file_id* b) {
  // Two failures are never equal, even with the same error code. Differing kinds are unequal too,
  // so a descriptor identity never matches a path identity of the same file; their words 2 and 3
  // hold different things.
  if (a->words[0] == 0 || a->words[0] != b->words[0]) return 0;
  return std::memcmp(a->words + 1, b->words + 1, 5 * sizeof(uint32_t)) == 0 ? 1 : 0;
}

void file_identity_reset() { info_query = nullptr; }
