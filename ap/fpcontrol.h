// Floating-point control: the SSE control register, the x87 state, and the
// in-place narrowing of 64-bit floats to 32-bit integers.
//
// The program runs with every floating-point exception masked and rounding to
// nearest (MXCSR 0x1F80). Tested by tests/ap/fpcontrol_test.cpp.
#pragma once

#include <cstdint>

// MXCSR := 0x1F80 (all exceptions masked, round to nearest, no FTZ/DAZ).
void fp_reset_mxcsr();
// Clears the divide-by-zero and overflow flags (bits 2 and 3) of MXCSR.
void fp_clear_zero_overflow();
uint32_t fp_get_mxcsr();
void fp_set_mxcsr(uint32_t value);

// x87 state in one process-wide 108-byte save area (FNSAVE image); saving
// reinitialises the x87 unit.
void x87_save();
void x87_restore();

// The control words the command loop's return point restores.
struct FpControlWords {
  uint32_t mxcsr;
  uint16_t x87_control;
};
FpControlWords fp_control_words_save();
void fp_control_words_restore(const FpControlWords& words);

// Narrows v[0..n) in place to 32-bit integers when every element is whole and
// fits: 0, with the integers in the first 4n bytes. 1 when some element is not
// whole (the vector holds its floats again, a negative zero made positive),
// 2 when an infinity or NaN is met (the vector holds its floats again).
int fp_demote_to_int32(double* v, uint64_t n);

// Copies n 4-byte units; returns dst.
void* copy_units32(void* dst, const void* src, uint64_t n);
inline uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }
