// Exponential, logarithm and power of apldecf128 values.
//
// exp: ranges first (NaN, above 15000, series band |x| <= 1E-3, at or below
// -15000); otherwise x = k ln 10 + r with k = round(x log10 e), e^r on the
// fixed-point CORDIC and the result e^r scaled by 10^k. ln: NaN and x <= 0 are
// domain errors; near 1 the ln(1 + y) series; otherwise x = m 10^e with
// 1 <= m <= 5 after an optional halving, ln m = 2 atanh((m - 1)/(m + 1)) on the
// CORDIC's vectoring mode. power: exp(y ln x) with the zero cases first.
//
// Cost: one reduction (about 8 decimal operations), two conversions and 128
// integer steps; a series costs two or three operations per term.
//
// Tested by tests/decimal_math/ (reference-model runner, cases, accuracy).
#include <cerrno>

#include "decimal/decf_math_internal.h"

using namespace decf_math;

namespace {

struct Constants {
  apldecf128 log10e = lit("0.4342944819032518276511289189166051");
  apldecf128 ln10_hi = lit("2.302585092994045684017991454000000");
  apldecf128 ln10_lo = lit("6.843642076011014886287729760E-28");
  apldecf128 ln10 = lit("2.302585092994045684017991454684364");
  apldecf128 ln2 = lit("0.6931471805599453094172321214581766");
  apldecf128 series_hi = lit("1E-3");
  apldecf128 series_lo = lit("-1E-3");
  apldecf128 limit_hi = lit("15000");
  apldecf128 limit_lo = lit("-15000");
  apldecf128 band_101 = lit("1.01");
  apldecf128 band_099 = lit("0.99");
  apldecf128 band_01 = lit("0.1");
  apldecf128 five = lit("5");
  apldecf128 zero = lit("0");
  apldecf128 scale_max = lit("12356");
  apldecf128 scale_min = lit("-12356");
  apldecf128 reduced_max = lit("1.6");
};

const Constants& k() {
  static const Constants constants;
  return constants;
}

// The reduction shared by exp and exp_scaled; q (if given) multiplies e^r
// before the scaling.
apldecf128 exp_reduced(apldecf128 x, const apldecf128* q) {
  const Constants& c = k();
  const apldecf128 t = mul(x, c.log10e);
  apldecf128 n = rintd128(t);
  if (decf_gt(n, c.scale_max)) {
    // Past the scaling limit the result overflows whatever e^r is.
    return scalbnd128(q ? *q : DECF_ONE, 12356);
  }
  apldecf128 r = sub(sub(x, mul(n, c.ln10_hi)), mul(n, c.ln10_lo));
  decQuad rq = dq(r), ra;
  decQuadCopyAbs(&ra, &rq);
  if (decf_gt(av(ra), c.reduced_max)) {
    // A directed mode rounded k one off: take k to nearest instead.
    decContext* set = ctx();
    decContext nearest = *set;
    nearest.round = DEC_ROUND_HALF_EVEN;
    nearest.status = 0;
    decQuad tq = dq(t), nq;
    decQuadToIntegralExact(&nq, &tq, &nearest);
    set->status |= nearest.status;
    n = av(nq);
    r = sub(sub(x, mul(n, c.ln10_hi)), mul(n, c.ln10_lo));
  }
  apldecf128 er = decimal(cordic_exp(fixed(r)));
  if (q) er = mul(er, *q);
  if (decf_lt(n, c.scale_min)) return decf_detail::positive_zero();
  return scaleb(er, n);
}

}  // namespace

extern "C" {

const apldecf128 DEC128_DOMAIN_NAN = {.longs = {0, 0x7e00000000000000ULL}};

apldecf128 dec128_exp_series(apldecf128 x) {
  apldecf128 sum = DECF_ONE, term = x;
  for (uint32_t n = 1;; ) {
    const apldecf128 next = add(sum, term);
    if (settled(next, sum, term)) return next;
    sum = next;
    ++n;
    term = mul(div(term, u32(n)), x);
  }
}

apldecf128 dec128_exp(apldecf128 x) {
  const Constants& c = k();
  if (decf_isnan(x)) return x;
  if (decf_gt(x, c.limit_hi)) return div(DECF_ONE, c.zero);
  if (decf_gt(x, c.series_lo) && decf_lte(x, c.series_hi)) return dec128_exp_series(x);
  if (decf_lte(x, c.limit_lo)) return decf_detail::positive_zero();
  return exp_reduced(x, nullptr);
}

apldecf128 dec128_exp_scaled(apldecf128 x, apldecf128 q) { return exp_reduced(x, &q); }

apldecf128 dec128_log1p_series(apldecf128 y) {
  apldecf128 sum = y, power = y;
  for (uint32_t n = 1;; ) {
    power = mul(power, y);
    apldecf128 part = div(power, u32(n + 1));
    apldecf128 next = sub(sum, part);
    decQuad pq = dq(part), minus_part;
    decQuadCopyNegate(&minus_part, &pq);
    if (settled(next, sum, av(minus_part))) return next;
    power = mul(power, y);
    n += 2;
    sum = next;
    part = div(power, u32(n));
    next = add(sum, part);
    if (settled(next, sum, part)) return next;
    sum = next;
  }
}

void dec128_frexp(apldecf128 x, apldecf128* e, apldecf128* m) {
  decQuad xq = dq(x), eq;
  decQuadLogB(&eq, &xq, ctx());
  *e = av(eq);
  *m = scaleb(x, neg(*e));
}

apldecf128 dec128_ln(apldecf128 x) {
  const Constants& c = k();
  if (decf_isnan(x) || decf_lte(x, c.zero)) {
    errno = 34;
    return DEC128_DOMAIN_NAN;
  }
  if (decf_isinf(x)) return x;
  if (decf_gt(x, c.band_099) && decf_lte(x, c.band_101)) return dec128_log1p_series(sub(x, DECF_ONE));
  apldecf128 e, m, d;
  dec_fixed z0;
  if (decf_gt(x, c.band_01) && decf_lte(x, c.band_099)) {
    dec128_frexp(x, &e, &m);
    if (decf_gt(m, c.five)) {
      m = mul(m, DECF_HALF);
      z0 = DEC_FIXED_MINUS_HALF_LN5;
    } else {
      z0 = DEC_FIXED_MINUS_HALF_LN10;
    }
    d = c.zero;
  } else {
    dec128_frexp(x, &e, &m);
    d = mul(e, c.ln10);
    if (decf_gt(m, c.five)) {
      m = mul(m, DECF_HALF);
      d = add(d, c.ln2);
    }
    z0 = dec_fixed{0, 0};
  }
  const dec_fixed mf = fixed(m);
  cordic_work w{mf, mf, z0};
  dec_fixed_add(&w.x, DEC_FIXED_ONE);
  dec_fixed_sub(&w.y, DEC_FIXED_ONE);
  cordic_atanh(&w);
  dec_fixed_shl(&w.z, 1);
  return add(d, decimal(w.z));
}

apldecf128 dec128_power(apldecf128 x, apldecf128 y) {
  if (decf_iszero(y)) return DECF_ONE;
  if (decf_iszero(x)) {
    if (decf_isnan(y)) return propagate_nan(y);
    return decf_detail::positive_zero();
  }
  return dec128_exp(mul(y, dec128_ln(x)));
}

}  // extern "C"
