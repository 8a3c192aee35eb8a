// Writing characters and sequences through output translate tables. See
// tty_encode.h.
#include "terminal/tty_encode.h"

#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "core/fd_dirty.h"
#include "platform/fd_tty.h"
#include "platform/session_term.h"
#include "winapi/crt_io.h"

// Turns character codes, special codes and table indexes into bytes and hands them to whichever
// function tty_output_writer points at. Selecting a stream sets the record, the mode and normally
// the writer; the put functions then look sequences up in that record's table and call the writer.
// Measuring and capturing reuse the same path by swapping the writer for a while and restoring it
// afterwards. The console tables are built that way too, so record, mode, writer and capture
// position must be set before a put function runs.
TtyWriter tty_output_writer = tty_write_descriptor;
TtyWriter tty_translating_test_writer = nullptr;
OutStream* tty_output_record = nullptr;
uint8_t tty_output_mode = 0;
uint8_t tty_output_written = 0;
int tty_output_fd = 1;
FILE* tty_output_stream = nullptr;
TtyFailure tty_output_failure = nullptr;
int tty_select_guard = 0;
uint8_t* tty_capture_position = nullptr;
int tty_recorded_length = 0;
const uint8_t* tty_recorded_position = nullptr;
uint8_t tty_single_byte = 0;
bool tty_single_byte_one_mode = false;
TtyConsoleTables tty_console;

// ---- writers -----------------------------------------------------------------------

namespace {
// A short write counts as a failure as well as a negative result: 3 bytes written out of 5 runs
// the failure routine and still returns 3, while -1 runs it and returns 0.
int after_write(long written, int length) {
  if (written != length && tty_output_failure) tty_output_failure();
  return written < 0 ? 0 : static_cast<int>(written);
}
}  // namespace

// Streams are C-runtime descriptors: the channel's write of such a
// descriptor marks it written and writes it, as here.
int tty_write_descriptor(const uint8_t* bytes, int length, int, int) {
  if (length <= 0) return 0;
  fd_mark_dirty(tty_output_fd);
  return after_write(::write(tty_output_fd, bytes, static_cast<size_t>(length)), length);
}

int tty_write_buffered(const uint8_t* bytes, int length, int, int) {
  if (length <= 0 || !tty_output_stream) return 0;
  return after_write(static_cast<long>(std::fwrite(bytes, 1, static_cast<size_t>(length), tty_output_stream)), length);
}

// Reports the full length whatever the session layer did with the bytes, so the failure routine is
// not run from here.
int tty_write_session(const uint8_t* bytes, int length, int, int) {
  session_term_op(bytes, length);
  return length;
}

// Leaves the capture position where it is, so a second write overwrites the first one's byte. A
// write of length 0 stores nothing.
int tty_capture_one(const uint8_t* bytes, int length, int, int) {
  if (length != 0) *tty_capture_position = bytes[0];
  return length;
}

// Keeps at most three bytes of a write and moves the position past them, so a caller filling the
// same slot twice must set the position again in between.
int tty_capture_three(const uint8_t* bytes, int length, int, int) {
  const int n = length < 3 ? length : 3;
  std::memcpy(tty_capture_position, bytes, static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) tty_capture_position += n;
  return length;
}

// Stores the length instead of adding to it: after several writes only the last one's length
// remains.
int tty_record_length(const uint8_t*, int length, int, int) {
  tty_recorded_length = length;
  return length;
}

// Keeps the pointer, not the bytes, so the result lasts only as long as the caller's buffer.
// tty_put_special passes table data, which outlives the call; tty_put_char and tty_put_cc pass
// local arrays.
int tty_record_position(const uint8_t* bytes, int length, int, int) {
  tty_recorded_position = bytes;
  return length;
}

int tty_test_single_byte(const uint8_t* bytes, int length, int, int) {
  tty_single_byte = length > 0 ? bytes[0] : 0;
  const OutTable* table = tty_output_record ? tty_output_record->table : nullptr;
  tty_single_byte_one_mode = length == 1 && table && table->modes == 1;
  return length;
}

// ---- selection ---------------------------------------------------------------------

int tty_select_output(intptr_t stream, TtyFailure failure) {
  // The guard is still raised while the failure routine runs below, so a selection made from
  // inside that routine returns 0 and changes nothing.
  if (tty_select_guard) return 0;
  ++tty_select_guard;
  int d = -1;
  if (stream <= 32) {
    d = static_cast<int>(stream);
    tty_output_writer = tty_write_descriptor;
  } else {
    FILE* file = reinterpret_cast<FILE*>(stream);
    d = fileno(file);
    _setmode(d, _O_BINARY);
    tty_output_stream = file;
    tty_output_writer = tty_write_buffered;
  }
  // Only descriptors 0..31 have records.
  OutStream* record = d >= 0 && d < kOutputStreams ? tty_output_slots[d] : nullptr;
  // Without a record this becomes null, and tty_put_special and tty_put_cc then write nothing.
  tty_output_record = record;
  int result = -1;
  if (record) {
    tty_output_mode = 0;
    tty_output_written = 0;
    // A terminal overrides the writer picked above, for a plain descriptor and a buffered stream
    // alike.
    if (fd_is_tty(d)) tty_output_writer = tty_write_session;
    record->active = 1;
    tty_output_fd = d;
    tty_output_failure = failure;
    result = 0;
  } else if (failure) {
    failure();
  }
  --tty_select_guard;
  return result;
}

