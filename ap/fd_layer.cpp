// The descriptor layer (see fd_layer.h).
//
// Divisions: (1) seeking and the channel's available bytes; (2) modes,
// commit, kinds and terminal tests; (3) file identities; (4) system name and
// node number; (5) operations not offered.
//
// Tested by tests/ap/fd_layer_test.cpp.
#include "ap/fd_layer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/channel.h"
#include "platform/config.h"
#include "platform/fd_services.h"
#include "winapi/crt_io.h"
#include "winapi/file.h"
#include "winapi/module.h"
#include "winapi/winerror.h"

// ---- (1) seeking and available bytes ----

int64_t fd_lseek(int d, int64_t offset, int origin) {
  if (!chan_is_crt_descriptor(d)) return -1;
  return int64_t(lseek(d, off_t(offset), origin));
}

int64_t fd_bytes_available(int d) {
  if (chan_is_crt_descriptor(d)) return -1;
  const chan_header* h = chan_view();
  if (!h) return 0;  // no channel: nothing can have been handed over
  const uint64_t own = uint64_t(int64_t(intptr_t(chan_own_window())));
  const uint64_t peer = uint64_t(int64_t(d));
  const uint64_t reader = __atomic_load_n(&h->reader_window, __ATOMIC_ACQUIRE);
  const uint64_t writer = __atomic_load_n(&h->writer_window, __ATOMIC_ACQUIRE);
  if (reader != own || writer != peer || own == 0) return 0;
  const uint64_t w = __atomic_load_n(&h->write_pos, __ATOMIC_ACQUIRE);
  const uint64_t r = __atomic_load_n(&h->read_pos, __ATOMIC_ACQUIRE);
  return w >= r ? int64_t(w - r) : 0;
}

// ---- (2) modes, commit, kinds, terminals ----

int fd_set_binary(int d) { return _setmode(d, _O_BINARY); }
int fd_set_text(int d) { return _setmode(d, _O_TEXT); }
int stream_set_binary(FILE* stream) { return _setmode(fileno(stream), _O_BINARY); }
int stream_set_text(FILE* stream) { return _setmode(fileno(stream), _O_TEXT); }

int fd_commit(int d) {
  fd_flush(d);
  return 0;
}

int fd_kind(int d) {
  switch (fd_file_type(d)) {
    case FILE_TYPE_DISK: return 0;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_UNKNOWN: return 3;
    case FILE_TYPE_PIPE: return 15;
    default: return -1;
  }
}

int fd_is_disk(int d) { return fd_kind(d) == 0 ? 1 : 0; }

int fd_is_open(int d) {
  const intptr_t h = _get_osfhandle(d);
  return h != -1 && h != -2 ? 1 : 0;
}

namespace {
uint8_t forced_tty[3];

bool forced(int d) { return d >= 0 && d <= 2 && forced_tty[d]; }
}  // namespace

void fd_force_tty(int d) {
  if (d >= 0 && d <= 2) forced_tty[d] = 1;
}

int fd_is_tty(int d) {
  if (d < 0 || d > 2) return _isatty(d) ? 1 : 0;
  if (forced(d) || _isatty(d)) return 1;
  const DWORD type = fd_file_type(d);
  return type == FILE_TYPE_UNKNOWN || type == FILE_TYPE_CHAR ? 1 : 0;
}

const char* fd_tty_name(int d) {
  const DWORD type = fd_file_type(d);
  if (type != FILE_TYPE_UNKNOWN && type != FILE_TYPE_CHAR) return nullptr;
  return forced(d) || _isatty(d) ? "/dev/console" : nullptr;
}

// ---- (3) file identities ----

namespace {

using InfoQuery = BOOL (*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);

// The last-write time stands in the file index, the volume serial is 0.
BOOL file_info_fallback(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  FILETIME written;
  if (!GetFileTime(h, nullptr, nullptr, &written)) return FALSE;
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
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
    default: w[0] = FILE_ID_FAILED; return;
  }
}

}  // namespace

void file_identity(file_id* out, int d) {
  identity_core(out, reinterpret_cast<HANDLE>(_get_osfhandle(d)), Form::descriptor);
}

void file_identity_of_path(file_id* out, const char16_t* path) {
  *out = file_id{};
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
  if (a->words[0] == 0 || a->words[0] != b->words[0]) return 0;
  return std::memcmp(a->words + 1, b->words + 1, 5 * sizeof(uint32_t)) == 0 ? 1 : 0;
}

void file_identity_reset() { info_query = nullptr; }

// ---- (4) system name and node number ----

const char* os_name() { return "MS_DOS"; }

namespace {
bool node_read = false;
int32_t node_value = 0;

// atol of the design platform, whose long has 32 bits: out-of-range values
// are clamped (its strtol's rule), never cut to their low bits.
int32_t atol32(const char* s) {
  if (!s) return 0;
  const long long v = strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}
}  // namespace

int32_t node_id() {
  if (!node_read) {
    node_value = atol32(config_lookup_narrow("APLNID"));
    node_read = true;
  }
  return node_value;
}

void node_id_reset() { node_read = false; }

// ---- (5) operations not offered ----

int fd_fchown(int, int, int) { return 0; }
int fd_fchmod(int, int) { return 0; }
void fd_sync() {}
void fd_setsid() {}
int fd_fcntl(int, int, ...) { ap_error16(); }
int fd_fork() { ap_error16(); }
int fd_link(const char16_t*, const char16_t*) { ap_error16(); }
int fd_symlink(const char16_t*, const char16_t*) { ap_error16(); }
void fd_tcsetattr(int) { ap_error16(); }
void fd_tcdrain(int) { ap_error16(); }
void fd_transfer_empty() { ap_error16(); }
