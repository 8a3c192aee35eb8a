// Building keyboard tables and answering their queries. See key_table.h.
#include "terminal/key_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/apl_char_map.h"
#include "terminal/key_mode_builder.h"
#include "terminal/table_area.h"
#include "terminal/table_lines.h"
#include "terminal/table_text.h"

// Builds keyboard tables, attaches them to input streams and answers lookups on them. A table is
// one contiguous block: the header, then each mode, then the descriptions, linked by absolute
// pointers. Loading reads the file text once and parses it in several passes, one per mode and a
// last one for descriptions, with TableBuild receiving what the parser finds. A built-in table in
// static storage serves streams without a loaded one. Queries go through the stream's slot, which
// holds the table and the current program and user modes.
InputSlot tty_input_slots[kInputStreams];

namespace {

// Receives the parser's callbacks during a pass. The member mode tells the passes apart: 0 and up
// for a keyboard mode, -1 for the description pass. Settings kept once per table are written
// straight to the table, while key sequences go to the current ModeBuilder.
struct TableBuild : KeyLineSink {
  KeyTable* table;
  ModeBuilder* mode_builder = nullptr;
  int mode = 0;
  bool high = false;
  bool dash = false;
  size_t description_units = 1;  // the closing empty name
  std::vector<std::u32string> descriptions;  // name, text, name, text ...

  void key_sequence(int32_t code, const uint8_t* bytes, int length) override {
    mode_builder->store(bytes, length, code);
  }
  void mark_8bit() override { high = true; }
  void prog_mode(int m) override { table->prog = static_cast<uint8_t>(m); }
  void user_mode(int m) override { table->user = static_cast<uint8_t>(m); }
  void utf(int value) override { table->utf = static_cast<uint8_t>(value); }
  void mode_dash() override { dash = true; }
  // Records a pair in both directions but marks only a in case_bits; that mark is how the lookups
  // know which side is which. After a = 65 and n = 97, lowering 65 gives 97 and raising 97 gives
  // 65. Runs in the first pass only, since the pairs are shared by all modes. A code already
  // paired is left alone, and reported as error 19 if it was the unmarked side.
  void case_exchange(int32_t a, int32_t n, bool defined) override {
    if (mode != 0) return;
    const uint8_t partner = table->exchange[a];
    if (partner) {
      if (key_bit(table->case_bits, partner)) table_report(19);
      return;
    }
    if (defined) return;
    table->exchange[a] = static_cast<uint8_t>(n);
    table->exchange[n] = static_cast<uint8_t>(a);
    key_set_bit(table->case_bits, static_cast<unsigned>(a));
  }
  // The first pass only counts the space, each string with its closing zero, so that the total can
  // be checked before the last pass stores the strings.
  void description(const std::u32string& name, const std::u32string& text) override {
    if (mode == 0) description_units += name.size() + 1 + text.size() + 1;
    if (mode < 0) {
      descriptions.push_back(name);
      descriptions.push_back(text);
    }
  }
};

void release_table(KeyTable* table) { std::free(table); }

}  // namespace

// Returns the table's size in bytes, or 0 on failure. The stream's slot is changed only at the
// very end, so a failed load leaves the previous table in use.
size_t keytab_load_input(bool terminal) {
  TableArea block(kKeyTableArea);
  uint8_t* const area = block.data();
  if (!area) return 0;
  key_names_sort();
  auto* table = reinterpret_cast<KeyTable*>(area);
  std::memcpy(table->identity, table_parse.identity, sizeof table->identity);
  table->release = release_table;

  DefinedCodes defined(kKeyCodesHighest);
  uint8_t* buffer = table_read_buffer();
  uint8_t* end = buffer + kTableReadBuffer;
  uint8_t* text = keytab_read_file(buffer, end);
  if (!text) return 0;
  const int modes = keytab_count_columns(text, end);
  table->modes = static_cast<uint8_t>(modes);

  TableBuild build;
  build.table = table;
  size_t offset = table_round8(sizeof(KeyTable));
  for (int m = 0; m < modes; ++m) {
    // Even a mode without sequences needs its header and end slot. ModeBuilder checks the space
    // only when inserting, so this covers the empty mode.
    if (offset + key_mode_bytes(1, 1) > kKeyTableArea) {
      keytab_report_outside(5);
      return 0;
    }
    ModeBuilder mode(offset, kKeyTableArea);
    build.mode_builder = &mode;
    build.mode = m;
    build.high = false;
    build.dash = false;
    defined.clear();
    // Each pass reads the text from the start again, so parse state left by the previous pass is
    // cleared.
    table_parse.include_length = 0;
    KeyLinePass pass{&build, &defined, modes, m};
    keytab_for_each_line(&pass, text, end, keytab_key_line);
    table->mode[m] = reinterpret_cast<KeyMode*>(area + offset);
    // A mode ends after its 4-byte codes, so the offset is rounded up to 8 for the next KeyMode.
    offset = table_round8(mode.lay_out(area, table->utf, !build.high, terminal, build.dash));
  }
  if (offset + build.description_units * sizeof(char32_t) > kKeyTableArea) {
    keytab_report_outside(5);
    return 0;
  }
  build.mode = -1;
  defined.clear();
  table_parse.include_length = 0;
  KeyLinePass pass{&build, &defined, modes, -1};
  keytab_for_each_line(&pass, text, end, keytab_key_line);
  auto* out = reinterpret_cast<char32_t*>(area + offset);
  table->descriptions = out;
  for (const std::u32string& s : build.descriptions) {
    // Room is needed for the string, its own zero and the empty name that closes the list, hence
    // the 2.
    if (reinterpret_cast<uint8_t*>(out + s.size() + 2) > area + kKeyTableArea) break;
    std::memcpy(out, s.data(), s.size() * sizeof(char32_t));
    out += s.size();
    *out++ = 0;
  }
  *out++ = 0;
  const size_t size = static_cast<size_t>(reinterpret_cast<uint8_t*>(out) - area);

  // The table points into its own block for modes, codes and descriptions, so the bytes kept must
  // stay at the same address.
  block.keep(size);
  // The mask keeps the index inside the array for any stream number.
  InputSlot& slot = tty_input_slots[tty_current_stream & (kInputStreams - 1)];
  slot.table = table;
  slot.prog = table->prog;
  slot.user = table->user;
  return size;
}

