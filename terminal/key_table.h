// Keyboard tables: how the byte sequences a terminal sends on a stream become
// key codes, in up to 16 keyboard modes, with the stream's PROG and USER
// modes, Caps Lock pairs, the UTF setting and key descriptions.
//
// A table is built in one work area of 131,072 bytes (then shrunk to its
// size) and holds pointers into itself, so it never moves:
//   KeyTable header | KeyMode 0, its slots, its codes (8-aligned) | ... |
//   the description list
// A mode decodes a byte that starts no multi-byte sequence through its direct
// entry (the key code, 0 none); a byte that starts multi-byte sequences has
// the index of its first string slot instead. Slots are zero-terminated and
// of one width, sorted by first byte, then length descending, then bytes;
// the last slot is empty.
//
// Process-wide state: the 32 input slots and the built-in table. Errors go
// through table_report (table_parse.h). Single-threaded.
//
// Tested by tests/terminal/key_table_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/table_parse.h"

inline constexpr size_t kKeyTableArea = 0x20000;
inline constexpr int kInputStreams = 32;
inline constexpr int kMaxKeySlots = 32768;

struct KeyMode {
  uint8_t mode_line;  // the mode's switch was written with a leading dash
  uint8_t seven_bit;  // no byte above 127 and no UTF value: mask input to 7 bits
  uint8_t terminal;   // the stream was a terminal when the table was built
  uint8_t utf;
  uint8_t single[32];    // bit b set: no multi-byte sequence starts with b
  uint16_t direct[256];  // key code (0..65,535) or first slot index
  uint16_t slot_count;
  uint16_t slot_width;
  int32_t* codes;  // one per slot, after the slots, 8-aligned
  uint8_t slots[];
};

struct KeyTable {
  uint32_t identity[6];
  uint8_t modes;
  uint8_t prog;
  uint8_t user;
  uint8_t utf;
  uint8_t caps_lock;
  uint8_t case_bits[32];  // bit c: c is the upper-case member of a pair
  uint8_t exchange[256];  // partner of each code of a case pair, 0 none
  KeyMode* mode[16];
  char32_t* descriptions;  // (name, text) pairs, ended by an empty name
  void (*release)(KeyTable*);
};

struct InputSlot {
  KeyTable* table;
  uint8_t prog;
  uint8_t user;
};
extern InputSlot tty_input_slots[kInputStreams];

// Whether bit b of a 256-bit map is set (byte b/8, mask 128 >> b%8).
inline bool key_bit(const uint8_t* bits, unsigned b) { return bits[b / 8] & (128u >> (b % 8)); }

// Builds a table for the current stream from the file the loader opened
// (descriptor, size and identity in table_parse), registers it in the
// stream's slot and returns its size. `terminal`: whether the stream is one.
size_t keytab_load_input(bool terminal);
// Gives the stream the built-in table of a stream that is no terminal.
void keytab_use_builtin(int stream);
const KeyTable* keytab_builtin();

// The description of the first pair whose name equals `name`; "" when none
// or the stream has no table.
const char32_t* keytab_description(int stream, const char32_t* name);
int32_t keytab_to_lower(int stream, int32_t code);
int32_t keytab_to_upper(int stream, int32_t code);
// Sets the current USER mode when kind is -2049, else the PROG mode;
// returns the previous one.
int tty_set_mode(int stream, int mode, int kind);
bool tty_has_input_table(int stream);
bool tty_console_has_keyboard();
// The bytes that give `code` in stream 0's current PROG mode (the one byte
// whose direct entry is the code, else the first slot with it); the length,
// 0 when none. `out` holds at least 31 bytes.
int tty_key_sequence(int32_t code, uint8_t* out);
// Whether the code is 13 or 133.
bool tty_is_newline(int32_t code);

// Decodes the bytes at `in` in a mode: the key code and the bytes used
// (0 when no sequence matches). For tests and the decoder.
int32_t keytab_decode(const KeyMode* mode, const uint8_t* in, size_t length, size_t* used);
