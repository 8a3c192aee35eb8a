/* decQuad arithmetic, compiled from decNumber's decQuad.c, plus one export:
 * decNumber's numeric three-way comparison, which its sources keep file-static.
 * Calling it directly spares the comparisons of the decimal layer the result
 * encoding and the NaN handling of decQuadCompare.
 *
 * Tested by tests/decimal/decf_arith_test.cpp (comparison truth table). */
#include "decQuad.c"

#include "decquad_compare.h"

/* -1, 0 or +1 for a < b, a = b, a > b; neither may be a NaN. No status. */
int32_t decquad_numeric_compare(const decQuad *a, const decQuad *b) {
  return decNumCompare(a, b, 0);
}
