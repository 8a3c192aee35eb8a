// Loading and ending the terminal-stream tables of a process. See
// tty_tables.h.
#include "terminal/tty_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fd_dirty.h"
#include "platform/config.h"
#include "platform/fd_tty.h"
#include "platform/session_state.h"
#include "strings/gfile.h"
#include "terminal/key_log.h"
#include "terminal/stream_table.h"
#include "terminal/table_locator.h"
#include "terminal/table_parse.h"
#include "terminal/tty_decode.h"
#include "terminal/tty_encode.h"
#include "terminal/tty_format_table.h"
#include "terminal/tty_output_tables.h"

// Gives each output stream its translate table, loads the process's format table and ends the
// output tables at exit. tty_tables_init runs the format part first, then the output part, which
// visits streams in ascending order, since keytab_open_output looks for shared devices and files
// only among earlier ones. When that returns 1, keytab_load_output must follow at once, as both
// work through tty_current_stream and table_parse. tty_close_all undoes the sharing.
file_id fmt_identity;

namespace {

// The format search's own position, put into table_locator_state only while fmttab_locate runs, so
// that the other table searches keep theirs.
TableLocatorState fmt_locator_state;

file_id identity_words(const uint32_t* words) {
  file_id id;
  std::memcpy(id.words, words, sizeof id.words);
  return id;
}

// The stream's descriptor is open and a character device, a pipe or open for
// writing.
bool usable_output(int d) {
  crt_stat64i32 st{};
  if (gfstat(d, &st) != 0) return false;
  const int type = st.st_mode & _S_IFMT;
  if (type == _S_IFCHR || type == _S_IFIFO) return true;
  const int flags = ::fcntl(d, F_GETFL);
  // The access mode is a field and not a set of bits, so it is masked and compared. A file opened
  // for reading only is refused.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// The record's table goes; the record stays (records are static).
void drop_table(OutStream* record) {
  outtab_release(record->table);
  record->table = nullptr;
}

}  // namespace

char16_t* keytab_locate_output(const char16_t* name, char16_t* result, int first_existing) {
  return keytab_find_file(name, u"APLTRANS", u"apltrans", u"APLT", u".QTL", result, first_existing);
}

int keytab_open_output(const char16_t* name) {
  const int stream = tty_current_stream;
  if (stream < 0 || stream >= kOutputStreams || !usable_output(stream)) return 0;
  file_id device;
  file_identity(&device, stream);
  for (int earlier = 0; earlier < stream; ++earlier) {
    OutStream* other = tty_output_slots[earlier];
    if (!other) continue;
    const file_id id = identity_words(other->identity);
    if (file_identity_equal(&id, &device)) {
      // Sharing a record takes no reference; the record still counts as one user of its table.
      tty_output_slots[stream] = other;
      return 0;
    }
  }
  OutStream& record = tty_out_streams[stream];
  // The record may still hold a table from an earlier load. Its active flag is not cleared here,
  // so a stream already written to still gets its RESET at exit.
  drop_table(&record);
  tty_output_slots[stream] = &record;
  std::memcpy(record.identity, device.words, sizeof record.identity);
  record.column = 0;
  keytab_locate_output(nullptr, nullptr, 0);
  char16_t path[kTableNameUnits];
  keytab_locate_output(name, path, 0);
  const int fd = tty_open_stream_table(path, u"\n");
  if (fd < 0) {
    record.table = fd_is_tty(stream) ? outtab_builtin_terminal() : outtab_builtin_other();
    ++record.table->refs;
    return 0;
  }
  const file_id opened = identity_words(table_parse.identity);
  for (int earlier = 0; earlier < stream; ++earlier) {
    OutStream* other = tty_output_slots[earlier];
    // A record has no table if its build gave none, and built-in tables come from no file to
    // compare.
    if (!other || !other->table || outtab_is_builtin(other->table)) continue;
    const file_id id = identity_words(other->table->identity);
    if (file_identity_equal(&id, &opened)) {
      record.table = other->table;
      ++record.table->refs;
      _close(fd);
      // The file is closed, so its number must not be used again through table_parse.
      table_parse.fd = -1;
      return 0;
    }
  }
  return 1;
}

char16_t* fmttab_locate(const char16_t* name, char16_t* result, int first_existing) {
  const TableLocatorState saved = table_locator_state;
  table_locator_state = fmt_locator_state;
  std::u16string chosen;
  // For stream 12 the setting APLF12 is tried, then APLF, then the name "default"; an empty
  // setting counts as absent. The text lives in chosen, declared outside this block because name
  // points into it during the search.
  if (!name && result) {
    std::u16string stream_name = u"APLF";
    for (char digit : std::to_string(tty_current_stream)) stream_name += static_cast<char16_t>(digit);
    const char16_t* value = config_lookup(stream_name.c_str());
    if (!value || !value[0]) value = config_lookup(u"APLF");
    chosen = value && value[0] ? value : u"default";
    name = chosen.c_str();
  }
  char16_t* found = keytab_find_file(name, u"APLFMT", u"aplfmt", u"APLF", u".QFM", result, first_existing);
  fmt_locator_state = table_locator_state;
  table_locator_state = saved;
  if (result) {
    fmt_identity = {};
    if (found[0]) file_identity_of_path(&fmt_identity, found);
  }
  return found;
}

namespace {

bool exit_routines_registered = false;

// The format table of the current stream: fmt_status 0, 70 or 71.
void load_format_table() {
  fmt_identity = {};
  fmt_status = 0;
  fmttab_locate(nullptr, nullptr, 0);
  char16_t path[kTableNameUnits];
  fmttab_locate(nullptr, path, 0);
  if (table_open_file(path) < 0) {
    fmt_status = 70;
    return;
  }
  // Replaces the identity taken from the path with that of the file really opened.
  fmt_identity = identity_words(table_parse.identity);
  try {
    fmttab_load();
  } catch (const FmtAbandoned&) {
    fmt_status = 71;
    return;
  }
  // The counts are known only after a full parse; a table with wrong ones stays installed.
  if (fmt_table->days != 7 || fmt_table->months != 12 || fmt_table->f_lines > 10) fmt_status = 71;
}

// The output part: translate tables of streams 1, 2 and 5 to 31, the
// console tables, tty_close_all registered.
void load_output_tables() {
  tty_current_stream = 0;
  table_locator = keytab_locate_output;
  for (int stream = 1; stream < kOutputStreams; ++stream) {
    if (stream == 3 || stream == 4) continue;
    tty_current_stream = stream;
    if (keytab_open_output(nullptr) == 1) keytab_load_output();
  }
  tty_build_console_tables();
}

}  // namespace

void tty_tables_init() {
  // load_format_table depends on this hook's exception to see a broken file; a hook set by someone
  // else is kept.
  if (!table_error_hook) table_error_hook = fmttab_error_jump;
  load_format_table();
  tty_keys_init();
  session_set_caps_lock_sink(tty_set_caps_lock);
  // The throwing hook must go before the output tables load, because nothing there catches
  // FmtAbandoned.
  if (!table_error_hook || table_error_hook == fmttab_error_jump) table_error_hook = keytab_error;
  load_output_tables();
  if (!exit_routines_registered) {
    exit_routines_registered = true;
    // Exit routines run in reverse order of registration, so tty_close_all runs before
    // fmttab_free.
    std::atexit(fmttab_free);
    std::atexit(tty_close_all);
  }
}

void tty_output_tables_reload() {
  for (int stream = 0; stream < kOutputStreams; ++stream) {
    // Only a record's own stream drops its table. If stream 2 shares the record of stream 1, its
    // slot is merely cleared, and the reference is not dropped twice.
    if (tty_output_slots[stream] == &tty_out_streams[stream]) drop_table(&tty_out_streams[stream]);
    tty_output_slots[stream] = nullptr;
  }
  load_output_tables();
}

void tty_close_all() {
  // RESET is written straight to the descriptor, so buffered text has to go out before it.
  if (tty_output_writer == tty_write_buffered && tty_output_stream) std::fflush(tty_output_stream);
  for (int stream = kOutputStreams - 1; stream >= 0; --stream) {
    OutStream* record = tty_output_slots[stream];
    if (!record) continue;
    const OutTable* table = record->table;
    if (record->active && table) {
      const OutSpecial* reset = outtab_special(table, kSpecialReset);
      if (reset && reset->length) {
        fd_mark_dirty(stream);
        [[maybe_unused]] const ssize_t written = ::write(stream, table->data + reset->offset, reset->length);
      }
    }
    // If streams 1, 2 and 5 share a record, RESET goes out once, on 5, and all three slots are
    // cleared here, so the loop does not meet the record again.
    for (int lower = stream; lower >= 0; --lower)
      if (tty_output_slots[lower] == record) tty_output_slots[lower] = nullptr;
    drop_table(record);
  }
}
