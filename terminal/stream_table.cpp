// Opening and sharing a stream's keyboard table. See stream_table.h.
#include "terminal/stream_table.h"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/fd_tty.h"
#include "platform/file_identity.h"
#include "platform/session_services.h"
#include "strings/gfile.h"
#include "terminal/key_table.h"
#include "terminal/table_locator.h"
#include "terminal/table_parse.h"
#include "winapi/utf_coder.h"

namespace {

// The path of the last warning.
char16_t last_warning[kTableNameUnits] = {};

file_id identity_of(const KeyTable* table) {
  file_id id;
  static_assert(sizeof id.words == sizeof table->identity);
  std::memcpy(id.words, table->identity, sizeof id.words);
  return id;
}

// The stream's descriptor is open and a character device, a pipe or open for
// reading.
bool usable_input(int d) {
  crt_stat64i32 st{};
  if (gfstat(d, &st) != 0) return false;
  const int type = st.st_mode & _S_IFMT;
  if (type == _S_IFCHR || type == _S_IFIFO) return true;
  const int flags = ::fcntl(d, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace

void table_warn_unreadable(const char16_t* path, const char16_t* trailing) {
  size_t n = std::char_traits<char16_t>::length(path);
  if (n >= kTableNameUnits) n = kTableNameUnits - 1;
  if (n == 0 || std::u16string_view(path, n) == std::u16string_view(last_warning)) return;
  std::char_traits<char16_t>::copy(last_warning, path, n);
  last_warning[n] = 0;
  show_error_box(u"%ls %i %ls %ls %ls", u"Stream ", tty_current_stream, u": Can't access ", path, trailing);
}

int table_open_file(const char16_t* path) {
  std::string name;
  if (!path[0] || !utf16_to_utf8_exact(path, name)) return -1;
  // Without O_NONBLOCK opening a FIFO waits for a writer, for ever if none
  // comes; this open returns at once whatever the path names, and the status
  // of the descriptor (not of the path, which may change meanwhile) decides.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  crt_stat64i32 st{};
  if (gfstat(fd, &st) != 0) {
    _close(fd);
    return -1;
  }
  if ((st.st_mode & _S_IFMT) == _S_IFREG) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    table_parse.size = static_cast<uint32_t>(st.st_size);
  } else {
    table_parse.size = 0;  // never read: keytab_read_file reports it as unreadable
  }
  _setmode(fd, _O_BINARY);
  file_id id;
  file_identity(&id, fd);
  table_parse.fd = fd;
  std::memcpy(table_parse.identity, id.words, sizeof id.words);
  return fd;
}

int tty_open_stream_table(const char16_t* path, const char16_t* trailing) {
  const int fd = table_open_file(path);
  if (fd < 0) table_warn_unreadable(path, trailing);
  return fd;
}

int keytab_open_input(const char16_t* name) {
  const int stream = tty_current_stream;
  if (stream < 0 || stream >= kInputStreams || !usable_input(stream)) return 0;
  InputSlot& slot = tty_input_slots[stream];
  keytab_locate_input(nullptr, nullptr, 0);
  char16_t path[kTableNameUnits];
  keytab_locate_input(name, path, 0);
  const int fd = tty_open_stream_table(path, u"\n");
  if (fd < 0) {
    slot = InputSlot{};
    if (!fd_is_tty(stream)) keytab_use_builtin(stream);
    return 0;
  }
  file_id opened;
  std::memcpy(opened.words, table_parse.identity, sizeof opened.words);
  for (int earlier = 0; earlier < stream; ++earlier) {
    const InputSlot& other = tty_input_slots[earlier];
    if (!other.table) continue;
    const file_id id = identity_of(other.table);
    if (file_identity_equal(&id, &opened)) {
      slot = other;
      _close(fd);
      table_parse.fd = -1;
      return 0;
    }
  }
  return 1;
}

size_t keytab_load_input() { return keytab_load_input(fd_is_tty(tty_current_stream) != 0); }
