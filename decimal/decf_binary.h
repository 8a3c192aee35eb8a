// Binary form of decimal128 values for the layer's fast paths: the sign,
// the exponent and the coefficient as one 128-bit integer, decoded from and
// encoded to decQuad's densely packed layout through declet tables.
//
// The fast paths in decf_arith.cpp and decf_convert.cpp compute in binary
// where the result is exact, or needs one rounding to 34 digits that the
// binary form settles (a rounded result is a normal number, neither
// overflowing nor clamped); every other case goes to decQuad, so the
// encodings and the status flags are decQuad's own for every input.
// Divisions by a runtime or constant word multiply by a prepared reciprocal
// (the hardware division and the library's 128-bit division cost several
// times as much); the largest intermediate is a 256-bit product.
//
// Tried for sums and not kept: working on BCD digits instead (each declet
// to its three digits by one table load, alignment and rounding as shifts
// of four bits a digit, 48 digits added in three words with a bias of 6 per
// digit, each three digits back to a declet by one load). It passed the
// differential test, but on operands of 1 to 34 digits with scattered
// exponents it took about 770 instructions a sum against about 490 here
// (Intel's library about 285), and was slower (about 50 ns against 34 ns):
// three-word values spill registers, and the declet conversions, one load
// and four or five operations each, cost as much as here.
// Also tried and not kept: the first correction in divide_step as a mask
// instead of a branch (about 10% slower on wide sums, products and
// quotients: the predicted branch lets the next step start at once), and
// encoding every declet without branching on the coefficient's length
// (about 4% faster on wide sums, 4-9% slower on everyday amounts).
// Also tried for sums and not kept: fewer unpredictable branches (every
// declet decoded whatever the length, the exponent order swapped by masks,
// an effective subtraction as a conditional negation): 29 fewer branches
// and under half the simulated mispredictions, but 90 more instructions,
// and each change alone or all together measured 0-26% slower on operands
// of 1 to 34 digits and 12-49% slower on everyday amounts; and taking a
// rounded result's split at 10^18 from the unrounded sum by a second
// quotient alongside the rounding division (no faster). Decoding both
// operands and encoding one coefficient, with no arithmetic, takes about
// 1.3 times Intel's whole sum on such operands.
//
// Tested by tests/decimal/decf_fast_diff_test.cpp against raw decQuad.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "decimal/decf.h"

namespace decf_detail {

using u128 = unsigned __int128;

// Declet (10 bits) to its value 0-999 times 1, 1000 and 10^6, so that nine
// digits are a sum of three loads; the six non-canonical declets of each
// value from 888 to 999 give that value, as decNumber reads them.
extern const std::array<uint32_t, 1024> kDecletScaled[3];
inline constexpr const std::array<uint32_t, 1024>& kDecletValue = kDecletScaled[0];
// Value 0-999 to its canonical declet.
extern const std::array<uint16_t, 1000> kValueDeclet;

constexpr int32_t kExponentBias = 6176;     // exponent of the smallest coefficient unit
constexpr int32_t kExponentLow = -6176;     // smallest exponent of a coefficient
constexpr int32_t kExponentHigh = 6111;     // largest exponent without clamping
constexpr int32_t kExponentNormal = -6143;  // smallest adjusted exponent of a normal value
constexpr uint64_t kTen18 = 1000000000000000000ull;
constexpr u128 kTen34 = static_cast<u128>(10000000000000000ull) * kTen18;

// 10^0 to 10^38, every power of ten below 2^128.
struct PowersOfTen {
  u128 value[39];
  constexpr PowersOfTen() : value{} {
    value[0] = 1;
    for (int i = 1; i < 39; ++i) value[i] = value[i - 1] * 10;
  }
};
inline constexpr PowersOfTen kPowerOfTen{};

// Number of decimal digits of v (1 for 0): the bit length gives it to within
// one (1233 / 4096 is just above log10 2), the table settles which.
inline int digit_count(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64), lo = static_cast<uint64_t>(v);
  const int bits = hi ? 128 - __builtin_clzll(hi) : lo ? 64 - __builtin_clzll(lo) : 1;
  const int t = (bits * 1233) >> 12;
  return t + (v >= kPowerOfTen.value[t]);
}

