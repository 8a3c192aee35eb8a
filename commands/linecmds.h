// The line commands: conversions between delimited character vectors,
// vectors of character vectors and character matrices.
//
//   ltov  delimited lines -> vector of character vectors
//   vtol  vector of character vectors -> delimited lines (four-byte result)
//   mtol  character matrix -> delimited lines, trailing blanks dropped
//   ltom  delimited lines -> character matrix padded with blanks
//
// Each takes an optional left argument, a one-element character array giving
// the delimiter (133, U+0085, when absent), and raises APL errors: 5 for a
// left argument of other than one element, 11 for a left or right argument of
// the wrong type, 10 when a result cannot be allocated. The handlers are
// declared in commands/commands.h; the helpers below are their building
// blocks, exposed for tests.
//
// Tested by tests/linecmds/linecmds_test.cpp.
#pragma once

#include <cstdint>

#include "core/pocket.h"

constexpr uint32_t DEFAULT_LINE_DELIMITER = 133;

// The delimiter a left argument gives (see above); raises 5 or 11.
uint32_t line_delimiter(const Pocket* left);

// A new vector of element type t holding the n characters (of type t) at p.
Pocket* vector_from_chars(const void* p, uint32_t t, uint64_t n);

uint64_t max_unsigned(uint64_t a, uint64_t b);

// Lines of a text of n characters of type t (0, 7, 8 or 9): the number of
// lines (delimiters, plus one when the text is not empty and does not end
// with the delimiter) and the length of the longest, counted in 64 bits.
struct LineShape {
  uint64_t lines;
  uint64_t widest;
};
LineShape line_shape(const void* text, uint32_t t, uint64_t n, uint32_t delim);

// Copies n characters of type t into a row of `width` characters of type t
// and pads the rest of the row with blanks (32).
void copy_line_padded(void* dst, uint32_t t, const void* src, uint64_t width, uint64_t n);
