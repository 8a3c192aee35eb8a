// Shortest correctly rounded decimal digits of a double without big integers:
// the digit generator behind dtoa (decimal/dtoa.cpp) for finite nonzero
// doubles. It keeps no state and takes no lock.
//
// Tested by tests/decimal/dtoa_test.cpp (against the big-integer digit loop).
#pragma once

#include <cstdint>

// `bits` is the bit pattern of a finite, nonzero double with the sign bit
// clear. Writes the shortest digit string that reads back as that double
// under round-to-nearest (the closer of two equally short candidates, the
// even last digit on a tie; no trailing zeros) to out[0..16], without a
// terminator, sets *decpt so that the value is 0.digits x 10^*decpt and
// returns the number of digits (1 to 17).
//
// Returns 0, having set nothing that counts, when one of its truncated
// 128-bit products cannot be proven to equal the exact quotient; the caller
// then takes the big-integer path. Never reads or writes outside out[0..16].
int dtoa_table_digits(std::uint64_t bits, char* out, int* decpt);
