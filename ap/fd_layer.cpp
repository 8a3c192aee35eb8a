// The descriptor layer (see fd_layer.h).
//
// Divisions: (1) seeking and the channel's available bytes; (2) modes and
// commit; (3) system name and node number; (4) operations not offered.
//
// Tested by tests/ap/fd_layer_test.cpp.
#include "ap/fd_layer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/channel.h"
#include "platform/config.h"
#include "platform/fd_services.h"
#include "winapi/crt_io.h"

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

// ---- (2) modes and commit ----

int fd_set_binary(int d) { return _setmode(d, _O_BINARY); }
int fd_set_text(int d) { return _setmode(d, _O_TEXT); }
int stream_set_binary(FILE* stream) { return _setmode(fileno(stream), _O_BINARY); }
int stream_set_text(FILE* stream) { return _setmode(fileno(stream), _O_TEXT); }

int fd_commit(int d) {
  fd_flush(d);
  return 0;
}

// ---- (3) system name and node number ----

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

// ---- (4) operations not offered ----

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
