// The format table: the day names, month names and numbered format texts of
// the format file (".QFM"), built in one work area of 131,072 bytes (then
// shrunk):
//   FmtTable | data (texts, each zero-terminated) | records (8-aligned)
// Record codes: day names -128-k, month names -256-k, F texts -512-n, their
// "=" texts -768-n.
//
// A format file that breaks a rule is abandoned quietly: `fmt_status` tells
// (0 loaded, 70 not openable, 71 malformed or wrong counts) and the table
// keeps what was built before the failing line: lines are met last first, so
// that is every name and text of the lines below it, the names numbered in
// file order among themselves (the first of them -128 or -256). The lookups
// find nothing while no table is loaded.
//
// Process-wide state, single-threaded. Tested by
// tests/terminal/tty_output_tables_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kFmtTableArea = 0x20000;
inline constexpr int kFmtTextChars = 16;

struct FmtRecord {
  int16_t code;
  uint16_t offset;  // from the data start
  uint16_t length;  // terminator not counted
};
static_assert(sizeof(FmtRecord) == 6);

struct FmtTable {
  uint32_t identity[6];
  uint32_t days, months, f_lines, equals;
  FmtRecord* records;
  uint32_t record_count;
  uint8_t* data;
};

extern FmtTable* fmt_table;
extern int fmt_status;

// Thrown by fmttab_error_jump: the format parse is abandoned.
struct FmtAbandoned {
  int error;
};
// The format parse's reporter: abandons the parse (throws FmtAbandoned).
[[noreturn]] void fmttab_error_jump(int error);

// Builds the format table from the file the loader opened (descriptor, size
// and identity in table_parse) and installs it, also when the parse is
// abandoned (FmtAbandoned passes on); the table's size.
size_t fmttab_load();
const FmtRecord* fmttab_find(int32_t code);
// The text widened to 32-bit characters in a static buffer of 16 (no
// terminator); null when absent. More than 16 characters raise APL error 16.
const char32_t* fmttab_text(int32_t code);
size_t fmttab_length(int32_t code);
// Exit routine: releases the format table.
void fmttab_free();