// A divisor below 2^64 prepared for division by multiplication (Möller and
// Granlund, "Improved division by invariant integers", 2011): shifted left
// until its top bit is set, with the reciprocal floor((2^128 - 1) / divisor)
// - 2^64. Preparing costs one hardware division; each 128-by-64-bit step
// after it costs two multiplications where the hardware division or the
// generic 128-bit division (a library call) costs several times that.
struct Reciprocal {
  uint64_t divisor = 0;  // normalised: top bit set
  uint64_t inverse = 0;
  int shift = 0;
  constexpr Reciprocal() = default;
  constexpr explicit Reciprocal(uint64_t d)
      : divisor(d << std::countl_zero(d)),
        inverse(static_cast<uint64_t>(((static_cast<u128>(~divisor) << 64) | ~uint64_t{0}) / divisor)),
        shift(std::countl_zero(d)) {}
};

// (high:low) / divisor and the remainder, both operands already shifted
// like the divisor, high below it.
inline uint64_t divide_step(uint64_t high, uint64_t low, const Reciprocal& by, uint64_t& remainder) {
  const u128 estimate = static_cast<u128>(by.inverse) * high + ((static_cast<u128>(high) << 64) | low);
  uint64_t q = static_cast<uint64_t>(estimate >> 64) + 1;
  uint64_t r = low - q * by.divisor;
  if (r > static_cast<uint64_t>(estimate)) {
    --q;
    r += by.divisor;
  }
  if (r >= by.divisor) {
    ++q;
    r -= by.divisor;
  }
  remainder = r;
  return q;
}

// n / divisor, with n % divisor in remainder.
inline u128 divide(u128 n, const Reciprocal& by, uint64_t& remainder) {
  const int s = by.shift;
  const uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
  const uint64_t top = s ? hi >> (64 - s) : 0, middle = s ? hi << s | lo >> (64 - s) : hi, bottom = lo << s;
  uint64_t r;
  const uint64_t q_hi = divide_step(top, middle, by, r);
  const uint64_t q_lo = divide_step(r, bottom, by, r);
  remainder = r >> s;
  return static_cast<u128>(q_hi) << 64 | q_lo;
}

// n / divisor for a quotient below 2^64 (n below divisor × 2^64).
inline uint64_t divide_narrow(u128 n, const Reciprocal& by, uint64_t& remainder) {
  const int s = by.shift;
  const uint64_t hi = static_cast<uint64_t>(n >> 64), lo = static_cast<uint64_t>(n);
  uint64_t r;
  const uint64_t q = divide_step(s ? hi << s | lo >> (64 - s) : hi, lo << s, by, r);
  remainder = r >> s;
  return q;
}

// 10^0 to 10^19 prepared for division.
struct TenReciprocals {
  Reciprocal value[20];
  constexpr TenReciprocals() {
    uint64_t p = 1;
    for (int i = 0; i < 20; ++i, p *= 10) value[i] = Reciprocal(p);
  }
};
inline constexpr TenReciprocals kTenReciprocal{};

// The leading digit (0-9) and the exponent from the high word's sign-free
// fields: the combination field (five bits below the sign) and the exponent
// continuation (twelve bits below it). False for an infinity or a NaN.
[[gnu::always_inline]] inline bool read_combination(uint64_t hi, uint32_t& msd, int32_t& exponent) {
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1f;
  uint32_t exponent_top;
  if ((comb & 0x18) == 0x18) {
    if ((comb & 0x1e) == 0x1e) return false;
    msd = 8 + (comb & 1);
    exponent_top = (comb >> 1) & 3;
  } else {
    msd = comb & 7;
    exponent_top = comb >> 3;
  }
  exponent = static_cast<int32_t>((exponent_top << 12) | ((hi >> 46) & 0xfff)) - kExponentBias;
  return true;
}

// The high word's top 18 bits: the sign, the combination field holding the
// leading digit (0-9) and the exponent's top bits, and the exponent
// continuation; the exponent from kExponentLow to kExponentHigh.
inline uint64_t sign_and_exponent_fields(bool negative, uint32_t msd, int32_t exponent) {
  const uint32_t biased = static_cast<uint32_t>(exponent + kExponentBias);
  const uint32_t top = biased >> 12;
  const uint32_t comb = msd < 8 ? (top << 3) | msd : 0x18 | (top << 1) | (msd & 1);
  return static_cast<uint64_t>(biased & 0xfff) << 46 | static_cast<uint64_t>(comb) << 58 |
         static_cast<uint64_t>(negative) << 63;
}

struct BinaryDecimal {
  u128 coefficient;  // below 10^34
  int32_t exponent;  // kExponentLow to kExponentHigh
  bool negative;
};