// ---- the built-in table -------------------------------------------------------------

namespace {
// Aligned because KeyTable, KeyMode and the code array are placed in it by casts.
alignas(8) uint8_t builtin_area[table_round8(sizeof(KeyTable)) + 4096];
bool builtin_ready = false;

void build_builtin() {
  auto* table = reinterpret_cast<KeyTable*>(builtin_area);
  std::memset(builtin_area, 0, sizeof builtin_area);
  table->modes = 1;
  ModeBuilder mode(table_round8(sizeof(KeyTable)), sizeof builtin_area);
  // Each byte gives the position whose terminal byte it is; newline and
  // carriage return (alone or before a newline) give ER.
  uint8_t positions[256];
  // Starts as the identity and is then translated in place: entry 184 becomes 14, the position
  // whose terminal byte is 184.
  for (int b = 0; b < 256; ++b) positions[b] = static_cast<uint8_t>(b);
  term_bytes_to_index(positions, 256);
  const uint8_t crlf[2] = {13, 10};
  // The code -4 is negative and cannot be a direct entry, so all three go to slots. Carriage
  // return plus newline sorts before carriage return alone, so the pair is decoded as one key.
  mode.store(crlf, 2, -4);
  mode.store(crlf, 1, -4);
  mode.store(crlf + 1, 1, -4);
  // Byte 0 is left out because slot strings end at a zero byte. The other 253 bytes become direct
  // entries, none of them 0, since only byte 0 maps to position 0.
  for (int b = 1; b < 256; ++b) {
    if (b == 10 || b == 13) continue;
    const auto byte = static_cast<uint8_t>(b);
    mode.store(&byte, 1, positions[b]);
  }
  table->mode[0] = reinterpret_cast<KeyMode*>(builtin_area + table_round8(sizeof(KeyTable)));
  const size_t end = mode.lay_out(builtin_area, 0, false, false, false);
  // Points at bytes cleared above, which read as an empty list.
  table->descriptions = reinterpret_cast<char32_t*>(builtin_area + table_round8(end));
}
}  // namespace

const KeyTable* keytab_builtin() {
  if (!builtin_ready) {
    build_builtin();
    builtin_ready = true;
  }
  return reinterpret_cast<const KeyTable*>(builtin_area);
}

// The rebuild happens at the same address, so other streams already using the built-in table keep
// valid pointers. Both current modes return to 0, the only one this table has.
void keytab_use_builtin(int stream) {
  build_builtin();  // direct entries rebuilt from the terminal map each time
  builtin_ready = true;
  InputSlot& slot = tty_input_slots[stream & (kInputStreams - 1)];
  slot.table = reinterpret_cast<KeyTable*>(builtin_area);
  slot.prog = 0;
  slot.user = 0;
}

// ---- queries ------------------------------------------------------------------------

namespace {
// Unlike the masked accesses, a stream number out of range gives no table here instead of wrapping
// to another stream.
const KeyTable* table_of(int stream) {
  return stream >= 0 && stream < kInputStreams ? tty_input_slots[stream].table : nullptr;
}
}  // namespace

