// UTF-8, UTF-16 and UTF-32 transcoding of the string library.
//
// Text inside the system is made of one-, two- or four-byte characters
// (element types 0/7, 8 and 9); the platform wants UTF-16 and byte streams
// carry UTF-8. The character coder (the six-row UTF-8 table, one character
// to and from UTF-8 and UTF-16) and the whole-text conversions are the
// system's one coder in winapi/utf_coder.h, included here; this header adds
// runs of units with a counting mode, counts, UTF-32 output and the widening
// of any character element type for a platform call. Surrogate values and
// values above 0x10FFFF are coded like any other value: the coders are width
// converters, not validators. Every function is reentrant.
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

#include "winapi/utf_coder.h"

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
