// Decimal arithmetic on apldecf128 values: the four operations and negation,
// NaN-false comparisons, min/max/abs/copy-sign, the four roundings to an
// integer, two remainders, quantize, exponent handling, rounding to a number
// of significant digits, the 34-digit canonical form and the square root.
//
// Each operation is one decQuad call under the calling thread's context,
// except that sums, differences, products and quotients needing at most one
// rounding, and the comparisons of finite values, are worked out on binary
// coefficients first (decf_binary.h), bit for bit and flag for flag as
// decQuad would give them. The comparisons call decNumber's three-way numeric
// comparison directly (after a NaN test), so they never touch the status. The square root seeds Newton's
// method with the double square root of the argument brought into [0.1, 100)
// and takes two steps, each doubling the ~16 correct digits.
//
// Tested by tests/decimal/decf_arith_test.cpp and the decTest runner.
#include <cmath>

#include "decimal/decf_binary.h"
#include "decimal/decf_internal.h"

using namespace decf_detail;

namespace {
using Binary = decQuad* (*)(decQuad*, const decQuad*, const decQuad*, decContext*);

inline apldecf128 binary(Binary op, apldecf128 a, apldecf128 b) {
  decQuad l = dq(a), r = dq(b), out;
  op(&out, &l, &r, ctx());
  return av(out);
}

// A NaN (quiet or signalling) has the combination bits 11111 after the sign.
inline bool is_nan_bits(apldecf128 x) { return (x.bytes[15] & 0x7c) == 0x7c; }

// -1, 0, +1, or 2 when either is a NaN.
inline int compare(apldecf128 a, apldecf128 b) {
  if (is_nan_bits(a) || is_nan_bits(b)) return 2;
  const int fast = compare_finite(a, b);
  if (fast != 2) return fast;
  decQuad l = dq(a), r = dq(b);
  return decquad_numeric_compare(&l, &r);
}

inline apldecf128 to_integral(apldecf128 x, enum rounding mode) {
  decQuad q = dq(x), r;
  decQuadToIntegralValue(&r, &q, ctx(), mode);
  return av(r);
}

// The exponent of x's leading digit, 0 for a zero, without touching the
// status. x must be finite.
int32_t leading_exponent_quiet(const decQuad& x) {
  if (decQuadIsZero(&x)) return 0;
  return static_cast<int32_t>(decQuadDigits(&x)) - 1 + decQuadGetExponent(&x);
}
}  // namespace

// Sums, products and quotients are computed on binary coefficients
// (decf_binary.h); whatever that cannot settle goes to decQuad.
namespace {
inline decf_context& thread_context() { return get_thread_context()->context; }
}  // namespace

extern "C" apldecf128 decf_add(apldecf128 a, apldecf128 b) {
  apldecf128 r;
  if (add_binary(a, b, false, thread_context, r)) return r;
  return binary(decQuadAdd, a, b);
}
extern "C" apldecf128 decf_sub(apldecf128 a, apldecf128 b) {
  apldecf128 r;
  if (add_binary(a, b, true, thread_context, r)) return r;
  return binary(decQuadSubtract, a, b);
}
extern "C" apldecf128 decf_mul(apldecf128 a, apldecf128 b) {
  apldecf128 r;
  if (mul_binary(a, b, thread_context, r)) return r;
  return binary(decQuadMultiply, a, b);
}
extern "C" apldecf128 decf_div(apldecf128 a, apldecf128 b) {
  apldecf128 r;
  if (div_binary(a, b, thread_context, r)) return r;
  return binary(decQuadDivide, a, b);
}

extern "C" apldecf128 decf_negate(apldecf128 x) {
  return av(zero_minus(dq(x), ctx()));
}

extern "C" uint32_t decf_eq(apldecf128 a, apldecf128 b) { return compare(a, b) == 0; }
extern "C" uint32_t decf_neq(apldecf128 a, apldecf128 b) { return compare(a, b) != 0; }
extern "C" uint32_t decf_gt(apldecf128 a, apldecf128 b) { return compare(a, b) == 1; }
extern "C" uint32_t decf_gte(apldecf128 a, apldecf128 b) {
  int c = compare(a, b);
  return c == 0 || c == 1;
}
extern "C" uint32_t decf_lt(apldecf128 a, apldecf128 b) { return compare(a, b) == -1; }
extern "C" uint32_t decf_lte(apldecf128 a, apldecf128 b) {
  int c = compare(a, b);
  return c == 0 || c == -1;
}

extern "C" apldecf128 fmind128(apldecf128 a, apldecf128 b) { return binary(decQuadMin, a, b); }
extern "C" apldecf128 fmaxd128(apldecf128 a, apldecf128 b) { return binary(decQuadMax, a, b); }

extern "C" apldecf128 fabsd128(apldecf128 x) {
  decQuad q = dq(x), r;
  decQuadAbs(&r, &q, ctx());
  return av(r);
}

extern "C" apldecf128 copysignd128(apldecf128 a, apldecf128 b) {
  decQuad l = dq(a), r = dq(b), out;
  decQuadCopySign(&out, &l, &r);
  return av(out);
}

