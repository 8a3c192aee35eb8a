// Output translate tables: lookups, the built-in tables and the loader.
// See tty_output_tables.h.
#include "terminal/tty_output_tables.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstring>

#include "terminal/apl_char_map.h"
#include "terminal/table_area.h"
#include "terminal/table_lines.h"

// Builds the per-stream output tables and answers lookups in them. keytab_load_output parses the
// file already opened through table_parse, with OutputBuild receiving what each line defines, and
// installs the finished table in the current stream's record. Streams without a file get one of
// two static tables, built on first request. Both kinds have the same layout, so outtab_sequence
// and outtab_special read them alike. Tables are held by reference count; a slot is only a pointer
// to a record and several slots may name the same one.
OutStream* tty_output_slots[kOutputStreams];
OutStream tty_out_streams[kOutputStreams];
OutStream tty_builtin_console;

namespace {

constexpr size_t round_even(size_t n) { return (n + 1) & ~size_t{1}; }
constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

// ---- the built-in tables ----------------------------------------------------------

struct ColourPair {
  uint8_t n;
  uint32_t text, background;
};
constexpr ColourPair kColours[] = {
    {0, 0xC0C0C0, 0x000000},   {1, 0x000080, 0x000080},   {2, 0x008000, 0x008000},   {3, 0x008282, 0x008282},
    {4, 0x800000, 0x800000},   {5, 0x800080, 0x800080},   {6, 0x808000, 0x808000},   {7, 0x000000, 0xC0C0C0},
    {8, 0xFFFFFF, 0xFFFFFF},   {9, 0x0000FF, 0x0000FF},   {10, 0x00FF00, 0x00FF00},  {11, 0x00FFFF, 0x00FFFF},
    {12, 0xFF0000, 0xFF0000},  {13, 0xFF00FF, 0xFF00FF},  {14, 0xFFFF00, 0xFFFF00},  {15, 0x828282, 0x828282},
    {100, 0x008000, 0xFFFFFF}, {101, 0xFF0000, 0xFFFFFF}, {102, 0x0000FF, 0xFFFFFF}, {129, 0xFF0000, 0xFFFFFF},
    {130, 0x0000FF, 0xFFFFFF}, {131, 0x000080, 0xFFFFFF}, {132, 0x0000FF, 0xFFFFFF}, {133, 0x000080, 0xFFFFFF},
    {134, 0x808080, 0xFFFFFF}, {135, 0x000000, 0xFFFFFF}, {136, 0x808080, 0xFFFFFF}, {137, 0x008000, 0xFFFFFF},
    {138, 0x800000, 0xFFFFFF}, {139, 0x008080, 0xFFFFFF}, {140, 0x800080, 0xFFFFFF}, {141, 0x000000, 0xFFFFFF},
    {142, 0x808080, 0xFFFFFF}, {143, 0x0000FF, 0xFFFFFF}, {144, 0x0000FF, 0xFFFFFF}, {234, 0xFF0000, 0x000000},
    {235, 0xFF0000, 0x828282}, {236, 0x00FF00, 0x000000}, {237, 0x00FF00, 0x828282}, {238, 0xFFFFFF, 0x000000},
    {239, 0xFFFFFF, 0x828282}, {240, 0x00FFFF, 0x000000}, {241, 0x00FFFF, 0x828282}, {242, 0x00FFFF, 0x000000},
    {243, 0x00FFFF, 0x828282}, {244, 0xFFFFFF, 0xFF0000}, {245, 0xFFFFFF, 0xFF0000}, {248, 0xFFFFFF, 0x008080},
    {249, 0xFF0000, 0xFFFFFF}, {250, 0x000000, 0xFFFFFF}, {252, 0xFFFF00, 0x000000}, {253, 0xFFFF00, 0x808080},
    {254, 0x000000, 0xC0C0C0}, {255, 0xFFFFFF, 0xFF0000},
};
constexpr size_t kColourPairs = sizeof kColours / sizeof kColours[0];
static_assert(kColourPairs == 54);

// One mode: 259 offsets and lengths; data: the terminal map, 13 10, then the
// colour triples.
struct BuiltinTable {
  OutTable table;
  uint16_t offsets[kOutIndexSwitch + 1];
  uint8_t lengths[kOutIndexSwitch + 1];
  // Holds the larger form exactly: 256 + 2 + 54 pairs x 2 colours x 3 bytes = 582.
  uint8_t data[256 + 2 + kColourPairs * 2 * 3];
  alignas(2) OutSpecial specials[kColourPairs * 2];
};
BuiltinTable builtin_terminal, builtin_other;
bool builtins_ready = false;

// Index i is the byte value itself, so no character list is filled and char_count stays 0.
// term_byte_map is copied, so a later change to the map does not reach the table. Indexes given no
// sequence here keep length 0 from the memset.
void build_builtin(BuiltinTable& b, bool crlf) {
  std::memset(&b, 0, sizeof b);
  OutTable& t = b.table;
  // The table's own reference: streams count on top of it, so balanced releases never bring it to
  // 0.
  t.refs = 1;
  t.modes = 1;
  t.utf = 8;
  t.offsets = b.offsets;
  t.lengths = b.lengths;
  t.data = b.data;
  t.specials = b.specials;
  std::memcpy(b.data, term_byte_map, 256);
  for (int i = 0; i < 256; ++i) {
    b.offsets[i] = static_cast<uint16_t>(i);
    b.lengths[i] = 1;
  }
  size_t end = 256;
  if (crlf) {
    b.data[end] = 13;
    b.data[end + 1] = 10;
    // Both indexes share the two bytes at offset 256 instead of their single map bytes.
    for (int i : {2, 3}) {
      b.offsets[i] = static_cast<uint16_t>(end);
      b.lengths[i] = 2;
    }
    end += 2;
  }
  for (const ColourPair& pair : kColours) {
    for (int which = 0; which < 2; ++which) {
      const uint32_t rgb = which ? pair.background : pair.text;
      OutSpecial& s = b.specials[t.special_count++];
      // Pair 7 gets code -1031 for its text colour and -1287 for its background. With n at most
      // 255 the text codes end at -1279, just short of the first background code, -1280.
      s.code = static_cast<int16_t>((which ? kSpecialB : kSpecialC) - pair.n);
      s.offset = static_cast<uint16_t>(end);
      s.length = 3;
      // Highest byte first: 0x808000 is stored as 80 80 00 in hexadecimal.
      b.data[end++] = static_cast<uint8_t>(rgb >> 16);
      b.data[end++] = static_cast<uint8_t>(rgb >> 8);
      b.data[end++] = static_cast<uint8_t>(rgb);
    }
  }
}

void ensure_builtins() {
  // A second build would wipe the tables and set refs back to 1 while records still count on them.
  if (builtins_ready) return;
  build_builtin(builtin_terminal, false);
  build_builtin(builtin_other, true);
  tty_builtin_console.table = &builtin_terminal.table;
  builtins_ready = true;
}

}  // namespace

