// Hyperbolic sine, cosine, tangent and their inverses of apldecf128 values.
//
// Each picks a method by the size of its argument: a short series near zero,
// the fixed-point CORDIC (rotation for sinh/cosh, vectoring for atanh and
// ln(1 + y)) for moderate arguments, exp or ln for larger ones, and an
// asymptotic form beyond a limit. Thresholds 0.01, 1 and 100 (sinh, cosh,
// tanh); 1E-20, 0.01, 1 and 1E20 (inverses).
//
// Cost: at most one exp or ln, or two conversions and 128 integer steps, or a
// series of a few terms.
//
// Tested by tests/decimal_math/ (reference-model runner, cases, accuracy).
#include <cerrno>

#include "decimal/decf_math_internal.h"

using namespace decf_math;

namespace {

struct Constants {
  apldecf128 t001 = lit("0.01");
  apldecf128 hundred = lit("100");
  apldecf128 t1em20 = lit("1E-20");
  apldecf128 t1e20 = lit("1E20");
  apldecf128 five = lit("5");
  apldecf128 ln2 = lit("0.6931471805599453094172321214581766");
  apldecf128 ln10 = lit("2.302585092994045684017991454684364");
  apldecf128 neg_one = lit("-1");
  apldecf128 infinity = lit("Infinity");
  apldecf128 neg_infinity = lit("-Infinity");
};

const Constants& k() {
  static const Constants constants;
  return constants;
}

// Odd Taylor coefficients of tanh after the first, as numerator/denominator.
constexpr int32_t kTanhNumerator[7] = {1, 2, 17, 62, 1382, 21844, 929569};
constexpr int32_t kTanhDenominator[7] = {3, 15, 315, 2835, 155925, 6081075, 638512875};

// The CORDIC rotation of x: w.x = cosh x, w.y = sinh x.
cordic_work rotate(apldecf128 x) {
  cordic_work w{{0, 0}, {0, 0}, fixed(x)};
  cordic_sinh_cosh(&w);
  return w;
}

// m scaled by 10^-1 and e raised by one, for a mantissa above 5.
void shrink(apldecf128& m, apldecf128& e) {
  m = scalbnd128(m, -1);
  e = add(e, DECF_ONE);
}

}  // namespace

extern "C" {

apldecf128 dec128_sinh(apldecf128 x) {
  const Constants& c = k();
  const apldecf128 a = fabsd128(x);
  if (decf_gt(a, c.hundred)) {
    if (decf_isinf(a)) return decf_signbit(x) ? c.neg_infinity : c.infinity;
    const apldecf128 r = dec128_exp_scaled(a, DECF_HALF);
    return decf_signbit(x) ? neg(r) : r;
  }
  if (decf_gt(a, DECF_ONE)) {
    const apldecf128 e = dec128_exp(x);
    return mul(sub(e, div(DECF_ONE, e)), DECF_HALF);
  }
  if (decf_gt(a, c.t001)) return decimal(rotate(x).y);
  const apldecf128 s = mul(x, x);
  apldecf128 sum = x, term = x, next;
  for (uint32_t n = 1;; n += 2) {
    term = mul(s, div(term, u32((n + 1) * (n + 2))));
    next = add(sum, term);
    if (!decf_isfinite(next) || settled(next, sum, term)) return next;
    sum = next;
  }
}

apldecf128 dec128_cosh(apldecf128 x) {
  const apldecf128 a = fabsd128(x);
  if (decf_gt(a, k().hundred)) {
    if (decf_isinf(a)) return k().infinity;
    return dec128_exp_scaled(a, DECF_HALF);
  }
  const apldecf128 e = dec128_exp(a);
  return mul(add(e, div(DECF_ONE, e)), DECF_HALF);
}

apldecf128 dec128_tanh(apldecf128 x) {
  const Constants& c = k();
  const apldecf128 a = fabsd128(x);
  if (decf_gt(a, c.hundred)) return decf_signbit(x) ? c.neg_one : DECF_ONE;
  if (decf_gt(a, DECF_ONE)) {
    const apldecf128 e = dec128_exp(add(x, x));
    return div(sub(e, DECF_ONE), add(e, DECF_ONE));
  }
  if (decf_gt(a, c.t001)) {
    const cordic_work w = rotate(x);
    return div(decimal(w.y), decimal(w.x));
  }
  apldecf128 sum = x, term = x, next = x;
  const apldecf128 q = neg(mul(x, x));
  for (int i = 0; i < 7; ++i) {
    term = mul(term, q);
    next = add(sum, div(mul(decf_from_int32(kTanhNumerator[i]), term), decf_from_int32(kTanhDenominator[i])));
    if (decf_eq(next, sum)) break;
    sum = next;
  }
  return next;
}

apldecf128 dec128_atanh(apldecf128 x) {
  const Constants& c = k();
  if (decf_isnan(x) || decf_lte(x, c.neg_one) || decf_gte(x, DECF_ONE)) {
    errno = 34;
    return DEC128_DOMAIN_NAN;
  }
  const apldecf128 a = fabsd128(x);
  if (decf_lt(a, c.t001)) return mul(dec128_log1p_series(div(add(x, x), sub(DECF_ONE, x))), DECF_HALF);
  apldecf128 e1, m1, e2, m2;
  dec128_frexp(add(DECF_ONE, x), &e1, &m1);
  dec128_frexp(sub(DECF_ONE, x), &e2, &m2);
  if (decf_gt(m1, c.five)) {
    shrink(m1, e1);
  } else if (decf_gt(m2, c.five)) {
    shrink(m2, e2);
  }
  const dec_fixed f1 = fixed(m1), f2 = fixed(m2);
  cordic_work w{f1, f1, {0, 0}};
  dec_fixed_add(&w.x, f2);
  dec_fixed_sub(&w.y, f2);
  cordic_atanh(&w);
  return add(decimal(w.z), mul(mul(sub(e1, e2), DECF_HALF), c.ln10));
}

apldecf128 dec128_asinh(apldecf128 x) {
  const Constants& c = k();
  const bool negative = decf_signbit(x) != 0;
  if (negative) x = neg(x);
  apldecf128 r;
  if (decf_lt(x, c.t1e20)) {
    if (decf_lt(x, c.t1em20)) {
      r = x;
    } else if (decf_gt(x, DECF_ONE)) {
      r = dec128_ln(add(x, sqrtd128(add(mul(x, x), DECF_ONE))));
    } else {
      const apldecf128 q = div(mul(x, x), add(DECF_ONE, sqrtd128(add(mul(x, x), DECF_ONE))));
      if (decf_lt(x, c.t001)) {
        r = dec128_log1p_series(add(x, q));
      } else {
        const dec_fixed y = fixed(add(x, q));
        cordic_work w{y, y, {0, 0}};
        dec_fixed_add(&w.x, DEC_FIXED_TWO);
        cordic_atanh(&w);
        dec_fixed_shl(&w.z, 1);
        r = decimal(w.z);
      }
    }
  } else {
    r = add(dec128_ln(x), c.ln2);
  }
  return negative ? neg(r) : r;
}

apldecf128 dec128_acosh(apldecf128 x) {
  const Constants& c = k();
  if (decf_gte(x, DECF_ONE) && decf_lt(x, c.t1e20))
    return dec128_ln(add(x, sqrtd128(mul(add(x, DECF_ONE), sub(x, DECF_ONE)))));
  if (decf_gte(x, c.t1e20) || decf_isnan(x)) return add(dec128_ln(x), c.ln2);
  errno = 34;
  return DEC128_DOMAIN_NAN;
}

}  // extern "C"