extern "C" apldecf128 ceild128(apldecf128 x) { return to_integral(x, DEC_ROUND_CEILING); }
extern "C" apldecf128 floord128(apldecf128 x) { return to_integral(x, DEC_ROUND_FLOOR); }
extern "C" apldecf128 truncd128(apldecf128 x) { return to_integral(x, DEC_ROUND_DOWN); }

extern "C" apldecf128 rintd128(apldecf128 x) {
  decQuad q = dq(x), r;
  decQuadToIntegralExact(&r, &q, ctx());
  return av(r);
}

extern "C" apldecf128 fmodd128(apldecf128 x, apldecf128 y) { return binary(decQuadRemainder, x, y); }

extern "C" apldecf128 remainderd128(apldecf128 x, apldecf128 y) {
  // The symmetric range is +-|y|/2 for either sign of the divisor.
  decContext* set = ctx();
  decQuad xq = dq(x), yq = dq(y), ay, h, half = dq(DECF_HALF), r;
  decQuadCopyAbs(&ay, &yq);
  decQuadMultiply(&h, &ay, &half, set);
  decQuadRemainder(&r, &xq, &yq, set);
  if (!decQuadIsNaN(&r) && !decQuadIsNaN(&h)) {
    decQuad out;
    if (decquad_numeric_compare(&r, &h) > 0) {
      decQuadSubtract(&out, &r, &ay, set);
      return av(out);
    }
    decQuad minus_h;
    decQuadCopyNegate(&minus_h, &h);
    if (decquad_numeric_compare(&r, &minus_h) < 0) {
      decQuadAdd(&out, &r, &ay, set);
      return av(out);
    }
  }
  return av(r);
}

extern "C" apldecf128 quantized128(apldecf128 x, apldecf128 y) { return binary(decQuadQuantize, x, y); }

extern "C" int32_t ilogbd128(apldecf128 x) {
  decContext* set = ctx();
  decQuad q = dq(x), r;
  decQuadLogB(&r, &q, set);
  return decQuadToInt32(&r, set, DEC_ROUND_DOWN);
}

extern "C" apldecf128 scalbnd128(apldecf128 x, int32_t n) {
  if (n < kScaleFloor) return positive_zero();
  decQuad q = dq(x), nq, r;
  decQuadFromInt32(&nq, n);
  decQuadScaleB(&r, &q, &nq, ctx());
  return av(r);
}

extern "C" apldecf128 scalbnD128(apldecf128 x, apldecf128 n) {
  decQuad q = dq(x), nq = dq(n), r;
  if (!decQuadIsNaN(&nq)) {
    decQuad floor;
    decQuadFromInt32(&floor, kScaleFloor);
    if (decquad_numeric_compare(&nq, &floor) < 0) return positive_zero();
  }
  decQuadScaleB(&r, &q, &nq, ctx());
  return av(r);
}

extern "C" apldecf128 decf_round(apldecf128 x, int32_t dec) {
  decQuad q = dq(x);
  // A zero has no leading digit to count from; it is already rounded.
  if (decQuadIsZero(&q)) return x;
  int32_t k = dec - ilogbd128(x) - 1;
  apldecf128 y = scalbnd128(x, k);
  y = rintd128(y);
  return scalbnd128(y, -k);
}

namespace {
apldecf128 quantize_to_exponent_of_one_e(apldecf128 x, int32_t e) {
  return quantized128(x, scalbnd128(DECF_ONE, e));
}
}  // namespace

extern "C" apldecf128 decf_canonise(apldecf128 x) {
  decQuad q = dq(x);
  int32_t lead = decQuadIsZero(&q) ? 0 : ilogbd128(x);
  return quantize_to_exponent_of_one_e(x, lead - 33);
}

extern "C" apldecf128 decf_canonise_safe(apldecf128 x) {
  decQuad q = dq(x);
  // No exponent makes an infinity or a NaN quantize back to itself.
  if (!decQuadIsFinite(&q)) return x;
  // Each retry drops one trailing digit place; past the largest exponent no
  // attempt can succeed, so the argument is returned as it is.
  for (int32_t e = leading_exponent_quiet(q) - 33; e <= DECQUAD_Emax; ++e) {
    apldecf128 r = quantize_to_exponent_of_one_e(x, e);
    decQuad rq = dq(r);
    if (!decQuadIsNaN(&rq) && decquad_numeric_compare(&q, &rq) == 0) return r;
  }
  return x;
}

extern "C" apldecf128 sqrtd128(apldecf128 x) {
  decContext* set = ctx();
  decQuad q = dq(x);
  if (decQuadIsZero(&q)) return x;
  if (decQuadIsNaN(&q)) {
    decQuad r;
    decQuadPlus(&r, &q, set);  // quiets a signalling NaN (with the flag)
    return av(r);
  }
  if (decQuadIsSigned(&q)) {
    // The square root of a negative number is an invalid operation.
    set->status |= DEC_Invalid_operation;
    decQuad r;
    decQuadFromString(&r, "NaN", set);
    return av(r);
  }
  if (decQuadIsInfinite(&q)) return x;
  int32_t h = ilogbd128(x) / 2;
  apldecf128 m = scalbnd128(x, -2 * h);
  double d = decf_to_double(m);
  apldecf128 y = scalbnd128(decf_from_double(std::sqrt(d)), h);
  for (int step = 0; step < 2; ++step) y = decf_mul(decf_add(y, decf_div(x, y)), DECF_HALF);
  return y;
}
