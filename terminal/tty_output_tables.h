// Output translate tables: which bytes go to a stream for each character and
// each terminal control function (colours, attributes, INIT, RESET, mode
// switches), per output mode; and the stream records that use them.
//
// A table is built from a ".QTL" file in one work area of 131,072 bytes
// (then shrunk) and holds pointers into itself:
//   OutTable | offsets (258 + M units) | lengths ((258 + M) x M bytes) |
//   data | special records (even address, file order, INIT first)
// Index i's sequences lie one after another in mode order from offsets[i];
// lengths[i * M + m] is the length in mode m. Indexes 0..255 are the
// characters in the order their lines were processed, 257 is "CC" and
// 258 + m the switch to output mode m.
//
// Two built-in tables (terminal streams, other streams) serve streams without
// a file; they are never released. Streams that are one device share a
// record; streams whose files are one file share a table (reference count).
//
// Process-wide state, single-threaded. Tested by
// tests/terminal/tty_output_tables_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kOutTableArea = 0x20000;
inline constexpr int kOutputStreams = 32;
inline constexpr int kOutIndexCC = 257;
inline constexpr int kOutIndexSwitch = 258;  // + mode
inline constexpr int32_t kSpecialInit = -1;
inline constexpr int32_t kSpecialReset = -2;
inline constexpr int32_t kSpecialV = -768;   // - n
inline constexpr int32_t kSpecialC = -1024;  // - n
inline constexpr int32_t kSpecialB = -1280;  // - n

struct OutSpecial {
  int16_t code;
  uint16_t offset;  // from the data start
  uint16_t length;
};
static_assert(sizeof(OutSpecial) == 6);

struct OutTable {
  int32_t refs;  // records using the table
  uint32_t identity[6];
  uint32_t modes;
  uint32_t char_count;
  int32_t chars[256];
  uint32_t utf;  // 0, 8 or 16
  uint32_t special_count;
  OutSpecial* specials;
  uint16_t* offsets;
  uint8_t* lengths;
  uint8_t* data;
};

struct OutStream {
  OutTable* table;
  uint32_t identity[6];  // the stream descriptor's
  uint8_t active;        // selected for output since start
  uint16_t column;
};

extern OutStream* tty_output_slots[kOutputStreams];
extern OutStream tty_out_streams[kOutputStreams];
// The record of the console when no stream has a terminal table.
extern OutStream tty_builtin_console;

// The built-in tables: for terminal streams, and for other streams (13 10
// for indexes 2 and 3).
OutTable* outtab_builtin_terminal();
OutTable* outtab_builtin_other();
bool outtab_is_builtin(const OutTable* table);

// The position of `c` in the character list; char_count when not listed.
int outtab_index_of(const OutTable* table, int32_t c);
// The sequence of an index in a mode: its bytes (length in *length).
const uint8_t* outtab_sequence(const OutTable* table, int index, int mode, size_t* length);
// The special record with that code, or null.
const OutSpecial* outtab_special(const OutTable* table, int32_t code);

// Builds a table for the current stream (tty_current_stream) from the file
// the loader opened (descriptor, size and identity in table_parse), installs
// it in the stream's record with reference count 1 and returns its size.
size_t keytab_load_output();
// Drops one reference; frees a table read from a file at the last.
void outtab_release(OutTable* table);