// The list alternates names and texts, each ending in a zero, and closes with an empty name. An
// empty name therefore never matches. The result points into the table and is valid only as long
// as the table is.
const char32_t* keytab_description(int stream, const char32_t* name) {
  const KeyTable* table = table_of(stream);
  if (!table || !table->descriptions) return U"";
  const std::u32string_view wanted(name);
  for (const char32_t* p = table->descriptions; *p;) {
    const std::u32string_view key(p);
    const char32_t* text = p + key.size() + 1;
    if (key == wanted) return text;
    p = text + std::char_traits<char32_t>::length(text) + 1;
  }
  return U"";
}

// Only codes 5 to 255 can change; the upper bound also keeps the index within the exchange table.
// A code without a mark is returned as it is.
int32_t keytab_to_lower(int stream, int32_t code) {
  const KeyTable* table = table_of(stream);
  if (!table || code <= 4 || code > 255) return code;
  return key_bit(table->case_bits, static_cast<unsigned>(code)) ? table->exchange[code] : code;
}

// Converts only when the partner carries the mark. A code that is itself the marked side has an
// unmarked partner and stays unchanged.
int32_t keytab_to_upper(int stream, int32_t code) {
  const KeyTable* table = table_of(stream);
  if (!table || code <= 4 || code > 255) return code;
  const uint8_t partner = table->exchange[code];
  return partner && key_bit(table->case_bits, partner) ? partner : code;
}

// A kind of -2049 selects the user mode, any other the program mode. The previous mode is returned
// so that the caller can restore it.
int tty_set_mode(int stream, int mode, int kind) {
  InputSlot& slot = tty_input_slots[stream & (kInputStreams - 1)];
  uint8_t& current = kind == -2049 ? slot.user : slot.prog;
  const int previous = current;
  current = static_cast<uint8_t>(mode);
  return previous;
}

bool tty_has_input_table(int stream) { return table_of(stream) != nullptr; }
bool tty_console_has_keyboard() { return tty_has_input_table(0); }
bool tty_is_newline(int32_t code) { return code == 13 || code == 133; }

// The reverse of decoding, for stream 0: finds bytes that produce the code and returns their
// number, or 0. Direct entries are tried first, so a one-byte key wins over a longer sequence. No
// terminator is written, and out must hold up to slot_width - 1 bytes.
int tty_key_sequence(int32_t code, uint8_t* out) {
  const KeyTable* table = table_of(0);
  if (!table) return 0;
  // A program mode the table does not have falls back to mode 0.
  const KeyMode* mode = table->mode[tty_input_slots[0].prog < table->modes ? tty_input_slots[0].prog : 0];
  for (int b = 0; b < 256; ++b)
    if (key_bit(mode->single, static_cast<unsigned>(b)) && mode->direct[b] && mode->direct[b] == code) {
      out[0] = static_cast<uint8_t>(b);
      return 1;
    }
  // Stops before the last slot, the empty end slot, whose code 0 is no key.
  for (size_t i = 0; i + 1 < mode->slot_count; ++i)
    if (mode->codes[i] == code) {
      const uint8_t* slot = mode->slots + i * mode->slot_width;
      const int n = static_cast<int>(std::strlen(reinterpret_cast<const char*>(slot)));
      std::memcpy(out, slot, static_cast<size_t>(n));
      return n;
    }
  return 0;
}

// Returns the code for the start of the input and sets used to the bytes it took; used stays 0
// when nothing matches, including an unfinished sequence. With the built-in table, 13 10 gives -4
// with 2 bytes used, while 13 65 gives -4 with 1.
int32_t keytab_decode(const KeyMode* mode, const uint8_t* in, size_t length, size_t* used) {
  *used = 0;
  if (!length) return 0;
  // In a seven-bit mode the top bit is ignored, so 0xC1 is read as 0x41.
  const uint8_t mask = mode->seven_bit ? 0x7F : 0xFF;
  const uint8_t first = in[0] & mask;
  if (key_bit(mode->single, first)) {
    if (mode->direct[first]) *used = 1;
    return mode->direct[first];
  }
  // With the bit clear, the direct entry is the index of the first slot starting with this byte.
  for (size_t i = mode->direct[first]; i + 1 < mode->slot_count; ++i) {
    const uint8_t* slot = mode->slots + i * mode->slot_width;
    // Slots are sorted by first byte, so a different one means there are no more candidates.
    if (slot[0] != first) break;
    size_t n = 0;
    while (slot[n] && n < length && slot[n] == (in[n] & mask)) ++n;
    // Reaching the slot's zero means the whole sequence matched. Longer slots come first, so this
    // is the longest match in the input available.
    if (!slot[n]) {
      *used = n;
      return mode->codes[i];
    }
  }
  return 0;
}
