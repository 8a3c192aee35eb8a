// Sine, cosine, tangent, their inverses, the two-argument arctangent and the
// hypotenuse of apldecf128 values, in decimal arithmetic only.
//
// sin/cos: x minus the nearest multiple of 2 pi, then by octant either the
// sine or the cosine Taylor series of an argument of at most pi/4. asin: the
// arcsine series below 1/sqrt 2, otherwise pi/2 minus the series of
// sqrt(1 - x^2). atan: reciprocal above 1, then halving the angle (tan of the
// half angle) until |x| <= 0.25, then the arctangent series.
//
// Cost: a few dozen decimal operations per series; the arcsine series near
// 1/sqrt 2 takes about a hundred terms.
//
// Tested by tests/decimal_math/ (reference-model runner, cases, accuracy).
#include <cerrno>

#include "core/error.h"
#include "decimal/decf_math_internal.h"

using namespace decf_math;

namespace {

struct Constants {
  apldecf128 inv_2pi = lit("0.1591549430918953357688837633725144");
  apldecf128 two_pi = lit("6.283185307179586476925286766559006");
  apldecf128 pi = lit("3.141592653589793238462643383279503");
  apldecf128 pi_2 = lit("1.570796326794896619231321691639751");
  apldecf128 pi3_4 = lit("2.356194490192344928846982537459627");
  apldecf128 pi_4 = lit("0.7853981633974483096156608458198757");
  apldecf128 inv_sqrt2 = lit("0.7071067811865475244008443621048490");
  apldecf128 quarter = lit("0.25");
  apldecf128 neg_pi = lit("-3.141592653589793238462643383279503");
  apldecf128 neg_pi_2 = lit("-1.570796326794896619231321691639751");
  apldecf128 neg_pi3_4 = lit("-2.356194490192344928846982537459627");
  apldecf128 neg_pi_4 = lit("-0.7853981633974483096156608458198757");
  apldecf128 neg_inv_sqrt2 = lit("-0.7071067811865475244008443621048490");
  apldecf128 neg_one = lit("-1");
  apldecf128 two = lit("2");
  apldecf128 zero = lit("0");
  apldecf128 reduce_limit = lit("1E33");
  apldecf128 quiet_nan = lit("NaN");
};

const Constants& k() {
  static const Constants constants;
  return constants;
}

// sin, cos and tan have no sensible value for a non-finite argument (the
// domain NaN) or for |x| >= 1E33, where the reduction fails (a quiet NaN and
// the invalid flag). Returns true with *out set in those cases.
bool outside_reduction(apldecf128 x, apldecf128* out) {
  if (!decf_isfinite(x)) {
    *out = DEC128_DOMAIN_NAN;
    return true;
  }
  decQuad q = dq(x), a;
  decQuadCopyAbs(&a, &q);
  if (decf_gte(av(a), k().reduce_limit)) {
    ctx()->status |= DEC_Invalid_operation;
    *out = k().quiet_nan;
    return true;
  }
  return false;
}

constexpr uint32_t kAsinSeriesPasses = 20000;

bool outside_unit(apldecf128 x) { return !decf_isnan(x) && (decf_lt(x, k().neg_one) || decf_gt(x, DECF_ONE)); }

}  // namespace

