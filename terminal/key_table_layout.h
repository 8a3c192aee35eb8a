// The records of a keyboard table.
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
#pragma once

#include <cstddef>
#include <cstdint>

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

// Whether bit b of a 256-bit map is set (byte b/8, mask 128 >> b%8).
inline bool key_bit(const uint8_t* bits, unsigned b) { return bits[b / 8] & (128u >> (b % 8)); }
