// The table-file parser: the common reader and parser of keyboard (.QKY),
// output translate (.QTL) and format (.QFM) table files.
//
// Reading: the loader opens a file and records its descriptor and size in
// `table_parse`; `keytab_read_file` reads it into the end of the read buffer
// and every file it includes (a first line "MOD: name") into the space just
// before it, each chunk preceded by a form feed (the chunk marker). The text
// therefore runs innermost include first, requested file last.
//
// Walking: every pass visits the lines from the last to the first, so the
// first line processed for a code is the latest in the file, and an including
// file's lines come before those of its includes. A defined-codes set makes
// that first line the one that counts.
//
// Errors: every error is a number handed to `table_error_hook`. With no hook
// installed, `keytab_error` reports it: a message box naming the stream, the
// table, the include being read, the line and the message, then exit status 1.
// A hook that returns lets parsing go on with the value the failing step
// produced; a hook may also throw to abandon the parse.
//
// Process-wide state, single-threaded; one table is parsed at a time.
//
// Tested by tests/terminal/table_parse_test.cpp (in forked children where the
// report ends the process) and tests/terminal/table_fuzz_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t kTableReadBuffer = 32768;
inline constexpr size_t kTableNameUnits = 260;  // include names, paths
inline constexpr int kMaxTableModes = 16;
inline constexpr uint8_t kChunkMarker = 12;
inline constexpr int32_t kMaxTableNumber = 0x1FFFFF;

// Error reporter: called with an error number; may return, or throw.
using TableErrorHook = void (*)(int error);
// Table locator: a name (null: the current stream's own table), a result
// buffer of kTableNameUnits units, and whether the first existing file is
// wanted rather than the next one. Returns the buffer (empty: nothing found).
using TableLocator = char16_t* (*)(const char16_t* name, char16_t* result, int first_existing);
// The read call the reader uses (replaceable so that a test can make it
// short): like read(2).
using TableReadFn = long (*)(int fd, void* buffer, unsigned long count);

extern TableErrorHook table_error_hook;
extern TableLocator table_locator;
extern TableReadFn table_read_fn;
// The current stream number, named in every report.
extern int tty_current_stream;

struct TableParseState {
  const uint8_t* line_start = nullptr;  // current line, for line numbers
  char16_t include_name[kTableNameUnits] = {};
  size_t include_length = 0;
  bool reading = false;
  int32_t last_number = 0;
  int32_t current_code = 0;
  // The file the loader opened, for keytab_read_file.
  int fd = -1;
  uint32_t size = 0;
  uint32_t identity[6] = {};  // the opened file's identity (sharing)
  // Whether a first "MOD" line is followed; when not, it stays a line of
  // the text (format files have no includes).
  bool follow_includes = true;
};
extern TableParseState table_parse;

// The 25 messages of table-file errors, by number.
extern const char16_t* const table_errors[25];

// ---- errors ---------------------------------------------------------------
// Reports `error` through the hook (or keytab_error when there is none).
void table_report(int error);
// Reports with a current line of its own (line 1), for use outside any text.
void keytab_report_outside(int error);
// Shows the message of `error` (24 for numbers of 25 or more and negatives)
// through keytab_fatal. Does not return.
[[noreturn]] void keytab_error(int error);
// "Stream %u: <table><MOD:include> line : N <message>. " in a message box,
// then exit status 1.
[[noreturn]] void keytab_fatal(const char16_t* message);
// One-based line number of the current line within its chunk.
unsigned table_line_number();

// ---- character tests and lexing ------------------------------------------
bool table_is_letter(int c);
int table_digit(int c);      // 0..9, or -1
int table_hex_digit(int c);  // 0..15, or -1
bool table_is_punct(int c);  // space and punctuation but the colon
bool table_is_text(int c);   // printable but the colon
bool table_is_blank(int c);  // space, tab, carriage return
const uint8_t* table_skip_blanks(const uint8_t* p, const uint8_t* end);
// Blanks, then the end of the line or "+", else error 9.
void table_check_end(const uint8_t* p, const uint8_t* end);
// Whether the text at p starts with the keyword (byte for byte).
bool table_keyword(const uint8_t* p, const uint8_t* end, const char* word);

// Decimal, or hexadecimal after "0x". Error 1 when no digit of the base
// follows; error 2 as soon as the value passes 2,097,151.
int32_t keytab_parse_number(const uint8_t*& p, const uint8_t* end);
// A number of 0..255; error 2 above.
int32_t keytab_parse_byte(const uint8_t*& p, const uint8_t* end);
// A key code: "-M<n>" or "M<n>" a mode (-512-n), "F<n>" a function key
// (-256-n), a number a character, else a two-character key name. Sets
// *dashed when the code was written with a leading dash.
int32_t keytab_parse_code(const uint8_t*& p, const uint8_t* end, bool* dashed = nullptr);

// ---- key names --------------------------------------------------------------
struct KeyName {
  char name[4];
  int32_t code;
};
inline constexpr size_t kKeyNames = 107;
extern KeyName key_names[kKeyNames];
void key_names_sort();  // once per process
// "M<n>", "F<n>", the two-character name, or the code itself as one
// character; a static buffer the next call overwrites.
const char32_t* keytab_code_name(int32_t code);
// One key code with errors ignored; an unknown name gives the code of the
// row at which the search stopped.
int32_t keytab_code_of_name(const char* text);
// One key code; errors raise APL error 61. The previous reporter is back in
// place when the call returns or raises.
int32_t keytab_code_of_name_apl(const char* text);

// ---- reading and walking ---------------------------------------------------
// Reads the opened file and its includes into [start, end); returns the
// position of the chunk marker before the innermost chunk (null when a
// reporter returned from an error that leaves no text).
uint8_t* keytab_read_file(uint8_t* start, uint8_t* end);
// The process's read buffer of kTableReadBuffer bytes.
uint8_t* table_read_buffer();
// The path read for the chunk that holds `position` (empty for the requested
// file, which the loader opened).
const char16_t* table_chunk_path(const uint8_t* position);

using TableLineRoutine = void (*)(void* context, const uint8_t* start, const uint8_t* end);
// Walks the lines from the last to the first, setting the current line start;
// calls the routine for every line that is neither blank nor a comment.
void keytab_for_each_line(void* context, const uint8_t* start, const uint8_t* end, TableLineRoutine routine);
// The largest number of commas after a line's last colon (text after "+"
// ignored), plus 1. More than 16 is error 5, reported as line 1.
int keytab_count_columns(const uint8_t* start, const uint8_t* end);

// ---- the defined-codes set -------------------------------------------------
// One bit per code from -4096 up to `highest`.
class DefinedCodes {
 public:
  explicit DefinedCodes(int32_t highest);
  void clear();
  bool test(int32_t code) const;
  void set(int32_t code);
  size_t bytes() const { return bits_.size(); }

 private:
  std::vector<uint8_t> bits_;
};
inline constexpr int32_t kKeyCodesHighest = 0x1FFFFF;        // 262,656 bytes
inline constexpr int32_t kTranslateCodesHighest = 0x200000 + 511;  // 262,720 bytes
inline constexpr int32_t kFormatCodesHighest = 767;          // 608 bytes
