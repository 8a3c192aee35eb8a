// Element-type conversion matrix: converts a simple array block from one
// element type to another.
//
// `conv_matrix[from][to]` is a 14 x 14 table of converters, row = the source
// element type, column = the target element type (types 0-13 of ap/pocket.h).
// Every cell holds a converter; cells that do not convert hold one of two
// fixed error entries (`conv_cannot`: error 11, `conv_unsupported`: error 16),
// which raise for any block, empty ones included.
//
//   from\to  0   1   2   3   4   5   6   7   8   9  10  11  12  13
//     0      =  11  11  11  11  11  16  16  16  16  11  11  11  11
//     1     11   =   B   B   B   B  16  11  11  11   B  11   B   T
//     2     11  16   =   S   S   F  16  11  11  11   X  11   D   T
//     3     11  16  16   =   S   F  16  11  11  11   X  11   D   T
//     4     11  16  16  16   =   F  16  11  11  11   X  11   D   T
//     5     11  16  16  16  16   =  16  11  11  11   X  11   D   T
//     6     16  16  16  16  16  16  16  16  16  16  11  11  11  11
//     7     11  11  11  11  11  11  16   =   C   C  11  11  11  11
//     8     11  11  11  11  11  11  16  11   =   C  11  11  11  11
//     9     11  11  11  11  11  11  16  11  11   =  11  11  11  11
//    10     11  16  16  16  16  16  16  11  11  11   =  11  11  11
//    11     11  11  11  11  11  11  11  11  11  11  11   =  11  11
//    12     11  16  16  16  16   G  16  11  11  11   H  11   =   T
//    13     11  16  16  16  16   U  16  11  11  11  16  11   U   =
//
//   =  conv_copy                a word-for-word copy of the block
//   B  conv_bits_to_number      each bit (most significant bit of a byte
//                               first) becomes 0 or 1 of the target type
//   S  conv_int_widen           sign extension
//   F  conv_int_to_float        exact conversion to float64
//   C  conv_char_widen          zero extension (character codes are unsigned)
//   X  conv_to_complex          real part the value as float64, imaginary 0.0
//   D  conv_to_decimal          decf_from_int32 of the sign-extended integer,
//                               decf_from_double of a float64
//   G  conv_decimal_to_float    decf_to_double; an infinite double raises 11
//   H  conv_decimal_to_complex  as G for the real part, imaginary 0.0
//   T  conv_to_type13           into type 13: raises 16 at the first element
//   U  conv_from_type13         out of type 13: raises 16 at the first element
//
// Narrowing between numeric types is 16, a conversion between a number and a
// character is 11; the nested diagonal (6 to 6) is 16; the older one-byte
// character type 0 converts only to itself; type 11 converts only to itself.
// An empty block passes through the T and U entries without an error: into
// type 13 and from 13 to 12 it gives an empty decimal128 (type 12) block of
// the argument's shape, from 13 to 5 an empty float64 block.
//
// Contract: a converter returns a new block (from `mkarray`) with the target
// element type and the argument's rank and dimensions, element i from element
// i in ravel order. It never changes or frees its argument; the caller owns
// both blocks. Failures raise an APL error through ap_signal_error (ApSignal)
// and do not return: 10 when a block cannot be allocated, 11 or 16 as above,
// and 11 when the argument is null, not a simple block, or not of the cell's
// source element type. Every block a converter allocated is freed before the
// error leaves it.
//
// Cost: one pass over the elements; a decimal cell costs one decimal-layer
// conversion per element.
//
// Not re-entrant (`conv_result`, `conv_count`); worbex runs one thread.
//
// Tested by tests/conv_matrix/conv_matrix_test.cpp.
#pragma once

#include <cstdint>

#include "core/pocket.h"

using conv_fn = Pocket* (*)(const Pocket* block);

// Row = source element type, column = target element type.
extern const conv_fn conv_matrix[ET_COUNT][ET_COUNT];

// The fixed entries of the table.
Pocket* conv_copy(const Pocket* block);
[[noreturn]] Pocket* conv_cannot(const Pocket* block);       // error 11
[[noreturn]] Pocket* conv_unsupported(const Pocket* block);  // error 16
Pocket* conv_decimal_to_float(const Pocket* block);          // cell G
Pocket* conv_decimal_to_complex(const Pocket* block);        // cell H

// ---- Stand-alone forms of the module (nothing in worbex calls them) ---------

// 0 zero, 1 denormal, 2 normal, 3 NaN, 4 infinity.
int double_class(double x);
// 1 for +Infinity or -Infinity, else 0.
int double_is_infinite(double x);

// The block a converter is building and its element count, as recorded by
// conv_alloc_result.
extern Pocket* conv_result;
extern uint64_t conv_count;

// Allocates a result block of element type `to`, rank and dimensions (error 10
// when it cannot), records it and its element count in conv_result and
// conv_count and returns its first data element. The caller owns the block.
void* conv_alloc_result(unsigned to, unsigned rank, const uint64_t* dims);

// Runs `first` (a converter into decimal128) on `block` and then the type-13
// element step on its result: returns an empty decimal128 block for an empty
// argument, raises 16 otherwise. The intermediate block is freed either way.
Pocket* conv_then_to_type13(const Pocket* block, conv_fn first);

// Formats the report of a failed test, " TEST failed in file FILE at line
// LINE", into a buffer of 256 UTF-16 units and keeps it nowhere (a place for a
// breakpoint). Returns the units formatted, or -1 when the report does not fit
// (nothing is written past the buffer).
int assert_report(const char16_t* test, const char16_t* file, int line);