// Changes neither the writer nor the descriptor, so bytes keep going where the last selection sent
// them.
void tty_select_output_record(int stream) {
  tty_output_record = stream >= 0 && stream < kOutputStreams ? tty_output_slots[stream] : nullptr;
  tty_output_mode = 0;
  tty_output_written = 0;
}

// ---- characters --------------------------------------------------------------------

namespace {

bool translating() {
  // The null check keeps an unset test writer from matching a null output writer.
  return tty_output_writer == tty_capture_one ||
         (tty_translating_test_writer && tty_output_writer == tty_translating_test_writer);
}

const OutTable* current_table() { return tty_output_record ? tty_output_record->table : nullptr; }

// Collects into `out` the sequence of `index` in the current mode, or the
// switch to the first mode that has one and that mode's sequence (which
// becomes current). The length collected.
size_t collect(const OutTable* table, int index, uint8_t* out) {
  size_t length = 0;
  const uint8_t* seq = outtab_sequence(table, index, tty_output_mode, &length);
  if (length) {
    std::memcpy(out, seq, length);
    return length;
  }
  // The lowest mode that has the index wins. With mode 0 current and the character found first in
  // mode 2, the switch sequence for 2 is looked up in mode 0, because the terminal is still in
  // that mode when it receives it. The output is the switch followed by the character, and mode 2
  // stays current for later calls.
  for (uint32_t m = 0; m < table->modes; ++m) {
    seq = outtab_sequence(table, index, static_cast<int>(m), &length);
    if (!length) continue;
    size_t switch_length = 0;
    const uint8_t* to_mode = outtab_sequence(table, kOutIndexSwitch + static_cast<int>(m), tty_output_mode, &switch_length);
    std::memcpy(out, to_mode, switch_length);
    std::memcpy(out + switch_length, seq, length);
    tty_output_mode = static_cast<uint8_t>(m);
    return switch_length + length;
  }
  return 0;
}

// UTF-8 of a code up to 0x1FFFFF; the length.
int utf8(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // Fills from the last byte backwards, six bits at a time. For 0x20AC n is 3: the loop stores
  // 0xAC, then 0x82, and leaves c at 2. The lead byte is 0xF00 >> 3 = 0x1E0, or'ed with 2 and cut
  // to eight bits, which gives 0xE2.
  for (int i = n - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = static_cast<uint8_t>((0xF00u >> n) | c);  // n leading one bits
  return n;
}

}  // namespace

void tty_put_char(int32_t code) {
  // The four bytes are in the machine's own byte order, and column, mode and written flag stay
  // untouched on this path.
  if (!translating()) {
    uint8_t value[4];
    std::memcpy(value, &code, 4);
    tty_output_writer(value, 4, 0, 0);
    return;
  }
  const OutTable* table = current_table();
  if (!table) return;
  // Room for a switch sequence and a character sequence of 255 bytes each, the two parts collect
  // can join.
  uint8_t out[2 * 255];
  const size_t length = collect(table, outtab_index_of(table, code), out);
  if (length) {
    tty_output_writer(out, static_cast<int>(length), 0, 0);
    tty_output_written = 1;
    uint16_t& column = tty_output_record->column;
    if (code == 8) {
      if (column) --column;
    } else if (code == 133) {
      column = 0;
    } else if (code == 10) {
      // A line feed keeps the column by writing spaces after its sequence. At column 5 it writes
      // five spaces, each of which raises the column through the recursive call, up to 10. The
      // saved copy bounds the loop and puts 5 back.
      const uint16_t before = column;
      for (uint16_t i = 0; i < before; ++i) tty_put_char(32);
      column = before;
    } else {
      ++column;
    }
    return;
  }
  // The upper limit is the 21 bits a four-byte form can hold; negative codes go on to the fallback
  // below.
  if (table->utf == 8 && code >= 0 && code <= 0x1FFFFF) {
    const int n = utf8(static_cast<uint32_t>(code), out);
    tty_output_writer(out, n, 0, 0);
    return;
  }
  // The recursion goes one level deep at most, since code 0 does not pass this test again and ends
  // in an empty write.
  if (code != 0) return tty_put_char(0);  // no sequence and no UTF-8 for it
  tty_output_writer(out, 0, 0, 0);
}

// Writes straight from the table data with no mode switch and no look at the kind of writer, so
// every writer gets the sequence itself, unlike with tty_put_char.
void tty_put_special(int32_t code) {
  const OutTable* table = current_table();
  if (!table || code == kSpecialInit) return;
  const OutSpecial* special = outtab_special(table, code);
  if (!special || !special->length) return;
  tty_output_writer(table->data + special->offset, special->length, 0, 0);
}

// Does not switch modes: an index the current mode lacks adds nothing and returns 0. The caller
// must provide room for the sequence at the position.
size_t tty_put_index(const OutTable* table, int index, uint8_t*& position) {
  size_t length = 0;
  const uint8_t* seq = outtab_sequence(table, index, tty_output_mode, &length);
  std::memcpy(position, seq, length);
  position += length;
  return length;
}

// May switch the output mode through collect, as a character does, but leaves the column alone.
void tty_put_cc() {
  const OutTable* table = current_table();
  if (!table) return;
  uint8_t out[2 * 255];
  const size_t length = collect(table, kOutIndexCC, out);
  if (!length) return;
  tty_output_writer(out, static_cast<int>(length), 0, 0);
  tty_output_written = 1;
}

// ---- capturing and measuring ------------------------------------------------------------

int tty_measure_output(TtyOutputRoutine routine, int32_t argument, int a, int b) {
  // While the recorder is installed tty_put_char does not translate, so a routine that ends in it
  // measures 4, the size of the raw value.
  const TtyWriter saved = tty_output_writer;
  tty_output_writer = tty_record_length;
  tty_recorded_length = 0;
  routine(argument, a, b);
  tty_output_writer = saved;
  return tty_recorded_length;
}

const uint8_t* tty_capture_output(TtyOutputRoutine routine, int32_t argument, int a, int b) {
  const TtyWriter saved = tty_output_writer;
  tty_output_writer = tty_record_position;
  tty_recorded_position = nullptr;
  routine(argument, a, b);
  tty_output_writer = saved;
  return tty_recorded_position;
}

// Drops the high byte of each unit, so 0x0141 is stored as 0x41. The caller sets the capture
// position first, with room for count bytes.
size_t tty_store_low_bytes(const uint16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) *tty_capture_position++ = static_cast<uint8_t>(text[i]);
  return count;
}