// False for an infinity or a NaN; otherwise fills out.
[[gnu::always_inline]] inline bool decode_finite(apldecf128 x, BinaryDecimal& out) {
  const uint64_t hi = x.longs[1], lo = x.longs[0];
  uint32_t msd;
  if (!read_combination(hi, msd, out.exponent)) return false;
  out.negative = (hi >> 63) != 0;
  // Nine digits at a time, each a sum of three table loads; coefficients of
  // up to nine digits (everyday amounts) skip the upper declets.
  auto nine = [](uint64_t bits) -> uint32_t {
    return kDecletScaled[0][bits & 0x3ff] + kDecletScaled[1][(bits >> 10) & 0x3ff] +
           kDecletScaled[2][(bits >> 20) & 0x3ff];
  };
  uint64_t low = nine(lo);
  if ((lo >> 30) != 0) low += nine(lo >> 30) * 1000000000ull;
  // Digits 18-33: declet 6 straddles the two words, then declets 7-10 and
  // the leading digit.
  uint64_t high = 0;
  if ((hi & 0x3fffffffffffull) != 0 || (lo >> 60) != 0 || msd != 0)
    high = nine((lo >> 60) | (hi << 4)) +
           (kDecletScaled[0][(hi >> 26) & 0x3ff] + kDecletScaled[1][(hi >> 36) & 0x3ff] + msd * 1000000u) *
               1000000000ull;
  out.coefficient = high == 0 ? low : static_cast<u128>(high) * kTen18 + low;
  return true;
}

// The three declets of a value below 10^9, lowest first in bits 0-29.
inline uint64_t declets_of_nine_digits(uint32_t v) {
  const uint32_t top = v / 1000000, middle = v / 1000 % 1000, bottom = v % 1000;
  return kValueDeclet[bottom] | static_cast<uint64_t>(kValueDeclet[middle]) << 10 |
         static_cast<uint64_t>(kValueDeclet[top]) << 20;
}

// coefficient below 10^34, exponent from kExponentLow to kExponentHigh.
// Straight-line 32-bit divisions by constants (the compiler makes them
// multiplications) rather than a loop over the declets.
[[gnu::always_inline]] inline apldecf128 encode(bool negative, u128 coefficient, int32_t exponent) {
  uint64_t high, low;
  if (coefficient < kTen18) {
    high = 0;
    low = static_cast<uint64_t>(coefficient);
  } else {
    high = divide_narrow(coefficient, kTenReciprocal.value[18], low);  // below 10^16
  }
  uint64_t lo = low < 1000000000 ? declets_of_nine_digits(static_cast<uint32_t>(low))
                                 : declets_of_nine_digits(static_cast<uint32_t>(low % 1000000000)) |
                                       declets_of_nine_digits(static_cast<uint32_t>(low / 1000000000)) << 30;
  uint64_t hi = 0;
  if (high != 0) {
    // high below 10^16: declet 6 straddles the two words, then declets 7-10
    // and the leading digit.
    const uint64_t d6 = kValueDeclet[high % 1000];
    const uint64_t rest = high / 1000;  // below 10^13
    lo |= d6 << 60;
    hi = d6 >> 4 | declets_of_nine_digits(static_cast<uint32_t>(rest % 1000000000)) << 6 |
         static_cast<uint64_t>(kValueDeclet[rest / 1000000000 % 1000]) << 36;
    high = rest / 1000000000000ull;  // the leading digit
  }
  hi |= sign_and_exponent_fields(negative, static_cast<uint32_t>(high), exponent);  // high: the leading digit
  apldecf128 r;
  r.longs[0] = lo;
  r.longs[1] = hi;
  return r;
}

// A 256-bit product of two coefficients, four words, lowest first.
struct Words4 {
  uint64_t w[4];
};

inline Words4 multiply_wide(u128 x, u128 y) {
  const uint64_t x0 = static_cast<uint64_t>(x), x1 = static_cast<uint64_t>(x >> 64);
  const uint64_t y0 = static_cast<uint64_t>(y), y1 = static_cast<uint64_t>(y >> 64);
  const u128 p00 = static_cast<u128>(x0) * y0, p01 = static_cast<u128>(x0) * y1;
  const u128 p10 = static_cast<u128>(x1) * y0, p11 = static_cast<u128>(x1) * y1;
  const u128 middle = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  const u128 upper = (p01 >> 64) + (p10 >> 64) + static_cast<uint64_t>(p11) + (middle >> 64);
  return Words4{{static_cast<uint64_t>(p00), static_cast<uint64_t>(middle), static_cast<uint64_t>(upper),
                 static_cast<uint64_t>(p11 >> 64) + static_cast<uint64_t>(upper >> 64)}};
}