extern "C" {

apldecf128 dec128_reduce_2pi(apldecf128 x) {
  const apldecf128 n = rintd128(mul(x, k().inv_2pi));
  return sub(x, mul(n, k().two_pi));
}

apldecf128 dec128_sin_series(apldecf128 r) {
  apldecf128 sum = r, term = r;
  const apldecf128 s = mul(r, r);
  for (uint32_t n = 1;; n += 4) {
    term = mul(div(term, u32((n + 1) * (n + 2))), s);
    apldecf128 next = sub(sum, term);
    if (decf_eq(next, sum)) return next;
    sum = next;
    term = mul(div(term, u32((n + 3) * (n + 4))), s);
    next = add(sum, term);
    if (decf_eq(next, sum)) return next;
    sum = next;
  }
}

apldecf128 dec128_cos_series(apldecf128 r) {
  apldecf128 sum = DECF_ONE, term = DECF_ONE;
  const apldecf128 s = mul(r, r);
  for (uint32_t n = 0;; n += 4) {
    term = mul(div(term, u32((n + 1) * (n + 2))), s);
    apldecf128 next = sub(sum, term);
    if (decf_eq(next, sum)) return next;
    sum = next;
    term = mul(div(term, u32((n + 3) * (n + 4))), s);
    next = add(sum, term);
    if (decf_eq(next, sum)) return next;
    sum = next;
  }
}

apldecf128 dec128_sin(apldecf128 x) {
  apldecf128 out;
  if (outside_reduction(x, &out)) return out;
  const Constants& c = k();
  const apldecf128 r = dec128_reduce_2pi(x);
  if (decf_signbit(r)) {
    if (decf_lt(r, c.neg_pi3_4)) return dec128_sin_series(sub(c.neg_pi, r));
    if (decf_lt(r, c.neg_pi_4)) return neg(dec128_cos_series(add(r, c.pi_2)));
    return dec128_sin_series(r);
  }
  if (decf_gt(r, c.pi3_4)) return dec128_sin_series(sub(c.pi, r));
  if (decf_gt(r, c.pi_4)) return dec128_cos_series(sub(r, c.pi_2));
  return dec128_sin_series(r);
}

apldecf128 dec128_cos(apldecf128 x) {
  apldecf128 out;
  if (outside_reduction(x, &out)) return out;
  const Constants& c = k();
  const apldecf128 r = dec128_reduce_2pi(x);
  if (decf_signbit(r)) {
    if (decf_lt(r, c.neg_pi3_4)) return neg(dec128_cos_series(add(r, c.pi)));
    if (decf_lt(r, c.neg_pi_4)) return dec128_sin_series(add(r, c.pi_2));
    return dec128_cos_series(r);
  }
  if (decf_gt(r, c.pi3_4)) return neg(dec128_cos_series(sub(r, c.pi)));
  if (decf_gt(r, c.pi_4)) return dec128_sin_series(sub(c.pi_2, r));
  return dec128_cos_series(r);
}

apldecf128 dec128_tan(apldecf128 x) {
  apldecf128 out;
  if (outside_reduction(x, &out)) return out;
  const apldecf128 c = dec128_cos(x);
  const apldecf128 s = dec128_sin(x);
  return div(s, c);
}

apldecf128 dec128_asin_step(int64_t n, apldecf128 term) {
  const apldecf128 k2 = mul(decf_from_int64(2), decf_from_int64(n));
  const apldecf128 km1 = sub(k2, DECF_ONE);
  return div(mul(term, mul(km1, km1)), mul(add(k2, DECF_ONE), k2));
}

apldecf128 dec128_asin_series(apldecf128 x) {
  if (outside_unit(x)) {
    errno = 34;
    return DEC128_DOMAIN_NAN;
  }
  const apldecf128 s = mul(x, x);
  apldecf128 sum = x, term = x, next = x;
  // Near |x| = 1 the terms fall only like n^-1.5 and would take some 10^22
  // passes; dec128_asin never passes more than 1/sqrt 2, where about a hundred
  // suffice, so the pass limit only bounds direct calls.
  for (uint32_t n = 1; n <= kAsinSeriesPasses; ++n) {
    const uint32_t kk = 2 * n;
    term = mul(term, div(mul(s, u32((kk - 1) * (kk - 1))), u32((kk + 1) * kk)));
    next = add(sum, term);
    if (!decf_isfinite(next) || settled(next, sum, term)) return next;
    sum = next;
  }
  return next;
}

apldecf128 dec128_asin(apldecf128 x) {
  const Constants& c = k();
  if (outside_unit(x)) {
    errno = 34;
    return DEC128_DOMAIN_NAN;
  }
  if (decf_gt(x, c.zero)) {
    if (decf_lt(x, c.inv_sqrt2)) return dec128_asin_series(x);
    return sub(c.pi_2, dec128_asin_series(sqrtd128(sub(DECF_ONE, mul(x, x)))));
  }
  if (decf_gt(x, c.neg_inv_sqrt2)) return neg(dec128_asin_series(neg(x)));
  return sub(dec128_asin_series(sqrtd128(sub(DECF_ONE, mul(x, x)))), c.pi_2);
}

apldecf128 dec128_acos(apldecf128 x) {
  if (outside_unit(x)) {
    errno = 34;
    return DEC128_DOMAIN_NAN;
  }
  return sub(k().pi_2, dec128_asin(x));
}

apldecf128 dec128_atan(apldecf128 x) {
  const Constants& c = k();
  if (decf_isnan(x)) return x;
  apldecf128 offset = c.zero, factor = DECF_ONE;
  if (decf_gt(fabsd128(x), DECF_ONE)) {
    offset = decf_ispositive(x) ? c.pi_2 : c.neg_pi_2;
    x = div(DECF_ONE, x);
    factor = c.neg_one;
  }
  while (decf_gt(fabsd128(x), c.quarter)) {
    const apldecf128 t = div(c.neg_one, x);
    const apldecf128 root = sqrtd128(add(mul(t, t), DECF_ONE));
    x = decf_isnegative(t) ? add(t, root) : sub(t, root);
    factor = mul(factor, c.two);
  }
  apldecf128 sum = x, term = x, next;
  const apldecf128 q = neg(mul(x, x));
  for (uint32_t n = 1;;) {
    term = mul(term, q);
    n += 2;
    next = add(sum, div(term, u32(n)));
    if (decf_eq(next, sum)) break;
    sum = next;
  }
  return add(offset, mul(factor, next));
}

apldecf128 dec128_atan2(apldecf128 y, apldecf128 x) {
  const Constants& c = k();
  if (decf_gt(x, c.zero)) return dec128_atan(div(y, x));
  if (!decf_iszero(x)) {
    const apldecf128 a = dec128_atan(div(y, x));
    return decf_isnegative(y) ? sub(a, c.pi) : add(a, c.pi);
  }
  if (decf_isnan(y)) return propagate_nan(y);
  if (decf_isnegative(y)) return c.neg_pi_2;
  if (!decf_iszero(y)) return c.pi_2;
  ap_error11();
}

apldecf128 dec128_hypot(apldecf128 a, apldecf128 b) {
  if (decf_isinf(a) || decf_isinf(b)) return lit("Infinity");
  if (decf_isnan(a) || decf_isnan(b)) return propagate_nan(decf_isnan(a) ? a : b);
  decQuad aq = dq(a), bq = dq(b), abs_a, abs_b;
  decQuadCopyAbs(&abs_a, &aq);
  decQuadCopyAbs(&abs_b, &bq);
  a = av(abs_a);
  b = av(abs_b);
  if (decf_lt(b, a)) {
    const apldecf128 ratio = div(b, a);
    return mul(a, sqrtd128(add(DECF_ONE, mul(ratio, ratio))));
  }
  if (decf_iszero(b)) return k().zero;
  const apldecf128 ratio = div(a, b);
  return mul(b, sqrtd128(add(DECF_ONE, mul(ratio, ratio))));
}

}  // extern "C"
