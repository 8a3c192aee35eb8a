// Keyboard tables: how the byte sequences a terminal sends on a stream become
// key codes, in up to 16 keyboard modes, with the stream's PROG and USER
// modes, Caps Lock pairs, the UTF setting and key descriptions.
//
// The records a table is made of are in key_table_layout.h.
//
// Process-wide state: the 32 input slots and the built-in table. Errors go
// through table_report (table_parse.h). Single-threaded.
//
// Tested by tests/terminal/key_table_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/key_table_layout.h"
#include "terminal/table_parse.h"

inline constexpr size_t kKeyTableArea = 0x20000;
inline constexpr int kInputStreams = 32;

struct InputSlot {
  KeyTable* table;
  uint8_t prog;
  uint8_t user;
};
extern InputSlot tty_input_slots[kInputStreams];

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
