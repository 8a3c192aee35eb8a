// Elementary functions of apldecf128 values: exponential, logarithm and power;
// sine, cosine, tangent and their inverses, two-argument arctangent and
// hypotenuse; hyperbolic functions and their inverses.
//
// Each function is a fixed sequence of decimal operations under the calling
// thread's context: every intermediate is rounded by the thread's mode and
// every operation's flags accumulate in its status, so results, exponents and
// flags are what that sequence gives (not correctly rounded). The hard parts of
// exp, ln and the hyperbolic functions run on the fixed-point CORDIC of
// decimal/cordic.h; the trigonometric functions use reduction and Taylor
// series. Domain errors set errno to 34 and return the signalling NaN
// DEC128_DOMAIN_NAN (high word 0x7e00000000000000, low word 0).
//
// Error channels: condition flags are ORed into the thread's status and never
// cleared here (the caller clears them); errno is set to 34 on a domain error
// and otherwise left alone; only dec128_atan2(0, 0) raises an APL error.
// Arguments are values and are never modified. Thread safety: every function
// may run on any number of threads at once; each uses its own thread's context
// and keeps its CORDIC working values on its own stack.
//
// Decisions where the behaviour is otherwise open, or where the plain
// sequence would be wrong:
//   - exp: when the reduction leaves |r| > 1.6 (only possible under the
//     directed modes 0, 5, 6, where k = round(x log10 e) can be one off), k is
//     computed again rounded half even and r again from it, so the CORDIC
//     always runs inside its range of convergence.
//   - exp_scaled (used by sinh and cosh above 100): when k exceeds the scaling
//     limit 12356, the result is 10^12356 times the factor q, which overflows
//     as ScaleB does (an infinity with overflow and inexact under the
//     round-to-nearest modes; the largest finite value under a mode that
//     rounds toward zero, as any overflow does). sinh and cosh of an infinity
//     are that infinity (sinh keeps the sign), exactly and without flags.
//   - Series whose terms all have one sign (exp, sinh, arcsine, ln(1 + y)) can
//     never settle under rounding toward plus infinity (mode 0) or minus
//     infinity (mode 6): each tiny term still moves the sum one unit. Under
//     those two modes such a series also stops when the term, added with
//     rounding half even, would leave the sum unchanged (a probe that leaves
//     no flags); it returns the sum as the directed addition made it.
//   - sin, cos, tan of a finite |x| >= 1E33: a quiet NaN and the invalid flag
//     (the reduction no longer finds the multiple of 2 pi). tan of a
//     non-finite argument returns DEC128_DOMAIN_NAN like sin and cos.
//   - atanh of a NaN and acosh of x < 1: errno 34 and DEC128_DOMAIN_NAN.
//   - dec128_asin_series stops after 20000 terms: near |x| = 1 its terms fall
//     so slowly that it would never settle (asin itself passes it at most
//     1/sqrt 2, where about a hundred terms suffice).
//   - power(0, y) with y a NaN, atan2(NaN, +-0), hypot with a NaN argument:
//     the NaN (quietened, invalid flag for a signalling one); power(NaN, 0)
//     stays 1. hypot with an infinite argument is +infinity; hypot of
//     negative arguments is that of their magnitudes.
//   - atan2(0, 0) raises APL error 11 through ap_error11 and does not return.
//
// Tested by tests/decimal_math/ (reference-model runner, error and flag
// tables, threads, accuracy sweep).
#pragma once

#include "decimal/decf.h"

#ifdef __cplusplus
extern "C" {
#endif

// The signalling NaN of the domain errors: sign 0, payload 0.
extern const apldecf128 DEC128_DOMAIN_NAN;

// ---- Exponential, logarithm, power ----
apldecf128 dec128_exp(apldecf128 x);
apldecf128 dec128_exp_scaled(apldecf128 x, apldecf128 q);  // e^x x q, x finite
apldecf128 dec128_exp_series(apldecf128 x);
apldecf128 dec128_ln(apldecf128 x);
apldecf128 dec128_log1p_series(apldecf128 y);
// e = logB(x) as a decimal, m = x scaled by 10^-e.
void dec128_frexp(apldecf128 x, apldecf128* e, apldecf128* m);
apldecf128 dec128_power(apldecf128 x, apldecf128 y);

// ---- Trigonometric ----
apldecf128 dec128_sin(apldecf128 x);
apldecf128 dec128_cos(apldecf128 x);
apldecf128 dec128_tan(apldecf128 x);
apldecf128 dec128_reduce_2pi(apldecf128 x);
apldecf128 dec128_sin_series(apldecf128 r);
apldecf128 dec128_cos_series(apldecf128 r);
apldecf128 dec128_asin(apldecf128 x);
apldecf128 dec128_acos(apldecf128 x);
apldecf128 dec128_asin_series(apldecf128 x);
// term x (2n - 1)^2 / ((2n + 1) x 2n); not used by the functions above.
apldecf128 dec128_asin_step(int64_t n, apldecf128 term);
apldecf128 dec128_atan(apldecf128 x);
apldecf128 dec128_atan2(apldecf128 y, apldecf128 x);
apldecf128 dec128_hypot(apldecf128 a, apldecf128 b);

// ---- Hyperbolic ----
apldecf128 dec128_sinh(apldecf128 x);
apldecf128 dec128_cosh(apldecf128 x);
apldecf128 dec128_tanh(apldecf128 x);
apldecf128 dec128_atanh(apldecf128 x);
apldecf128 dec128_asinh(apldecf128 x);
apldecf128 dec128_acosh(apldecf128 x);

#ifdef __cplusplus
}  // extern "C"
#endif