// 10^1 to 10^5 prepared for dividing any 128-bit value by one 128-by-128-bit
// multiplication (four independent word products, where the two dependent
// steps of divide() take longer): m = floor(2^(128+s) / 10^k), 2^s the
// largest power of two below 10^k, so that floor(n × m / 2^(128+s)) is the
// quotient or one less, and the remainder settles which.
struct SmallTenReciprocals {
  u128 multiplier[6];
  int shift[6];
  constexpr SmallTenReciprocals() : multiplier{}, shift{} {
    for (int k = 1; k < 6; ++k) {
      const uint64_t d = static_cast<uint64_t>(PowersOfTen().value[k]);
      const int s = std::bit_width(d) - 1;
      u128 q = ~u128{0} / d, r = ~u128{0} % d + 1;  // 2^128 = q × d + r
      if (r == d) ++q, r = 0;
      multiplier[k] = (q << s) + (r << s) / d;
      shift[k] = s;
    }
  }
};
inline constexpr SmallTenReciprocals kSmallTenReciprocal{};

// n / 10^k for k from 1 to 5, with n % 10^k in remainder.
inline u128 divide_by_small_power(u128 n, int k, uint64_t& remainder) {
  const Words4 p = multiply_wide(n, kSmallTenReciprocal.multiplier[k]);
  const int s = kSmallTenReciprocal.shift[k];
  u128 q = (static_cast<u128>(p.w[3]) << 64 | p.w[2]) >> s;
  const uint64_t d = static_cast<uint64_t>(kPowerOfTen.value[k]);
  uint64_t r = static_cast<uint64_t>(n) - static_cast<uint64_t>(q) * d;
  if (r >= d) {
    ++q;
    r -= d;
  }
  remainder = r;
  return q;
}

// kept × 10^exponent, the first 34 digits of a non-zero exact result whose
// dropped part is above half a unit of kept, exactly half (tie) or below it,
// non-zero when inexact: rounded by the thread's mode as decQuad rounds it,
// the inexact flag added to the status when inexact. The exponent is at
// least kExponentLow, so the 34-digit result is a normal number. False
// (status unchanged) when the result would overflow or be clamped, or the
// mode is not one of the five a thread can select.
inline bool round_kept(bool negative, u128 kept, int32_t exponent, bool above, bool tie, bool inexact,
                       decf_context& context, apldecf128& out) {
  bool up;
  switch (context.round) {
    case DECF_ROUND_HALF_EVEN: up = above || (tie && (kept & 1) != 0); break;
    case DECF_ROUND_HALF_UP: up = above || tie; break;
    case DECF_ROUND_DOWN: up = false; break;
    case DECF_ROUND_CEILING: up = inexact && !negative; break;
    case DECF_ROUND_FLOOR: up = inexact && negative; break;
    default: return false;
  }
  if (up && ++kept == kTen34) {
    kept = kTen34 / 10;
    ++exponent;
  }
  if (exponent > kExponentHigh) return false;
  if (inexact) context.status |= DECF_INEXACT;
  out = encode(negative, kept, exponent);
  return true;
}

// The exact non-zero result coefficient × 10^exponent, plus a fraction of its
// last unit when sticky, rounded to 34 digits (see round_kept). The
// coefficient has more than 34 digits; the exponent is at least kExponentLow.
inline bool round_to_34_digits(bool negative, u128 coefficient, int32_t exponent, bool sticky, decf_context& context,
                               apldecf128& out) {
  const int drop = digit_count(coefficient) - 34;  // 1 to 5 below 2^128
  uint64_t rest;
  const u128 kept = divide_by_small_power(coefficient, drop, rest);
  const uint64_t half = static_cast<uint64_t>(kPowerOfTen.value[drop]) / 2;
  // Above half when the dropped part exceeds half a unit: the sticky fraction
  // breaks a tie upward and cannot lift a rest below half past it.
  return round_kept(negative, kept, exponent + drop, rest > half || (rest == half && sticky), rest == half && !sticky,
                    rest != 0 || sticky, context, out);
}

// n / divisor in place, returning n % divisor: the words from the top, each
// a 128-by-64-bit step.
inline uint64_t divide_words(Words4& n, const Reciprocal& by) {
  const int s = by.shift;
  uint64_t r = s ? n.w[3] >> (64 - s) : 0;
  for (int i = 3; i >= 0; --i) {
    const uint64_t shifted = n.w[i] << s | (s && i > 0 ? n.w[i - 1] >> (64 - s) : 0);
    n.w[i] = divide_step(r, shifted, by, r);
  }
  return r >> s;
}

