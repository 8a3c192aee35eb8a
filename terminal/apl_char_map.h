// The APL character map: three constant tables and their conversions.
//
// - `apl_char_map`: the code point of each of the 256 positions of the
//   single-byte APL character set (no code point occurs twice).
// - `term_byte_map`: the byte a plain terminal uses for each position; a
//   permutation of 0..255.
// - `key_char_pairs`: private-use characters a keyboard or session delivers,
//   paired with their key codes (character 0: the pair takes part in no lookup).
//
// The inverses (code point -> position, terminal byte -> position, character
// -> key code) are built once, on the first call that needs them, and never
// released. Single-threaded use; the inverses are process-wide.
//
// Tested by tests/terminal/apl_char_map_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeyCharPair {
  int32_t code;    // key code
  uint16_t ch;     // private-use character; 0 takes part in no lookup
};

inline constexpr size_t kAplChars = 256;
inline constexpr size_t kKeyCharPairs = 146;
// Code points below this are inverted through a direct byte table.
inline constexpr uint32_t kAplDirectLimit = 9728;

extern const uint16_t apl_char_map[kAplChars];
extern const uint8_t term_byte_map[kAplChars];
extern const KeyCharPair key_char_pairs[kKeyCharPairs];

// Position of a code point: the direct table below 9,728, the sorted pairs
// above; 0 when the code point is not in the map.
uint8_t apl_index_of(uint32_t code_point);
// Position through the sorted pairs only, for any code point; 0 when absent.
uint8_t apl_index_of_wide(uint32_t code_point);

// Each position byte in `in` becomes its code point in `out`. Runs from the
// last element to the first, so `out` may overlay `in` (widening in place).
void apl_widen(uint16_t* out, const uint8_t* in, size_t count);
// Each code point becomes its position, as apl_index_of gives it.
void apl_narrow(uint8_t* out, const uint16_t* in, size_t count);

// Copies n 16-bit units (regions must not overlap).
void copy_units16(uint16_t* out, const uint16_t* in, size_t count);
// Returns its second argument unchanged.
int32_t pass_second(int32_t first, int32_t second);
// Byte copies: forward, and from the end (for an output above an overlapping
// input).
void copy_bytes(uint8_t* out, const uint8_t* in, size_t count);
void copy_bytes_backward(uint8_t* out, const uint8_t* in, size_t count);

size_t key_char_count();  // 146

// Replaces each position in place by its terminal byte.
void term_bytes_from_index(uint8_t* bytes, size_t count);
// Replaces each terminal byte in place by its position, building the inverse
// first when needed.
void term_bytes_to_index(uint8_t* bytes, size_t count);
// Builds the terminal-byte inverse if it is not built yet; a failure to
// allocate it raises APL error 10.
void term_inverse_build();

// The key code of a private-use character; 0 when there is none or the value
// lies outside 0..65,535. The first call sorts the pairs by character and ends
// the process with system error 789 if two of them share a character.
int32_t key_char_map(int32_t value);
// key_char_map's code when it finds one, else the value itself.
int32_t key_char_map_or_self(int32_t value);
