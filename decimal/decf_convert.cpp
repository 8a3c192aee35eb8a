// Conversions between decimal128 values and 32/64-bit integers and doubles.
//
// 32-bit conversions are decNumber's, truncating whatever the thread's mode.
// 64-bit values are split at 2^32: out of the decimal, the high half is the
// truncating integer division by 2^32 and the low half the truncating
// remainder, so both always describe x truncated; into the decimal,
// low + high * 2^32 (exact: 20 digits fit in 34). Doubles go out through
// decQuad's text and strtod in the C locale, and come in through the shortest
// digit string that reads back as the same double (dtoa), scaled by its
// decimal-point position.
//
// The 64-bit conversions take a shorter road through the binary coefficient
// (decf_binary.h) wherever the answer is an integer that fits: in, the
// integer is the coefficient at exponent 0; out, the coefficient is scaled or
// truncated to the integer. Every other case (infinities, NaNs, values that
// do not fit, negative zeros) goes the long way, which also raises the flags.
//
// Tested by tests/decimal/decf_convert_test.cpp.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "decimal/decf_binary.h"
#include "decimal/decf_internal.h"
#include "decimal/dtoa.h"

using namespace decf_detail;

extern "C" apldecf128 decf_from_int32(int32_t x) {
  decQuad r;
  decQuadFromInt32(&r, x);
  return av(r);
}

extern "C" apldecf128 decf_from_uint32(uint32_t x) {
  decQuad r;
  decQuadFromUInt32(&r, x);
  return av(r);
}

extern "C" apldecf128 decf_from_int64(int64_t x) {
  const uint64_t magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  return encode(x < 0, magnitude, 0);
}

extern "C" apldecf128 decf_from_uint64(uint64_t x) { return encode(false, x, 0); }

extern "C" int32_t decf_to_int32(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadToInt32(&q, ctx(), DEC_ROUND_DOWN);
}

extern "C" uint32_t decf_to_uint32(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadToUInt32(&q, ctx(), DEC_ROUND_DOWN);
}

extern "C" all64_t decf_to_all64_t(apldecf128 x) {
  decQuad q = dq(x), scale = dq(DECF_2P32), high, low;
  decContext* set = ctx();
  decQuadDivideInteger(&high, &q, &scale, set);
  decQuadRemainder(&low, &q, &scale, set);
  all64_t r;
  r.half[1] = decQuadToUInt32(&high, set, DEC_ROUND_DOWN);
  r.half[0] = decQuadToUInt32(&low, set, DEC_ROUND_DOWN);
  return r;
}

namespace {
// The magnitude of x truncated toward zero when x is finite and that
// magnitude is below 2^64; false otherwise.
bool truncated_binary(apldecf128 x, bool& negative, uint64_t& magnitude) {
  BinaryDecimal d;
  if (!decode_finite(x, d)) return false;
  negative = d.negative;
  u128 m = d.coefficient;
  if (d.exponent >= 0) {
    if (m != 0 && (d.exponent > 19 || __builtin_mul_overflow(m, kPowerOfTen.value[d.exponent], &m))) return false;
  } else {
    bool dropped = false;
    m = -d.exponent > 34 ? 0 : drop_digits(m, -d.exponent, dropped);
  }
  if ((m >> 64) != 0) return false;
  magnitude = static_cast<uint64_t>(m);
  return true;
}

// The magnitude of x truncated, with a flag for "did not fit in 64 bits"
// (also for infinities and NaNs); the thread's status is left as it was.
uint64_t truncated_magnitude(apldecf128 x, bool* fits) {
  decContext* set = ctx();
  uint32_t saved = set->status;
  set->status = 0;
  all64_t r = decf_to_all64_t(x);
  *fits = (set->status & DEC_Invalid_operation) == 0;
  set->status = saved;
  return r.value;
}
}  // namespace

extern "C" int64_t decf_to_int64(apldecf128 x) {
  bool minus;
  uint64_t m;
  if (truncated_binary(x, minus, m) && (m != 0 || !minus) && m <= (uint64_t{1} << 63) - !minus)
    return minus ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  decQuad q = dq(x);
  if (!decQuadIsNaN(&q)) {
    decQuad lo = dq(DECF_NEG2P31), hi = dq(DECF_2P31);
    if (decquad_numeric_compare(&lo, &q) <= 0 && decquad_numeric_compare(&q, &hi) < 0)
      return decQuadToInt32(&q, ctx(), DEC_ROUND_DOWN);
  }
  bool fits = false;
  uint64_t magnitude;
  bool negative = decQuadIsSigned(&q) && !decQuadIsNaN(&q);
  if (negative) {
    decQuad m = zero_minus(q, ctx());
    magnitude = truncated_magnitude(av(m), &fits);
    if (fits && magnitude <= (uint64_t{1} << 63)) return static_cast<int64_t>(0 - magnitude);
  } else {
    magnitude = truncated_magnitude(x, &fits);
    if (fits && magnitude <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(magnitude);
  }
  ctx()->status |= DEC_Invalid_operation;
  return 0;
}

extern "C" uint64_t decf_to_uint64(apldecf128 x) {
  bool minus;
  uint64_t m;
  if (truncated_binary(x, minus, m) && !minus) return m;
  decQuad q = dq(x);
  if (!decQuadIsNaN(&q) && !decQuadIsSigned(&q)) {
    decQuad hi = dq(DECF_2P32);
    if (decquad_numeric_compare(&q, &hi) < 0) return decQuadToUInt32(&q, ctx(), DEC_ROUND_DOWN);
  }
  return decf_to_all64_t(x).value;
}

namespace {
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}
}  // namespace

extern "C" double decf_to_double(apldecf128 x) {
  decQuad q = dq(x);
  char text[DECQUAD_String];
  decQuadToString(&q, text);
  errno = 0;
  locale_t loc = c_locale();
  double d;
  if (decQuadIsNaN(&q)) {
    // The text of a signalling NaN ("sNaN", "-sNaN12") is no number to strtod.
    d = std::copysign(std::numeric_limits<double>::quiet_NaN(), decQuadIsSigned(&q) ? -1.0 : 1.0);
  } else {
    d = loc != static_cast<locale_t>(0) ? strtod_l(text, nullptr, loc) : std::strtod(text, nullptr);
  }
  if (!std::isfinite(d)) {
    // Raise the processor's overflow flag for the caller to see.
    volatile double big = 1e308;
    big = big * big;
  }
  return d;
}

namespace {
// x scaled by 10^n as scalbnd128 does it (+0 below the floor).
decQuad scale_by(const decQuad& x, int32_t n, decContext* set) {
  decQuad r;
  if (n < kScaleFloor) {
    decQuadZero(&r);
    return r;
  }
  decQuad nq;
  decQuadFromInt32(&nq, n);
  decQuadScaleB(&r, &x, &nq, set);
  return r;
}
}  // namespace

extern "C" apldecf128 decf_from_double(double x) {
  decContext* set = ctx();
  decQuad r;
  int decpt = 0, sign = 0;
  char* end = nullptr;
  char* digits = dtoa(x, 0, 0, &decpt, &sign, &end);
  const int ndigits = static_cast<int>(end - digits);
  decQuadFromString(&r, digits, set);
  if (sign) r = zero_minus(r, set);
  return av(scale_by(r, decpt - ndigits, set));
}