OutTable* outtab_builtin_terminal() {
  ensure_builtins();
  return &builtin_terminal.table;
}

OutTable* outtab_builtin_other() {
  ensure_builtins();
  return &builtin_other.table;
}

// Compares addresses only, so it also works before the tables are built.
bool outtab_is_builtin(const OutTable* table) {
  return table == &builtin_terminal.table || table == &builtin_other.table;
}

// ---- lookups ---------------------------------------------------------------------------

int outtab_index_of(const OutTable* table, int32_t c) {
  const int32_t* end = table->chars + table->char_count;
  return static_cast<int>(std::find(table->chars, end, c) - table->chars);
}

// Only the offset for mode 0 is stored; later modes are reached by adding the lengths before them.
// With offset 10 and lengths 1, 3, 2, mode 2 starts at 14 and has length 2. Nothing is
// range-checked: index must be below 258 + modes and mode below modes.
const uint8_t* outtab_sequence(const OutTable* table, int index, int mode, size_t* length) {
  const uint8_t* lengths = table->lengths + static_cast<size_t>(index) * table->modes;
  size_t offset = table->offsets[index];
  for (int m = 0; m < mode; ++m) offset += lengths[m];
  *length = lengths[mode];
  return table->data + offset;
}

const OutSpecial* outtab_special(const OutTable* table, int32_t code) {
  for (uint32_t i = 0; i < table->special_count; ++i)
    if (table->specials[i].code == code) return &table->specials[i];
  return nullptr;
}

void outtab_release(OutTable* table) {
  // Built-in tables are counted down too but never freed. A file table is one block that its own
  // pointers point into, so a single free ends all its parts.
  if (!table || --table->refs > 0 || outtab_is_builtin(table)) return;
  std::free(table);
}

// ---- the loader ------------------------------------------------------------------------

namespace {

// Offsets are 16-bit: all sequence data lies within this many bytes.
constexpr size_t kDataSpan = 0x10000;

// Sequence bytes grow up from the start of the free space while special records grow down from its
// end, so neither count has to be known before the parse.
struct OutputBuild : TranslateLineSink {
  OutTable* table;
  uint8_t* data_end;
  OutSpecial* specials;  // the lowest record so far (they grow downwards)

  // Appends bytes to the data; false (error 5 reported) when they would
  // reach the special records or lie beyond the 16-bit offsets' reach.
  bool append(const uint8_t* bytes, int length, uint16_t* offset) {
    // Ending exactly at 65,536 is allowed, as the last byte then has offset 65,535.
    if (data_end + length > reinterpret_cast<uint8_t*>(specials) ||
        static_cast<size_t>(data_end + length - table->data) > kDataSpan) {
      table_report(5);
      return false;
    }
    *offset = static_cast<uint16_t>(data_end - table->data);
    std::memcpy(data_end, bytes, static_cast<size_t>(length));
    data_end += length;
    return true;
  }

