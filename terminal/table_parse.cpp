// Errors, lexing and key names of the table-file parser. See table_parse.h.
#include "terminal/table_parse.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "platform/session_services.h"

namespace {
// The default for table_read_fn. A short count or -1 goes back unchanged, and keytab_read_file
// turns either into error 7.
long default_read(int fd, void* buffer, unsigned long count) { return ::read(fd, buffer, count); }
}  // namespace

TableErrorHook table_error_hook = nullptr;
TableLocator table_locator = nullptr;
TableReadFn table_read_fn = default_read;
int tty_current_stream = 0;
TableParseState table_parse;

const char16_t* const table_errors[25] = {
    u"",
    u"digit expected",
    u"number exceeds 255",
    u"non-mode line starts with '-'",
    u"unrecognised line code",
    u"file too big",
    u"can't open",
    u"can't read",
    u"file not ASCII / not terminated by newline",
    u"invalid syntax",
    u"string exceeds 30 chars!",
    u"file contains embedded nulls",
    u"duplicate string",
    u"colon expected",
    u"invalid PROG mode",
    u"invalid USER mode",
    u"invalid utf code",
    u"too many strings",
    u"caps exchange value must exceed 4",
    u"already specified as upper case",
    u"can't read scan file",
    u"can't allocate memory",
    u"MOD: filename too long",
    u"too many characters in unicode table",
    u"unknown error",
};

// ---- errors -----------------------------------------------------------------

void table_report(int error) {
  if (table_error_hook)
    table_error_hook(error);
  else
    keytab_error(error);
}

// Points line_start at the newline of a two-byte text whose first byte is the chunk marker, so
// table_line_number stops at once and gives 1, wherever parsing stood before.
void keytab_report_outside(int error) {
  static const uint8_t line_one[2] = {kChunkMarker, '\n'};
  const uint8_t* saved = table_parse.line_start;
  table_parse.line_start = line_one + 1;
  // The destructor puts the old position back also when the hook throws. With no hook installed
  // the process exits inside the report.
  struct Restore {
    const uint8_t* saved;
    ~Restore() { table_parse.line_start = saved; }
  } restore{saved};
  table_report(error);
}

void keytab_error(int error) {
  if (error < 0 || error >= 25) error = 24;
  keytab_fatal(table_errors[error]);
}

// Walks back from line_start to the marker that opens its chunk and counts the newlines passed.
// With a marker, "a\n" and then "b\n", a line_start at "b" passes one newline and gives 2.
unsigned table_line_number() {
  const uint8_t* p = table_parse.line_start;
  if (!p) return 1;
  const uint8_t* buffer = table_read_buffer();
  // Inside the read buffer the walk also stops at the first byte. Text elsewhere has only its
  // marker to stop at, so a marker must stand before line_start there.
  const bool in_buffer = p >= buffer && p <= buffer + kTableReadBuffer;
  unsigned line = 1;
  while ((!in_buffer || p > buffer) && p[-1] != kChunkMarker) {
    --p;
    if (*p == '\n') ++line;
  }
  return line;
}

namespace {
void append(std::u16string& out, const char16_t* text) {
  if (text) out += text;
}
}  // namespace

void keytab_fatal(const char16_t* message) {
  char16_t table_path[kTableNameUnits] = {};
  // The last argument asks for the first existing file. The keyboard locator then leaves its
  // search state alone, so the report does not disturb a later search.
  if (table_locator) table_locator(nullptr, table_path, 1);
  const unsigned line = table_line_number();
  std::u16string mod, include_path;
  if (!table_parse.reading && table_parse.include_length) {
    // The path that was read for the chunk holding the line; asking the
    // locator for the name again would find the including file when both
    // share a name.
    const char16_t* read_path = table_chunk_path(table_parse.line_start);
    if (*read_path) {
      mod = u" MOD:";
      include_path = read_path;
    } else if (table_locator) {
      char16_t found[kTableNameUnits] = {};
      mod = u" MOD:";
      include_path = table_locator(table_parse.include_name, found, 1);
    }
  }
  std::u16string text = u"Stream ";
  for (char c : std::to_string(static_cast<unsigned>(tty_current_stream))) text += static_cast<char16_t>(c);
  text += u": ";
  append(text, table_path);
  text += mod;
  text += include_path;
  text += u" line : ";
  for (char c : std::to_string(line)) text += static_cast<char16_t>(c);
  text += u" ";
  append(text, message);
  text += u". ";
  // Keeps the text to 1023 units, 1024 with its terminator.
  if (text.size() >= 1024) text.resize(1023);
  show_message_box(text.c_str());
  std::exit(1);
}