// Compares the record pointers; two streams without records do not count as sharing.
bool tty_streams_share_output() { return tty_output_slots[1] && tty_output_slots[1] == tty_output_slots[2]; }

// ---- the console tables ------------------------------------------------------------------

namespace {
OutStream* console_record() {
  // Standard output is preferred to standard error, and either needs both a record and a terminal.
  for (int stream : {1, 2})
    if (tty_output_slots[stream] && fd_is_tty(stream)) return tty_output_slots[stream];
  outtab_builtin_terminal();  // sets up the built-in console record
  return &tty_builtin_console;
}
}  // namespace

void tty_build_console_tables() {
  const TtyWriter saved_writer = tty_output_writer;
  OutStream* const saved_record = tty_output_record;
  const uint8_t saved_mode = tty_output_mode;
  tty_output_record = console_record();
  tty_output_mode = 0;
  // Bytes that no captured sequence reaches keep 255, the unset mark.
  std::memset(tty_console.text, 255, sizeof tty_console.text);
  std::memset(tty_console.background, 255, sizeof tty_console.background);
  tty_output_writer = tty_capture_three;
  for (int n = 255; n >= 0; --n) {
    // The general sequence goes in first as the default, then the one for colour n is laid over it
    // from the start of the row. If the table lacks the second, tty_put_special writes nothing and
    // the default stays.
    tty_capture_position = tty_console.text[n];
    tty_put_special(kSpecialC);
    tty_capture_position = tty_console.text[n];
    tty_put_special(kSpecialC - n);
    tty_capture_position = tty_console.background[n];
    tty_put_special(kSpecialB);
    tty_capture_position = tty_console.background[n];
    tty_put_special(kSpecialB - n);
  }
  // With this writer tty_put_char translates; with the three-byte one it would pass on raw values.
  tty_output_writer = tty_capture_one;
  // Capturing writes nothing to the stream: its column stays, and stays 0
  // during the captures so that a line feed captures its own byte only.
  const uint16_t column = tty_output_record->column;
  // Counting down lets the lowest code win in the inverse table: if 65 and 193 both give byte
  // 0x41, byte_chars[0x41] ends as 65.
  for (int d = 255; d >= 0; --d) {
    tty_output_record->column = 0;
    tty_capture_position = &tty_console.char_bytes[d];
    tty_put_char(d);
    tty_console.byte_chars[tty_console.char_bytes[d]] = static_cast<uint8_t>(d);
  }
  tty_output_record->column = column;
  tty_capture_position = nullptr;
  tty_console.built = true;
  // The mode is restored along with the writer and record because a captured character may have
  // switched it.
  tty_output_writer = saved_writer;
  tty_output_record = saved_record;
  tty_output_mode = saved_mode;
}