  int char_index(int32_t c) override {
    const int index = outtab_index_of(table, c);
    if (index < static_cast<int>(table->char_count)) return index;
    // A character already listed is still found when the list is full; only a new one is refused.
    if (table->char_count == 256) {
      table_report(23);
      return -1;
    }
    table->chars[table->char_count++] = c;
    return index;
  }

  void index_sequence(int index, int mode, const uint8_t* bytes, int length) override {
    // With one mode, 258 is the only valid switch index and 259 is refused.
    if (index >= kOutIndexSwitch + static_cast<int>(table->modes)) return table_report(9);  // no such mode
    uint16_t offset = 0;
    if (!append(bytes, length, &offset)) return;
    // The other modes must be appended directly after mode 0, with nothing in between, because
    // outtab_sequence finds them by adding lengths.
    if (mode == 0) table->offsets[index] = offset;
    table->lengths[static_cast<size_t>(index) * table->modes + static_cast<size_t>(mode)] = static_cast<uint8_t>(length);
  }

  void special_sequence(int32_t code, const uint8_t* bytes, int length) override {
    if (data_end + sizeof(OutSpecial) > reinterpret_cast<uint8_t*>(specials - 1)) return table_report(5);
    // The record is claimed before its bytes are appended, so that append measures against the
    // lowered limit. A failed append gives it back, leaving no half-filled record.
    --specials;
    uint16_t offset = 0;
    if (!append(bytes, length, &offset)) {
      ++specials;
      return;
    }
    *specials = OutSpecial{static_cast<int16_t>(code), offset, static_cast<uint16_t>(length)};
  }

  void utf(int value) override { table->utf = static_cast<uint32_t>(value); }
};

}  // namespace

size_t keytab_load_output() {
  TableArea block(kOutTableArea);
  uint8_t* const area = block.data();
  if (!area) return 0;
  auto* table = reinterpret_cast<OutTable*>(area);
  // Lets keytab_open_output recognise the same file on a later stream and share this table.
  std::memcpy(table->identity, table_parse.identity, sizeof table->identity);

  DefinedCodes defined(kTranslateCodesHighest);
  uint8_t* buffer = table_read_buffer();
  uint8_t* end = buffer + kTableReadBuffer;
  uint8_t* text = keytab_read_file(buffer, end);
  if (!text) return 0;
  const int modes = keytab_count_columns(text, end);
  const size_t indexes = kOutIndexSwitch + static_cast<size_t>(modes);
  table->modes = static_cast<uint32_t>(modes);
  // With two modes there are 260 indexes: 520 bytes of offsets, then 520 bytes of lengths, then
  // the data.
  table->offsets = reinterpret_cast<uint16_t*>(area + round8(sizeof(OutTable)));
  table->lengths = reinterpret_cast<uint8_t*>(table->offsets + indexes);
  table->data = table->lengths + indexes * static_cast<size_t>(modes);

  OutputBuild build;
  build.table = table;
  build.data_end = table->data;
  // Rounds the top down to a whole number of records: 131,072 leaves 2 over, so it lies at
  // 131,070. That is even, and so is every record below it.
  build.specials = reinterpret_cast<OutSpecial*>(area + kOutTableArea - kOutTableArea % sizeof(OutSpecial));
  OutSpecial* const top = build.specials;
  table_parse.include_length = 0;
  TranslateLinePass pass{&build, &defined, modes};
  keytab_for_each_line(&pass, text, end, keytab_translate_line);

  // Lowest address first is file order (lines were met last first).
  const size_t count = static_cast<size_t>(top - build.specials);
  // The records close up behind the data. Their old place is even and not below the data's end, so
  // rounding up cannot pass it; the two ranges may overlap, hence memmove.
  auto* specials = reinterpret_cast<OutSpecial*>(area + round_even(static_cast<size_t>(build.data_end - area)));
  std::memmove(static_cast<void*>(specials), build.specials, count * sizeof(OutSpecial));
  for (size_t i = 1; i < count; ++i)
    if (specials[i].code == kSpecialInit) {
      // An exchange, not a shift: A, B, INIT, D becomes INIT, B, A, D.
      std::swap(specials[0], specials[i]);
      break;
    }
  table->specials = specials;
  table->special_count = static_cast<uint32_t>(count);
  table->refs = 1;
  const size_t size = static_cast<size_t>(reinterpret_cast<uint8_t*>(specials + count) - area);

  // The table holds absolute addresses into the block, so the shrinking must leave it where it is.
  block.keep(size);
  OutStream& record = tty_out_streams[tty_current_stream & (kOutputStreams - 1)];
  // Installed last, so a build given up earlier leaves the record as it was. The old pointer is
  // overwritten without a release; keytab_open_output has dropped it before.
  record.table = table;
  return size;
}
