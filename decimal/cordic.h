// Fixed-point hyperbolic CORDIC: signed 128-bit integers v standing for
// v / 10^37 (range about +-17.0141), their conversions to and from
// apldecf128, the two's-complement primitives, and the three CORDIC modes
// (exponential, rotation for sinh/cosh, vectoring for atanh) over a fixed
// schedule of 128 shift steps.
//
// Arithmetic is done on unsigned 128-bit integers, so it wraps modulo 2^128
// without undefined behaviour; right shifts are arithmetic (the sign word is
// propagated). The loop is integer-only; decimal rounding happens only in
// dec_fixed_to_dec128, under the calling thread's context. Working values
// belong to one evaluation (a cordic_work on the evaluating function's stack).
//
// No error is possible: values outside the range of convergence give wrong
// digits and values outside the fixed-point range wrap, without any report;
// only dec_fixed_to_dec128 touches the thread's status (inexact). The table
// and constants are read-only, so any number of threads may run the core.
//
// Decisions where the behaviour is open:
//   - dec128_to_dec_fixed of a non-zero value below 10^-37 in magnitude gives 0
//     (truncation); a value at or beyond the fixed-point range wraps modulo
//     2^128; an infinity or a NaN gives 0.
//
// Tested by tests/decimal_math/cordic_test.cpp and the reference-model runner.
#pragma once

#include <cstdint>

#include "decimal/decf.h"

extern "C" {

// A fixed-point value: two's-complement 128-bit integer, low word first.
typedef struct dec_fixed {
  uint64_t lo;
  uint64_t hi;
} dec_fixed;
static_assert(sizeof(dec_fixed) == 16);

// The working values of one evaluation.
typedef struct cordic_work {
  dec_fixed x, y, z;
} cordic_work;
static_assert(sizeof(cordic_work) == 48);

// x truncated toward zero to 37 decimals (x times 10^37 as an integer).
dec_fixed dec128_to_dec_fixed(apldecf128 x);
// v / 10^37 rounded to 34 digits by the thread's mode: its magnitude is
// q x 10^-28 + r x 10^-37 (q, r from dividing by 10^9), negated afterwards.
apldecf128 dec_fixed_to_dec128(dec_fixed v);

// e^z for |z| up to about 1.6675.
dec_fixed cordic_exp(dec_fixed z);
// From w->z: w->x = cosh z, w->y = sinh z (w->x and w->y are overwritten).
void cordic_sinh_cosh(cordic_work* w);
// From w->x > 0, w->y, w->z: w->z += atanh(w->y / w->x); w->y is driven to 0.
void cordic_atanh(cordic_work* w);

// Primitives: each updates *a and returns the new value.
dec_fixed dec_fixed_add(dec_fixed* a, dec_fixed b);
dec_fixed dec_fixed_sub(dec_fixed* a, dec_fixed b);
dec_fixed dec_fixed_shl(dec_fixed* a, uint32_t bits);  // bits 0..127
dec_fixed dec_fixed_sar(dec_fixed* a, uint32_t bits);  // bits 0..127, arithmetic
dec_fixed dec_fixed_neg(dec_fixed* a);
dec_fixed dec_fixed_mul_u32(dec_fixed* a, uint32_t factor);  // modulo 2^128
// Kept for interface compatibility; returns 0 and nothing calls it.
int32_t dec_fixed_unused(void);

// Fixed-point constants.
extern const dec_fixed DEC_FIXED_ONE;              // 10^37
extern const dec_fixed DEC_FIXED_TWO;              // 2 x 10^37
extern const dec_fixed DEC_FIXED_MINUS_HALF_LN10;  // -ln(10)/2 to 37 decimals
extern const dec_fixed DEC_FIXED_MINUS_HALF_LN5;   // -ln(5)/2 to 37 decimals
extern const dec_fixed DEC_FIXED_START;            // reciprocal gain, as stored

// The hyperbolic arctangent table entry for shift i (1..123) and the shift
// of schedule step j (0..127).
dec_fixed cordic_table_entry(uint32_t i);
uint32_t cordic_schedule_shift(uint32_t j);

}  // extern "C"
