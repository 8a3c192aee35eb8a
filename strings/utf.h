// UTF-8, UTF-16 and UTF-32 transcoding.
//
// Text inside the system is made of one-, two- or four-byte characters
// (element types 0/7, 8 and 9); the platform wants UTF-16 and byte streams
// carry UTF-8. UTF-8 coding is driven by one six-row table (sequences of one
// to six bytes, values 0 to 0x7FFFFFFF). Surrogate values and values above
// 0x10FFFF are coded like any other value: the coders are width converters,
// not validators. Every function is reentrant (the table is constant).
//
// Failure channel: the UTF-8 functions return -1 (invalid or overlong input,
// a value above 0x7FFFFFFF, a bad unit size, a full buffer); bytes already
// written stay. `widen_to_utf16` raises APL error 11 for a non-character
// element type and, when pairs are not allowed, for a character above 0xFFFF.
// No function reads past the input it is given (a zero-terminated input is
// read up to its terminator only).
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

// Encodes `count` units of `size` bytes (1, 2 or 4; zero-extended) as UTF-8,
// one unit at a time. With a buffer: -1 when a sequence would end past
// buffer + capacity. Without one: the length only, up to 268435456 bytes.
int64_t utf8_from_units(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity);
// As above into a buffer, then a zero byte: bytes written including it, or -1.
int64_t utf8_from_units_z(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity);

// Decodes `length` bytes into units of `size` bytes (2: the low 16 bits, no
// pairs made; 4: the value). Before each character one more unit must fit in
// `capacity` bytes (also when only counting, buffer null). Characters decoded,
// or -1.
int64_t utf8_to_units(const uint8_t* bytes, uint64_t length, void* buffer, int size, uint64_t capacity);

// Characters before the zero terminator; an invalid sequence ends the count.
uint64_t utf8_count_chars(const char* text);

// One value as UTF-16: 1 unit below 0x10000, else a pair (only bits 0-19 of
// value - 0x10000 reach it). Units written.
int utf16_from_code_point(uint32_t value, char16_t out[2]);
// One character from units (a high surrogate takes the next unit unless that
// is the terminator): units consumed, 1 or 2.
int utf16_decode_char(uint32_t* out, const char16_t* units);
// As utf16_decode_char with units from `reader` (a negative value at the
// end): 1, or -1 when a read returns a negative value.
using Utf16UnitReader = int (*)(void* context);
int utf16_read_char(uint32_t* out, Utf16UnitReader reader, void* context);
// Characters before the terminator, a pair counted once.
uint64_t utf16_count_chars(const char16_t* text);
// Decodes a zero-terminated UTF-16 text into at most `capacity` 32-bit
// elements, then stores a 0 when room remains. Characters stored.
uint64_t utf16_to_utf32(char32_t* dst, uint64_t capacity, const char16_t* src);

// `count` characters of element type 0, 7 (bytes), 8 (16-bit) or 9 (32-bit)
// as UTF-16 into at most `capacity` units; a pair is stored only when both
// units fit (else the conversion ends). With pairs not allowed a character
// needing a pair raises 11 after its pair is stored. Another type raises 11.
// No terminator is added. Units written.
uint64_t widen_to_utf16(char16_t* dst, uint64_t capacity, const void* src, uint64_t count, unsigned type,
                        int pairs_allowed);
// Units that `count` characters of `type` need at most (source not read):
// count for 0, 7 and 8; 2 x count for 9; 0 otherwise.
uint64_t utf16_units_needed(const void* src, unsigned type, uint64_t count);

inline uint64_t min_count(uint64_t a, uint64_t b) { return a < b ? a : b; }
// Copies n 16-bit units; returns dst.
char16_t* gmemcpy(char16_t* dst, const char16_t* src, uint64_t n);

// Appends UTF-8 bytes to `out` as UTF-16 (a pair above 0xFFFF). A byte that
// starts no valid sequence stands for itself, so no input is lost: command
// lines and environments are not always valid UTF-8.
void utf8_append_utf16(std::u16string& out, std::string_view bytes);