inline bool less_than(const Words4& a, const Words4& b) {
  for (int i = 3; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  return false;
}

// The product x × y (at least 2^128, so more than 38 digits) × 10^exponent
// rounded to 34 digits in one step (see round_kept); false as round_kept,
// and when the rounded exponent would lie below kExponentLow.
inline bool round_wide_product(bool negative, u128 x, u128 y, int32_t exponent, decf_context& context,
                               apldecf128& out) {
  Words4 p = multiply_wide(x, y);
  // Its digits: the bit length gives them to within one, a power of ten
  // (a product of two table entries) settles which.
  const int bits = p.w[3] ? 256 - __builtin_clzll(p.w[3]) : 192 - __builtin_clzll(p.w[2]);
  const int t = (bits * 1233) >> 12;  // 38 to 68
  const int digits = t + !less_than(p, multiply_wide(kPowerOfTen.value[t / 2], kPowerOfTen.value[t - t / 2]));
  const int drop = digits - 34;  // 5 to 34
  if (exponent + drop < kExponentLow) return false;
  bool above, tie, inexact;
  if (drop <= 19) {
    const uint64_t rest = divide_words(p, kTenReciprocal.value[drop]);
    const uint64_t half = static_cast<uint64_t>(kPowerOfTen.value[drop]) / 2;
    above = rest > half;
    tie = rest == half;
    inexact = rest != 0;
  } else {
    // Two steps: the dropped part is high × 10^19 + low, half a unit is
    // 5 × 10^(drop - 20) × 10^19.
    const uint64_t low = divide_words(p, kTenReciprocal.value[19]);
    const uint64_t high = divide_words(p, kTenReciprocal.value[drop - 19]);
    const uint64_t half = static_cast<uint64_t>(kPowerOfTen.value[drop - 19]) / 2;
    above = high > half || (high == half && low != 0);
    tie = high == half && low == 0;
    inexact = high != 0 || low != 0;
  }
  const u128 kept = static_cast<u128>(p.w[1]) << 64 | p.w[0];  // below 10^34
  return round_kept(negative, kept, exponent + drop, above, tie, inexact, context, out);
}

// v / 10^n (n from 1 to 38), truncated; sticky is set when a non-zero digit
// is dropped.
inline u128 drop_digits(u128 v, int n, bool& sticky) {
  uint64_t rest = 0;
  if (n > 19) {
    v = divide(v, kTenReciprocal.value[19], rest);
    sticky |= rest != 0;
    n -= 19;
  }
  v = divide(v, kTenReciprocal.value[n], rest);
  sticky |= rest != 0;
  return v;
}

// a + b (b negated first when negate_b) when both are finite, rounded to 34
// digits by the thread's mode in one step, bit for bit and flag for flag as
// decQuad gives it; false (status unchanged) for a result that decQuad must
// settle: an infinity or a NaN among the operands, an exact result that may
// be subnormal, one that overflows or is clamped. context() gives the
// thread's context; it is asked only when the result is rounded or is an
// exact zero of opposite signs (whose sign depends on the mode).
template <class Context>
inline bool add_binary(apldecf128 a, apldecf128 b, bool negate_b, Context context, apldecf128& out) {
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return false;
  y.negative ^= negate_b;
  if (x.exponent < y.exponent) {
    BinaryDecimal t = x;
    x = y;
    y = t;
  }
  // x has the larger exponent; bring it down towards y's. Past 38 digits
  // only y's digits move: those below x's scaled last unit fold into a
  // sticky fraction, which cannot change the rounding of a sum of 37 digits
  // or more except as a non-zero tail.
  u128 big = x.coefficient, small = y.coefficient;
  int32_t exponent = y.exponent;
  bool sticky = false;
  if (big != 0) {
    const int32_t shift = x.exponent - y.exponent;
    // Below 10^34, big has room for four more digits; count its digits only
    // for a longer shift.
    const int32_t room = shift <= 4 ? 4 : 38 - digit_count(big);
    if (shift <= room) {
      big *= kPowerOfTen.value[shift];
    } else {
      big *= kPowerOfTen.value[room];  // at least 10^37
      const int32_t cut = shift - room;
      if (cut > 34) {
        sticky = small != 0;
        small = 0;
      } else {
        small = drop_digits(small, cut, sticky);
      }
      exponent += cut;
    }
  }
  // Below 10^38 + 10^34, within 128 bits.
  u128 sum;
  bool negative;
  if (x.negative == y.negative) {
    sum = big + small;
    negative = x.negative;
  } else if (big > small || (big == small && sticky)) {
    // A sticky fraction belongs to small: take one more unit off and keep
    // the complement as the fraction.
    sum = big - small - (sticky ? 1 : 0);
    negative = x.negative;
  } else {
    sum = small - big;
    negative = sum == 0 ? context().round == DECF_ROUND_FLOOR : y.negative;
  }
  if (sum >= kTen34) return round_to_34_digits(negative, sum, exponent, sticky, context(), out);
  if (sum != 0 && exponent < kExponentNormal) return false;
  out = encode(negative, sum, exponent);
  return true;
}

// a × b when both are finite, rounded to 34 digits by the thread's mode in
// one step (a product past 128 bits in 256), bit for bit and flag for flag
// as decQuad gives it; false (status unchanged) otherwise, and for a result
// that may be subnormal, overflows or is clamped.
// context() gives the thread's context; it is asked only for a rounded
// product.
template <class Context>
inline bool mul_binary(apldecf128 a, apldecf128 b, Context context, apldecf128& out) {
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return false;
  const int32_t exponent = x.exponent + y.exponent;
  const bool negative = x.negative != y.negative;
  u128 product;
  if ((x.coefficient >> 64) == 0 && (y.coefficient >> 64) == 0)
    product = static_cast<u128>(static_cast<uint64_t>(x.coefficient)) * static_cast<uint64_t>(y.coefficient);
  else if (__builtin_mul_overflow(x.coefficient, y.coefficient, &product))
    return round_wide_product(negative, x.coefficient, y.coefficient, exponent, context(), out);
  if (product >= kTen34) {
    if (exponent < kExponentLow) return false;
    return round_to_34_digits(negative, product, exponent, false, context(), out);
  }
  if (exponent < kExponentNormal || exponent > kExponentHigh) return false;
  out = encode(negative, product, exponent);
  return true;
}

// A divisor from 2^64 to below 2^128 prepared for 192-by-128-bit division
// steps (Möller and Granlund's 3-by-2 division): shifted left until its top
// bit is set, with the reciprocal floor((2^192 - 1) / divisor) - 2^64.
struct WideReciprocal {
  uint64_t high, low;  // normalised divisor
  uint64_t inverse;
  int shift;
  explicit WideReciprocal(u128 d)
      : high(0), low(0), inverse(0), shift(std::countl_zero(static_cast<uint64_t>(d >> 64))) {
    const u128 n = d << shift;
    high = static_cast<uint64_t>(n >> 64);
    low = static_cast<uint64_t>(n);
    // The reciprocal of the high word alone is never below the wanted one
    // and at most a few above it: step down while (2^64 + inverse) ×
    // divisor reaches 2^192.
    inverse = Reciprocal(high).inverse;
    while (reaches_2_192(inverse)) --inverse;
  }
  u128 divisor() const { return static_cast<u128>(high) << 64 | low; }

 private:
  bool reaches_2_192(uint64_t v) const {
    const u128 p0 = static_cast<u128>(v) * low, p1 = static_cast<u128>(v) * high;
    const u128 middle = (p0 >> 64) + static_cast<uint64_t>(p1) + low;
    const u128 top = (p1 >> 64) + high + (middle >> 64);
    return (top >> 64) != 0;
  }
};

// (u2:u1:u0) / divisor, all shifted like the divisor, (u2:u1) below it: the
// quotient (one word) and the remainder.
inline uint64_t divide_step(uint64_t u2, uint64_t u1, uint64_t u0, const WideReciprocal& by, u128& remainder) {
  const u128 d = by.divisor();
  const u128 estimate = static_cast<u128>(by.inverse) * u2 + (static_cast<u128>(u2) << 64 | u1);
  uint64_t q = static_cast<uint64_t>(estimate >> 64);
  const uint64_t r1 = u1 - q * by.high;
  u128 r = (static_cast<u128>(r1) << 64 | u0) - static_cast<u128>(by.low) * q - d;
  ++q;
  if (static_cast<uint64_t>(r >> 64) >= static_cast<uint64_t>(estimate)) {
    --q;
    r += d;
  }
  if (r >= d) {
    ++q;
    r -= d;
  }
  remainder = r;
  return q;
}

// The two kinds of long division below: the divisor's prepared form, the
// remainder, the first quotient (of the coefficient) and each further word
// of quotient digits (of the remainder × 10^step, step at most 19, so the
// word never overflows since the remainder is below the divisor).
struct NarrowLongDivision {
  Reciprocal by;
  uint64_t rest = 0;
  explicit NarrowLongDivision(uint64_t d) : by(d) {}
  u128 first(u128 x) { return divide(x, by, rest); }
  uint64_t next(int step) {
    return divide_narrow(static_cast<u128>(rest) * static_cast<uint64_t>(kPowerOfTen.value[step]), by, rest);
  }
  bool exact() const { return rest == 0; }
};

// For a divisor of at least 2^64 and a dividend below 2^113 (a coefficient).
struct WideLongDivision {
  WideReciprocal by;
  u128 rest = 0;
  explicit WideLongDivision(u128 d) : by(d) {}
  u128 first(u128 x) {  // the shifted dividend stays below divisor × 2^64
    const int s = by.shift;  // at least 15
    const uint64_t q = divide_step(static_cast<uint64_t>(x >> (128 - s)), static_cast<uint64_t>(x >> (64 - s)),
                                   static_cast<uint64_t>(x) << s, by, rest);
    rest >>= s;
    return q;
  }
  uint64_t next(int step) {
    const uint64_t p = static_cast<uint64_t>(kPowerOfTen.value[step]);
    const u128 lo = static_cast<u128>(static_cast<uint64_t>(rest)) * p;
    const u128 hi = static_cast<u128>(static_cast<uint64_t>(rest >> 64)) * p;
    const u128 middle = (lo >> 64) + static_cast<uint64_t>(hi);
    const uint64_t w0 = static_cast<uint64_t>(lo), w1 = static_cast<uint64_t>(middle);
    const uint64_t w2 = static_cast<uint64_t>(hi >> 64) + static_cast<uint64_t>(middle >> 64);
    const int s = by.shift;
    const uint64_t q = divide_step(w2 << s | w1 >> (64 - s), w1 << s | w0 >> (64 - s), w0 << s, by, rest);
    rest >>= s;
    return q;
  }
  bool exact() const { return rest == 0; }
};

// Long division of x's coefficient, up to 19 digits a step, until the
// quotient is exact or has 35 digits: one past the result's, the rest of the
// remainder a sticky fraction. An exact quotient loses its trailing zeros
// while its exponent is below the ideal one; any other is rounded once.
template <class LongDivision, class Context>
inline bool long_divide(LongDivision& division, u128 dividend, int32_t ideal, bool negative, Context context,
                        apldecf128& out) {
  u128 quotient = division.first(dividend);
  int32_t exponent = ideal;
  int digits = quotient == 0 ? 0 : digit_count(quotient);
  while (!division.exact() && digits < 35) {
    const int step = digits == 0 ? 19 : 35 - digits < 19 ? 35 - digits : 19;
    quotient = quotient * kPowerOfTen.value[step] + division.next(step);  // below 10^35
    exponent -= step;
    digits = quotient == 0 ? 0 : digit_count(quotient);
  }
  if (exponent < kExponentLow) return false;
  if (division.exact()) {
    // In steps of 16, 8, 4, 2 and 1 digits.
    for (const int k : {16, 8, 4, 2, 1}) {
      while (ideal - exponent >= k) {
        uint64_t dropped;
        const u128 shorter = divide(quotient, kTenReciprocal.value[k], dropped);
        if (dropped != 0) break;
        quotient = shorter;
        exponent += k;
      }
    }
    if (quotient < kTen34) {
      if (exponent < kExponentNormal || exponent > kExponentHigh) return false;
      out = encode(negative, quotient, exponent);
      return true;
    }
  }
  return round_to_34_digits(negative, quotient, exponent, !division.exact(), context(), out);
}

// a / b when both are finite and b is not zero, bit for bit and flag for
// flag as decQuad gives it: an exact quotient with its trailing zeros
// removed down to the exponent a's minus b's, any other rounded to 34 digits
// by the thread's mode in one step. False (status unchanged) for other
// operands and for a result that may be subnormal, overflows or is clamped.
// context() gives the thread's context; it is asked only for a rounded
// quotient.
template <class Context>
inline bool div_binary(apldecf128 a, apldecf128 b, Context context, apldecf128& out) {
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return false;
  if (y.coefficient == 0) return false;
  const int32_t ideal = x.exponent - y.exponent;
  const bool negative = x.negative != y.negative;
  if (x.coefficient == 0) {
    if (ideal < kExponentLow || ideal > kExponentHigh) return false;
    out = encode(negative, 0, ideal);
    return true;
  }
  if ((y.coefficient >> 64) == 0) {
    NarrowLongDivision division(static_cast<uint64_t>(y.coefficient));
    return long_divide(division, x.coefficient, ideal, negative, context, out);
  }
  WideLongDivision division(y.coefficient);
  return long_divide(division, x.coefficient, ideal, negative, context, out);
}

// What the encoding tells without decoding the coefficient: the sign, the
// exponent, the leading digit and the 110-bit field of eleven declets.
struct Outline {
  bool negative;
  int32_t exponent;
  uint32_t msd;
  u128 declets;
};

// False for an infinity or a NaN; otherwise fills out.
inline bool outline_finite(apldecf128 x, Outline& out) {
  const uint64_t hi = x.longs[1];
  if (!read_combination(hi, out.msd, out.exponent)) return false;
  out.negative = (hi >> 63) != 0;
  out.declets = static_cast<u128>(hi & 0x3fffffffffffull) << 64 | x.longs[0];
  return true;
}

// The number of digits of a non-zero coefficient, from its highest non-zero
// declet (only the value 0 has the declet 0).
inline int outline_digits(const Outline& x) {
  if (x.msd != 0) return 34;
  const uint64_t hi = static_cast<uint64_t>(x.declets >> 64), lo = static_cast<uint64_t>(x.declets);
  const int top_bit = hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(lo);
  const int k = top_bit / 10;
  const uint32_t value = kDecletValue[static_cast<uint32_t>(x.declets >> (10 * k)) & 0x3ff];
  return 3 * k + (value >= 100 ? 3 : value >= 10 ? 2 : 1);
}

// -1, 0 or +1 for the magnitudes of two coefficients at one exponent: the
// leading digits, then the highest declet whose bits differ (a longer
// coefficient has a non-zero declet where the shorter has 0); 2 when that
// declet's two encodings hold the same value (a non-canonical one), which
// the full decoding must settle.
inline int compare_aligned(const Outline& x, const Outline& y) {
  if (x.msd != y.msd) return x.msd > y.msd ? 1 : -1;
  const u128 differ = x.declets ^ y.declets;
  if (differ == 0) return 0;
  const uint64_t hi = static_cast<uint64_t>(differ >> 64), lo = static_cast<uint64_t>(differ);
  const int k = (hi ? 127 - __builtin_clzll(hi) : 63 - __builtin_clzll(lo)) / 10;
  const uint32_t vx = kDecletValue[static_cast<uint32_t>(x.declets >> (10 * k)) & 0x3ff];
  const uint32_t vy = kDecletValue[static_cast<uint32_t>(y.declets >> (10 * k)) & 0x3ff];
  return vx > vy ? 1 : vx < vy ? -1 : 2;
}

// -1, 0 or +1 for a < b, a = b, a > b when both are finite; 2 otherwise.
// Signs, zeros and the exponents of the leading digits settle most pairs
// from the encodings alone; pairs at one exponent compare declet by declet
// from the top; only the rest (leading digits at one place, or a
// non-canonical declet in the way) decode both coefficients.
inline int compare_finite(apldecf128 a, apldecf128 b) {
  Outline ox, oy;
  if (!outline_finite(a, ox) || !outline_finite(b, oy)) return 2;
  const bool x_zero = ox.msd == 0 && ox.declets == 0, y_zero = oy.msd == 0 && oy.declets == 0;
  if (x_zero && y_zero) return 0;
  if (x_zero) return oy.negative ? 1 : -1;
  if (y_zero) return ox.negative ? -1 : 1;
  if (ox.negative != oy.negative) return ox.negative ? -1 : 1;
  const int sign = ox.negative ? -1 : 1;
  // Same sign, both non-zero. At one exponent the declets line up, whatever
  // the lengths; otherwise the exponent of the leading digit comes first.
  if (ox.exponent == oy.exponent) {
    const int aligned = compare_aligned(ox, oy);
    if (aligned != 2) return sign * aligned;
  } else {
    const int32_t lead_x = ox.exponent + outline_digits(ox), lead_y = oy.exponent + outline_digits(oy);
    if (lead_x != lead_y) return lead_x > lead_y ? sign : -sign;
  }
  // Leading digits at one place: the coefficient with the larger exponent,
  // shifted by the difference (at most 33 digits), against the other.
  BinaryDecimal x{}, y{};
  decode_finite(a, x);
  decode_finite(b, y);
  const bool x_larger_exponent = x.exponent >= y.exponent;
  const BinaryDecimal& big = x_larger_exponent ? x : y;
  const BinaryDecimal& small = x_larger_exponent ? y : x;
  const u128 scaled = big.coefficient * kPowerOfTen.value[big.exponent - small.exponent];
  const int big_vs_small = scaled > small.coefficient ? 1 : scaled < small.coefficient ? -1 : 0;
  return sign * (x_larger_exponent ? big_vs_small : -big_vs_small);
}

}  // namespace decf_detail