// ---- character tests and lexing ---------------------------------------------

bool table_is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int table_digit(int c) { return c >= '0' && c <= '9' ? c - '0' : -1; }
int table_hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Printable ASCII without the digits (48 to 57), the colon (58) and the letters (65 to 90, 97 to
// 122).
bool table_is_punct(int c) {
  return (c >= 32 && c <= 47) || (c >= 59 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
bool table_is_text(int c) { return (c >= 32 && c <= 57) || (c >= 59 && c <= 126); }
// The carriage return counts as blank so that lines ending in "\r\n" parse like those ending in
// "\n". The newline does not, so skipping blanks stops at the end of a line.
bool table_is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

const uint8_t* table_skip_blanks(const uint8_t* p, const uint8_t* end) {
  while (p < end && table_is_blank(*p)) ++p;
  return p;
}

// The position is taken by value, so the caller's own does not move. An error 9 whose hook returns
// leaves the rest of the line unread.
void table_check_end(const uint8_t* p, const uint8_t* end) {
  p = table_skip_blanks(p, end);
  if (p < end && *p != '+' && *p != '\n') table_report(9);
}

// Tests a prefix only, so "MODE" also matches "MOD". The position must not lie past the end, since
// the difference is converted to an unsigned size.
bool table_keyword(const uint8_t* p, const uint8_t* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

int32_t keytab_parse_number(const uint8_t*& p, const uint8_t* end) {
  int base = 10;
  // Only a lower-case "x" selects hexadecimal: "0X1F" reads as 0 and stops at the "X". The prefix
  // stays consumed even when no digit follows and error 1 is reported.
  if (end - p >= 2 && p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  auto digit = [&](int c) { return base == 16 ? table_hex_digit(c) : table_digit(c); };
  if (p >= end || digit(*p) < 0) {
    table_report(1);
    table_parse.last_number = 0;
    return 0;
  }
  // Stops accumulating once past the limit, so the value cannot wrap.
  uint32_t value = 0;
  bool over = false;
  for (; p < end && digit(*p) >= 0; ++p) {
    // Digits past the limit are still consumed, so the caller resumes after the whole number. For
    // "99999999" the value passes the limit at 9999999, the eighth digit is skipped, and 9999999
    // is returned after error 2.
    if (over) continue;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit(*p));
    if (value > static_cast<uint32_t>(kMaxTableNumber)) over = true;
  }
  // Stored before the report, so the number is here for a hook to read and stays when the hook
  // throws.
  table_parse.last_number = static_cast<int32_t>(value);
  if (over) table_report(2);
  return static_cast<int32_t>(value);
}

int32_t keytab_parse_byte(const uint8_t*& p, const uint8_t* end) {
  int32_t value = keytab_parse_number(p, end);
  // The value is reported but not cut: when the hook returns, 300 comes back as 300.
  if (value > 255) table_report(2);
  return value;
}

// ---- key names --------------------------------------------------------------

KeyName key_names[kKeyNames] = {
    {"", 32767}, {"WI", -1},  {"SI", -2},  {"QT", -3},  {"ER", -4},  {"TB", -5},  {"BT", -6},  {"EP", -7},
    {"UC", -8},  {"DC", -9},  {"RC", -10}, {"LC", -11}, {"US", -12}, {"DS", -13}, {"RS", -14}, {"LS", -15},
    {"UL", -16}, {"DL", -17}, {"RL", -18}, {"LL", -19}, {"HO", -20}, {"CT", -21}, {"CP", -32}, {"PT", -22},
    {"IN", -23}, {"II", -24}, {"DI", -25}, {"DP", -26}, {"DB", -27}, {"RD", -28}, {"TG", -29}, {"DK", -30},
    {"OP", -31}, {"MV", -33}, {"FD", -34}, {"BK", -35}, {"ZM", -36}, {"SC", -37}, {"RP", -38}, {"NX", -39},
    {"PV", -40}, {"RT", -41}, {"RA", -42}, {"ED", -43}, {"TC", -44}, {"NB", -45}, {"NS", -46}, {"ST", -47},
    {"EN", -48}, {"IF", -49}, {"HK", -50}, {"FX", -51}, {"LN", -52}, {"MC", -53}, {"MR", -54}, {"JP", -55},
    {"D1", -56}, {"D2", -57}, {"D3", -58}, {"D4", -59}, {"D5", -60}, {"U1", -61}, {"U2", -62}, {"U3", -63},
    {"U4", -64}, {"U5", -65}, {"Lc", -66}, {"Rc", -67}, {"LW", -68}, {"RW", -69}, {"Lw", -70}, {"Rw", -71},
    {"Uc", -72}, {"Dc", -73}, {"Ll", -74}, {"Rl", -75}, {"Ul", -76}, {"Dl", -77}, {"Us", -78}, {"Ds", -79},
    {"DD", -80}, {"DH", -81}, {"BH", -82}, {"BP", -83}, {"AB", -84}, {"HT", -85}, {"TH", -86}, {"RM", -87},
    {"CB", -88}, {"PR", -89}, {"", -90},   {"", -91},   {"TL", -92}, {"UA", -93}, {"AO", -94}, {"DO", -95},
    {"GL", -96}, {"CH", -97}, {"PU", -99}, {"PA", -100}, {"TO", -101}, {"MO", -102}, {"S1", -103}, {"S2", -104},
    {"OS", -105}, {"IG", -106}, {"SR", -107},
};

namespace {
bool key_names_sorted = false;

// Bytes are compared unsigned, the order strcmp gives in key_names_sort. The binary search depends
// on the two agreeing.
int compare_name(const KeyName& row, uint8_t first, uint8_t second) {
  const auto r0 = static_cast<uint8_t>(row.name[0]), r1 = static_cast<uint8_t>(row.name[1]);
  if (r0 != first) return r0 < first ? -1 : 1;
  if (r1 != second) return r1 < second ? -1 : 1;
  return 0;
}

// Binary search by the two bytes; *found tells whether a named row matched.
// Without a match the result is the row at which the search stopped.
const KeyName& find_name(uint8_t first, uint8_t second, bool* found) {
  // The table is written in no name order, so it must be sorted before the first search.
  key_names_sort();
  int lo = 0, hi = static_cast<int>(kKeyNames) - 1, mid = 0;
  *found = false;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const int c = compare_name(key_names[mid], first, second);
    if (c == 0) {
      *found = key_names[mid].name[0] != 0;  // the rows without a name match nothing
      return key_names[mid];
    }
    if (c > 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // The last row probed. For "AA" the probes end at "AB", so its code -84 goes back with found
  // false.
  return key_names[mid];
}
}  // namespace

void key_names_sort() {
  if (key_names_sorted) return;
  // A stable sort keeps the three nameless rows in their written order, which fixes the code an
  // empty text gets: the search meets the third of them, -91.
  std::stable_sort(std::begin(key_names), std::end(key_names), [](const KeyName& a, const KeyName& b) {
    return std::strcmp(a.name, b.name) < 0;  // strcmp compares as unsigned char
  });
  key_names_sorted = true;
}

// Tries the forms in turn: dash, "M" or "F" with a number, plain number, name. On return p stands
// after what was consumed, also after an error whose hook returned.
int32_t keytab_parse_code(const uint8_t*& p, const uint8_t* end, bool* dashed) {
  if (dashed) *dashed = false;
  auto digit_at = [&](const uint8_t* q) { return q < end && table_digit(*q) >= 0; };
  if (p < end && *p == '-') {
    // Blanks may stand between the dash and the "M", so "- M3" and "-M3" both give -515. Anything
    // else after the dash is error 3, and p is left on it with the result 0.
    const uint8_t* q = table_skip_blanks(p + 1, end);
    if (q < end && *q == 'M' && digit_at(q + 1)) {
      p = q + 1;
      if (dashed) *dashed = true;
      return -512 - keytab_parse_byte(p, end);
    }
    table_report(3);
    p = q;
    return 0;
  }
  // The digit test keeps names such as "MC" and "FD" out of this branch. "F12" gives -256 - 12 =
  // -268.
  if (p < end && (*p == 'M' || *p == 'F') && digit_at(p + 1)) {
    const int32_t base = *p == 'M' ? -512 : -256;
    ++p;
    return base - keytab_parse_byte(p, end);
  }
  if (digit_at(p)) return keytab_parse_number(p, end);
  // A byte missing at the end of the text counts as 0, so a lone letter matches no two-letter
  // name.
  const uint8_t first = p < end ? *p : 0;
  const uint8_t second = p + 1 < end ? p[1] : 0;
  bool found = false;
  const KeyName& row = find_name(first, second, &found);
  // Moves on even when the name is unknown, so a caller whose hook returns does not meet the same
  // bytes again.
  p = std::min(p + 2, end);
  if (!found) {
    table_report(4);
    return row.code;
  }
  return row.code;
}

const char32_t* keytab_code_name(int32_t code) {
  static char32_t buffer[8];
  auto numbered = [](char32_t letter, int n) {
    buffer[0] = letter;
    size_t i = 1;
    for (char c : std::to_string(n)) buffer[i++] = static_cast<char32_t>(c);
    buffer[i] = 0;
  };
  // Reverses the numbering of keytab_parse_code: -515 becomes "M3" and -268 becomes "F12". The
  // letter, at most three digits and the terminator fit the buffer of eight.
  if (code <= -512 && code >= -512 - 255) {
    numbered(U'M', -512 - code);
  } else if (code <= -256 && code >= -256 - 255) {
    numbered(U'F', -256 - code);
  } else if (code < 0) {
    buffer[0] = 0;
    // A plain scan, because the rows are ordered by name and not by code. A negative code without
    // a named row leaves the string empty.
    for (const KeyName& row : key_names)
      if (row.code == code && row.name[0]) {
        buffer[0] = static_cast<uint8_t>(row.name[0]);
        buffer[1] = static_cast<uint8_t>(row.name[1]);
        buffer[2] = 0;
        break;
      }
  } else {
    buffer[0] = static_cast<char32_t>(code);
    buffer[1] = 0;
  }
  return buffer;
}

namespace {
// Installs a reporter for the length of one call; the previous one is back
// when the call returns or raises.
struct ReporterScope {
  // Initialised before the constructor's body runs, so it holds the previous hook and not the new
  // one.
  TableErrorHook saved = table_error_hook;
  explicit ReporterScope(TableErrorHook hook) { table_error_hook = hook; }
  ~ReporterScope() { table_error_hook = saved; }
};

// Reads one code from the front of the text; whatever follows it is ignored.
int32_t parse_one_code(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  return keytab_parse_code(p, p + std::strlen(text));
}
}  // namespace

int32_t keytab_code_of_name(const char* text) {
  // The hook does nothing, so each failing step goes on with its own value: "AA" gives -84 and
  // "-x" gives 0.
  ReporterScope scope([](int) {});
  return parse_one_code(text);
}

int32_t keytab_code_of_name_apl(const char* text) {
  ReporterScope scope([](int) { ap_signal_error(61); });
  return parse_one_code(text);
}

// ---- the defined-codes set ----------------------------------------------------

DefinedCodes::DefinedCodes(int32_t highest) : bits_(static_cast<size_t>(highest + 4096 + 1) / 8) {}
void DefinedCodes::clear() { std::fill(bits_.begin(), bits_.end(), 0); }
bool DefinedCodes::test(int32_t code) const {
  // The offset makes -4096 bit 0, so negative key codes have places too. Code -4 is bit 4092,
  // which is bit 4 of byte 511.
  const int64_t bit = int64_t{code} + 4096;
  // The sign is tested first because division rounds toward zero: bit -1 would otherwise land in
  // byte 0.
  if (bit < 0 || static_cast<size_t>(bit / 8) >= bits_.size()) return false;
  return bits_[static_cast<size_t>(bit / 8)] & (1u << (bit % 8));
}
void DefinedCodes::set(int32_t code) {
  const int64_t bit = int64_t{code} + 4096;
  // A code outside the range is dropped silently, and test answers false for it, so it never
  // counts as defined.
  if (bit < 0 || static_cast<size_t>(bit / 8) >= bits_.size()) return;
  bits_[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
}
