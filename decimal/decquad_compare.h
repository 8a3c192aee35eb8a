/* decNumber's decQuad interface for C and C++ callers, plus the numeric
 * three-way comparison exported by decquad_compare.c.
 * Tested by tests/decimal/decf_arith_test.cpp. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#include "decQuad.h"

/* -1, 0 or +1 for a < b, a = b, a > b (-0 equals +0, 1.0 equals 1.00,
 * infinities are the extremes). Neither operand may be a NaN. No status. */
int32_t decquad_numeric_compare(const decQuad *a, const decQuad *b);

#ifdef __cplusplus
}
#endif
