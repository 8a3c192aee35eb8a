// Finding the first byte of 128 or more in a run of bytes (avx's test for
// one-byte text that does not fit in int8), a 64-bit word at a time.
//
// Exact: the position of the first such byte, whatever the run's alignment
// and length. Cost: one pass over the bytes up to that one, eight (and in
// the long middle thirty-two) at a time; the run is never read past its end.
//
// Tested by tests/commands/byte_scan_test.cpp.
#pragma once

#include <cstdint>

// The index of the first byte of `p[0..n)` with its high bit set; n when none.
uint64_t first_high_byte(const uint8_t* p, uint64_t n);
