// The system's one UTF-8 / UTF-16 coder.
//
// Every conversion between UTF-8 and UTF-16 in the system goes through this
// unit: the string library's transcoding (strings/utf.h, which includes this
// header and builds its runs, counts and widening on it), the stand-ins'
// paths, names and command lines, the configuration search and the parent's
// command tail. It lives in the bottom layer because the stand-ins convert
// every path they hand to Linux; it depends on nothing but the C++ library.
//
// Characters: UTF-8 coding is driven by one six-row table (sequences of one
// to six bytes, values 0 to 0x7FFFFFFF); surrogate values and values above
// 0x10FFFF are coded like any other value, so the character coders are width
// converters, not validators. Whole texts come in three strengths, chosen by
// what the caller's text may hold:
//   - utf8_append_utf16: lenient; a byte that starts no valid sequence stands
//     for itself, so nothing of a command line or an environment is lost.
//   - utf8_to_utf16 / utf16_to_utf8: Unicode scalar values only; whatever is
//     not one (an invalid, overlong, surrogate or out-of-range sequence; an
//     unpaired surrogate unit) becomes U+FFFD.
//   - utf16_to_utf8_exact: refuses a lone surrogate, which has no UTF-8 form
//     (a path that names one must not name another file).
//
// Failure channel: return values only (-1, false or U+FFFD as each function
// says); nothing raises, nothing reads past the input it is given (a
// zero-terminated input is read up to its terminator only). Every function is
// reentrant (the table is constant).
//
// Tested by tests/utf/utf_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One row of the UTF-8 table: a lead byte b belongs to the row when
// (b & lead_mask) == lead_value.
struct Utf8Row {
  uint8_t lead_mask;
  uint8_t lead_value;
  uint8_t shift;     // bit position of the value's part carried by the lead byte
  uint32_t maximum;  // largest value of this length; also the decoding mask
  uint32_t minimum;  // smallest value that may use this length
};
// Six rows (lengths 1 to 6) and a row of zeros.
extern const Utf8Row utf8_table[7];

// ---- One character ------------------------------------------------------------

// Encodes one value into buf (room for 6 bytes): bytes written (1-6), or -1
// for a value above 0x7FFFFFFF.
int utf8_encode_char(uint32_t value, uint8_t* buf);

// Decodes one sequence starting at bytes: bytes consumed (1-6), or -1 for an
// invalid or overlong sequence. Reads continuation bytes only while they are
// continuation bytes, so a zero-terminated input is never overrun.
int utf8_decode_char(uint32_t* out, const uint8_t* bytes);
// The same over at most `length` bytes: a sequence cut short gives -1.
int utf8_decode_char_n(uint32_t* out, const uint8_t* bytes, uint64_t length);

// As utf8_decode_char with the bytes taken from `reader`, which returns the
// next byte (0-255) or a value above 255 at the end.
using Utf8ByteReader = unsigned (*)(void* context);
int utf8_read_char(uint32_t* out, Utf8ByteReader reader, void* context);

// One value as UTF-16: 1 unit below 0x10000, else a pair (only bits 0-19 of
// value - 0x10000 reach it). Units written.
int utf16_from_code_point(uint32_t value, char16_t out[2]);
// One character from units (a high surrogate takes the next unit unless that
// is the terminator; the next unit is not tested): units consumed, 1 or 2.
int utf16_decode_char(uint32_t* out, const char16_t* units);
// As utf16_decode_char with units from `reader` (a negative value at the
// end): 1, or -1 when a read returns a negative value.
using Utf16UnitReader = int (*)(void* context);
int utf16_read_char(uint32_t* out, Utf16UnitReader reader, void* context);

inline bool utf16_is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool utf16_is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool utf16_is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The value of a pair; the units are not tested (only their low 10 bits count).
inline uint32_t utf16_pair_value(uint32_t high, uint32_t low) {
  return (((high & ~0xD800u) << 10) | (low & ~0xDC00u)) + 0x10000;
}

// ---- Whole texts --------------------------------------------------------------

// Appends UTF-8 bytes to `out` as UTF-16 (a pair above 0xFFFF). A byte that
// starts no valid sequence stands for itself, so no input is lost: command
// lines and environments are not always valid UTF-8.
void utf8_append_utf16(std::u16string& out, std::string_view bytes);

// UTF-8 to UTF-16, scalar values only: each invalid, overlong, cut-short,
// surrogate or out-of-range sequence (its lead byte and the continuation
// bytes that follow it, up to the length the lead byte announces) becomes one
// U+FFFD; a byte that can lead no sequence of one to four bytes becomes one
// U+FFFD by itself.
std::u16string utf8_to_utf16(std::string_view bytes);

// UTF-16 to UTF-8: a pair is one character; an unpaired surrogate becomes
// U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// UTF-16 to UTF-8 without replacement: false, `out` unchanged, when the text
// holds an unpaired surrogate.
bool utf16_to_utf8_exact(std::u16string_view units, std::string& out);
