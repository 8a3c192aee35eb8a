// The `box` command: a delimited vector becomes a matrix whose rows are the
// pieces padded with a fill element; a matrix becomes a delimited vector with
// each row's trailing fill removed.
//
// cmd_box(left, right) (declared in commands/commands.h):
//   right   any simple array of rank 0, 1 or 2 (a scalar counts as a vector
//           of one element); rank 0 or 1 gives a matrix, rank 2 a vector.
//   left    optional: one element (the delimiter) or two (delimiter, fill).
//   Checks, in this order: right absent, nested or not an element type: 11;
//   right rank above 2: 4; left nested or not an element type: 11; left rank
//   above 1: 4; left count other than 1 or 2: 5. A right argument without
//   elements then returns at once an empty block of its own element type (a
//   vector of length 0 for a matrix, else a 0 x 0 matrix); the left argument
//   takes no part. Otherwise the two element types are unified through the
//   conversion matrix (the lower type code is converted to the higher; bits
//   become int8), which raises 11 or 16 for a pair it does not convert; a
//   unified type without box operations (10 to 13) raises 16.
//
//   Defaults: delimiter and fill 4 for type 0, 0 for int8, 32 for type 7, 0
//   for int16 and int32, 0.0 for float64, 32 for the two wider character
//   types. Float64 elements compare as doubles (0.0 matches -0.0, NaN never
//   matches); the others compare as bit patterns of their width.
//
//   Matrix to vector: each row up to its last element that is not the fill,
//   a delimiter after every row but the last. On the one-byte path (types 0,
//   2 and 7) a row that is all fill writes no delimiter when the delimiter
//   equals the fill and that value is 4 or 32.
//
//   Converted arguments replace the blocks the command loop handed in: the old
//   block is freed and the new one stored through ap_left_slot/ap_right_slot,
//   so that the loop frees it after the call. When the slot does not hold the
//   argument (a direct call outside the loop) box frees its converted copy
//   itself and leaves the caller's blocks untouched.
//
// Cost: two passes over the right argument, one allocation for the result.
// Keeps no state between calls.
//
// Tested by tests/box/box_test.cpp.
#pragma once

#include <cstdint>

#include "core/pocket.h"

// The whole conversion for the one-byte element types 0, 2 and 7, after
// unification: `left` (null or of `right`'s type) holds `count` elements.
// The other types run the same worker with their own value type.
Pocket* box_convert(const Pocket* left, const Pocket* right, uint64_t count);

// Element size in bytes by element type 0-9 (bits -1, nested 4); 0 for any
// other type.
int box_element_size(unsigned type);
