// Binary form of decimal128 values for the layer's fast paths: the sign,
// the exponent and the coefficient as one 128-bit integer, decoded from and
// encoded to decQuad's densely packed layout through two declet tables.
//
// The fast paths in decf_arith.cpp compute in binary only where the result
// is exact and representable as it stands (no rounding, no clamping, no
// subnormal); every other case goes to decQuad, so the encodings and the
// status flags are decQuad's own for every input.
//
// Tested by tests/decimal/decf_fast_diff_test.cpp against raw decQuad.
#pragma once

#include <array>
#include <cstdint>

#include "decimal/decf.h"

namespace decf_detail {

using u128 = unsigned __int128;

// Declet (10 bits) to its value 0-999; the six non-canonical declets of each
// value from 888 to 999 give that value, as decNumber reads them.
extern const std::array<uint16_t, 1024> kDecletValue;
// Value 0-999 to its canonical declet.
extern const std::array<uint16_t, 1000> kValueDeclet;

constexpr int32_t kExponentBias = 6176;     // exponent of the smallest coefficient unit
constexpr int32_t kExponentLow = -6176;     // smallest exponent of a coefficient
constexpr int32_t kExponentHigh = 6111;     // largest exponent without clamping
constexpr int32_t kExponentNormal = -6143;  // smallest adjusted exponent of a normal value
constexpr uint64_t kTen18 = 1000000000000000000ull;
constexpr u128 kTen34 = static_cast<u128>(10000000000000000ull) * kTen18;

// 10^0 to 10^33, the shifts that keep a coefficient within 128 bits.
struct PowersOfTen {
  u128 value[34];
  constexpr PowersOfTen() : value{} {
    value[0] = 1;
    for (int i = 1; i < 34; ++i) value[i] = value[i - 1] * 10;
  }
};
inline constexpr PowersOfTen kPowerOfTen{};

struct BinaryDecimal {
  u128 coefficient;  // below 10^34
  int32_t exponent;  // kExponentLow to kExponentHigh
  bool negative;
};

// False for an infinity or a NaN; otherwise fills out.
inline bool decode_finite(apldecf128 x, BinaryDecimal& out) {
  const uint64_t hi = x.longs[1], lo = x.longs[0];
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1f;
  uint32_t msd, exponent_top;
  if ((comb & 0x18) == 0x18) {
    if ((comb & 0x1e) == 0x1e) return false;
    msd = 8 + (comb & 1);
    exponent_top = (comb >> 1) & 3;
  } else {
    msd = comb & 7;
    exponent_top = comb >> 3;
  }
  out.negative = (hi >> 63) != 0;
  out.exponent = static_cast<int32_t>((exponent_top << 12) | ((hi >> 46) & 0xfff)) - kExponentBias;
  // Independent products rather than a Horner chain: the lookups and
  // multiplications overlap.
  auto declet = [](uint64_t word, int shift) -> uint64_t { return kDecletValue[(word >> shift) & 0x3ff]; };
  const uint64_t low = declet(lo, 0) + declet(lo, 10) * 1000 + declet(lo, 20) * 1000000 +
                       declet(lo, 30) * 1000000000ull + declet(lo, 40) * 1000000000000ull +
                       declet(lo, 50) * 1000000000000000ull;
  uint64_t high = msd * 1000000000000000ull;
  if ((hi & 0x3fffffffffffull) != 0 || (lo >> 60) != 0)
    high += kDecletValue[((lo >> 60) | (hi << 4)) & 0x3ff] + declet(hi, 6) * 1000 + declet(hi, 16) * 1000000 +
            declet(hi, 26) * 1000000000ull + declet(hi, 36) * 1000000000000ull;
  out.coefficient = high == 0 ? low : static_cast<u128>(high) * kTen18 + low;
  return true;
}

// coefficient below 10^34, exponent from kExponentLow to kExponentHigh.
inline apldecf128 encode(bool negative, u128 coefficient, int32_t exponent) {
  uint64_t high, low;
  if (coefficient < kTen18) {
    high = 0;
    low = static_cast<uint64_t>(coefficient);
  } else {
    high = static_cast<uint64_t>(coefficient / kTen18);
    low = static_cast<uint64_t>(coefficient - static_cast<u128>(high) * kTen18);
  }
  uint64_t lo = 0;
  for (int k = 0; k < 6 && low != 0; ++k) {
    lo |= static_cast<uint64_t>(kValueDeclet[low % 1000]) << (10 * k);
    low /= 1000;
  }
  uint64_t hi = 0;
  if (high != 0) {
    const uint64_t d6 = kValueDeclet[high % 1000];
    high /= 1000;
    lo |= d6 << 60;
    hi = d6 >> 4;
    for (int k = 0; k < 4 && high != 0; ++k) {
      hi |= static_cast<uint64_t>(kValueDeclet[high % 1000]) << (6 + 10 * k);
      high /= 1000;
    }
  }
  const uint32_t biased = static_cast<uint32_t>(exponent + kExponentBias);
  const uint32_t msd = static_cast<uint32_t>(high);  // 0-9
  const uint32_t top = biased >> 12;
  const uint32_t comb = msd < 8 ? (top << 3) | msd : 0x18 | (top << 1) | (msd & 1);
  hi |= static_cast<uint64_t>(biased & 0xfff) << 46;
  hi |= static_cast<uint64_t>(comb) << 58;
  hi |= static_cast<uint64_t>(negative) << 63;
  apldecf128 r;
  r.longs[0] = lo;
  r.longs[1] = hi;
  return r;
}

// a + b (b negated first when negate_b) when both are finite and the exact
// sum has at most 34 digits at the smaller exponent, in the normal range or
// zero; false otherwise. floor() tells whether the thread rounds toward minus
// infinity (the sign of an exact zero sum of opposite signs); it is asked only
// for such a sum.
template <class Floor>
inline bool add_exact(apldecf128 a, apldecf128 b, bool negate_b, Floor floor, apldecf128& out) {
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return false;
  y.negative ^= negate_b;
  if (x.exponent < y.exponent) {
    BinaryDecimal t = x;
    x = y;
    y = t;
  }
  // x has the larger exponent; bring it to y's.
  u128 scaled = 0;
  if (x.coefficient != 0) {
    const int32_t shift = x.exponent - y.exponent;
    if (shift > 33) return false;
    if (__builtin_mul_overflow(x.coefficient, kPowerOfTen.value[shift], &scaled)) return false;
  }
  u128 sum;
  bool negative;
  if (x.negative == y.negative) {
    if (__builtin_add_overflow(scaled, y.coefficient, &sum)) return false;
    negative = x.negative;
  } else if (scaled >= y.coefficient) {
    sum = scaled - y.coefficient;
    negative = sum == 0 ? floor() : x.negative;
  } else {
    sum = y.coefficient - scaled;
    negative = y.negative;
  }
  if (sum >= kTen34) return false;
  if (sum != 0 && y.exponent < kExponentNormal) return false;
  out = encode(negative, sum, y.exponent);
  return true;
}

// True when x's coefficient has more than 18 digits (or x is an infinity or
// a NaN), read from the encoding without decoding it.
inline bool above_18_digits(apldecf128 x) {
  const uint64_t hi = x.longs[1];
  const uint32_t comb = static_cast<uint32_t>(hi >> 58) & 0x1f;
  return (comb & 0x18) == 0x18 || (comb & 7) != 0 || (hi & 0x3fffffffffffull) != 0 || (x.longs[0] >> 60) != 0;
}

// a × b when both are finite and the exact product has at most 34 digits at
// the sum of the exponents, in the normal range or zero; false otherwise.
inline bool mul_exact(apldecf128 a, apldecf128 b, apldecf128& out) {
  // Two coefficients of 19 digits or more make a product of at least 37.
  if (above_18_digits(a) && above_18_digits(b)) return false;
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return false;
  const int32_t exponent = x.exponent + y.exponent;
  if (exponent < kExponentNormal || exponent > kExponentHigh) return false;
  u128 product;
  if ((x.coefficient >> 64) == 0 && (y.coefficient >> 64) == 0)
    product = static_cast<u128>(static_cast<uint64_t>(x.coefficient)) * static_cast<uint64_t>(y.coefficient);
  else if (__builtin_mul_overflow(x.coefficient, y.coefficient, &product))
    return false;
  if (product >= kTen34) return false;
  out = encode(x.negative != y.negative, product, exponent);
  return true;
}

// -1, 0 or +1 for a < b, a = b, a > b when both are finite; 2 otherwise.
inline int compare_finite(apldecf128 a, apldecf128 b) {
  BinaryDecimal x, y;
  if (!decode_finite(a, x) || !decode_finite(b, y)) return 2;
  const bool x_zero = x.coefficient == 0, y_zero = y.coefficient == 0;
  if (x_zero && y_zero) return 0;
  if (x_zero) return y.negative ? 1 : -1;
  if (y_zero) return x.negative ? -1 : 1;
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  // Same sign, both non-zero: compare magnitudes, then apply the sign.
  const bool x_larger_exponent = x.exponent >= y.exponent;
  const BinaryDecimal& big = x_larger_exponent ? x : y;     // larger exponent
  const BinaryDecimal& small = x_larger_exponent ? y : x;
  const int32_t shift = big.exponent - small.exponent;
  int big_vs_small;
  if (shift > 33) {
    big_vs_small = 1;  // at least 10^34 units of small's exponent
  } else {
    u128 scaled;
    if (__builtin_mul_overflow(big.coefficient, kPowerOfTen.value[shift], &scaled))
      big_vs_small = 1;
    else
      big_vs_small = scaled > small.coefficient ? 1 : scaled < small.coefficient ? -1 : 0;
  }
  const int magnitude = x_larger_exponent ? big_vs_small : -big_vs_small;
  return x.negative ? -magnitude : magnitude;
}

}  // namespace decf_detail
