// Differential test of the layer's binary fast paths (sums, products and
// quotients, exact or rounded once, the comparisons of finite values and the
// 64-bit integer conversions) against raw decQuad under the same context:
// every result must have the same bits and the same status flags. The
// division steps by prepared reciprocals are checked against the compiler's
// 128-bit division and against multiplication.
//
// Operands are drawn to hit the fast paths' edges: coefficients of 1, 16, 19,
// 20, 33 and 34 digits (and all-nines, powers of ten, ties), equal and
// distant exponents, sums that carry into a 35th digit or through every
// digit, differences that borrow through every digit or cancel, products
// just above and below 34 digits and past 128 bits, exact and rounded
// quotients by divisors of one word and of two, exponents at both ends of
// the range, subnormals, zeros of both signs, infinities, NaNs and raw bit
// patterns (non-canonical declets included), under each rounding mode in
// turn.
// DECF_DIFF_PAIRS sets the number of pairs per operation, spread over the
// five modes (default 2,000,000 in optimised builds, 300,000 otherwise, so
// that a test run stays short; a full check runs 50,000,000, ten million per
// mode); DECF_DIFF_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <tuple>

#include "decimal/decf_binary.h"
#include "decimal/decf_internal.h"
#include "tests/decimal/decf_test_util.h"

using namespace decf_detail;

namespace {

uint64_t env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

#ifdef NDEBUG
constexpr uint64_t kDefaultPairs = 2000000;
#else
constexpr uint64_t kDefaultPairs = 300000;
#endif

class OperandSource {
 public:
  explicit OperandSource(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return rng_() % n; }

  int digits() {
    static constexpr int kEdges[] = {1, 16, 19, 20, 33, 34, 17, 18, 2};
    return below(10) < 6 ? kEdges[below(std::size(kEdges))] : 1 + static_cast<int>(below(34));
  }

  u128 coefficient(int digits) {
    switch (below(9)) {
      case 0: return kPowerOfTen.value[digits - 1];
      case 8: return kPowerOfTen.value[digits - 1] * 5;  // a tie when it is the dropped part
      case 1: return kPowerOfTen.value[digits - 1] * 10 - 1;  // all nines
      case 2: return kPowerOfTen.value[digits - 1] * (1 + below(9)) + below(10);
      default: {
        u128 c = 1 + below(9);
        for (int i = 1; i < digits; ++i) c = c * 10 + below(10);
        return c;
      }
    }
  }

  int32_t exponent_near(int32_t ref) {
    static constexpr int32_t kDeltas[] = {0, 0, 0, 1, -1, 2, -2, 15, -16, 18, -19, 33, -33, 34, -34, 35, -35, 40};
    switch (below(10)) {
      case 0: case 1: case 2: case 3: return clamp(ref + kDeltas[below(std::size(kDeltas))]);
      case 4: case 5: return static_cast<int32_t>(below(21)) - 10;
      case 6: return kExponentLow + static_cast<int32_t>(below(80));
      case 7: return kExponentHigh - static_cast<int32_t>(below(80));
      default: return kExponentLow + static_cast<int32_t>(below(kExponentHigh - kExponentLow + 1));
    }
  }

  // One operand whose exponent tends to lie near ref.
  apldecf128 operand(int32_t ref, int digit_count = 0) {
    const uint64_t kind = below(100);
    if (kind < 2) {
      apldecf128 raw;
      raw.longs[0] = rng_();
      raw.longs[1] = rng_();
      return raw;
    }
    const bool negative = below(2) != 0;
    if (kind < 5) {
      // Infinity, quiet NaN or signalling NaN (combination 11110, 11111 and
      // the signalling bit), with a small payload for the NaNs.
      static constexpr uint64_t kTops[] = {0x78, 0x7c, 0x7e};
      apldecf128 s;
      s.longs[0] = below(3) == 0 ? below(1000) : 0;
      s.longs[1] = (static_cast<uint64_t>(kTops[below(3)]) << 56) | (negative ? 1ull << 63 : 0);
      return s;
    }
    const int32_t e = exponent_near(ref);
    if (kind < 14) return encode(negative, 0, e);
    return encode(negative, coefficient(digit_count ? digit_count : digits()), e);
  }

 private:
  static int32_t clamp(int32_t e) { return e < kExponentLow ? kExponentLow : e > kExponentHigh ? kExponentHigh : e; }
  std::mt19937_64 rng_;
};

BinaryDecimal decoded(apldecf128 x) {
  BinaryDecimal d{};
  decode_finite(x, d);
  return d;
}

constexpr int32_t kModes[] = {DECF_ROUND_CEILING, DECF_ROUND_HALF_UP, DECF_ROUND_HALF_EVEN, DECF_ROUND_DOWN,
                              DECF_ROUND_FLOOR};

struct Report {
  int failures = 0;
  void difference(const char* op, apldecf128 a, apldecf128 b, int32_t mode, apldecf128 mine, uint32_t mine_status,
                  apldecf128 ref, uint32_t ref_status) {
    if (++failures > 10) return;
    ADD_FAILURE() << op << " mode " << mode << " a=" << hex(a) << " b=" << hex(b) << " layer " << hex(mine) << " status "
                  << mine_status << ", decQuad " << hex(ref) << " status " << ref_status << " (" << decf_test::text_of(a)
                  << ", " << decf_test::text_of(b) << ")";
  }
  static std::string hex(apldecf128 v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016" PRIx64 "%016" PRIx64, v.longs[1], v.longs[0]);
    return buf;
  }
};

using RawOp = decQuad* (*)(decQuad*, const decQuad*, const decQuad*, decContext*);
using LayerOp = apldecf128 (*)(apldecf128, apldecf128);

// Runs pairs through the layer and through decQuad, mode by mode.
template <class Pair>
void differential(const char* name, LayerOp layer, RawOp raw, uint64_t seed_offset, Pair make_pair) {
  decf_test::CleanContext clean;
  const uint64_t pairs = env_or("DECF_DIFF_PAIRS", kDefaultPairs);
  OperandSource src(env_or("DECF_DIFF_SEED", 20261216) + seed_offset);
  decf_context* mine = &get_thread_context()->context;
  Report report;
  for (uint64_t i = 0; i < pairs && report.failures <= 10; ++i) {
    auto [a, b] = make_pair(src);
    const int32_t mode = kModes[i % 5];
    mine->round = mode;
    mine->status = 0;
    decContext ref = *ctx();
    const apldecf128 got = layer(a, b);
    decQuad l = dq(a), r = dq(b), out;
    raw(&out, &l, &r, &ref);
    const apldecf128 want = av(out);
    if (!decf_test::same_bytes(got, want) || mine->status != ref.status)
      report.difference(name, a, b, mode, got, mine->status, want, ref.status);
  }
  EXPECT_EQ(report.failures, 0);
}

std::pair<apldecf128, apldecf128> sum_pair(OperandSource& src) {
  const apldecf128 a = src.operand(static_cast<int32_t>(src.below(21)) - 10);
  const int32_t ea = decoded(a).exponent;
  return {a, src.operand(ea)};
}

// Sums built to run carries and borrows through every digit: all nines plus
// a few units (a 35th digit when there are 34 nines), a power of ten minus a
// few units, half a unit of the longer operand's last place (a tie to round),
// one value against its own negation written with another exponent (an exact
// zero, whose sign and exponent follow their own rules), and random
// coefficients; every exponent gap from 0 to 40 (so every remainder by 3),
// either sign on either side.
std::pair<apldecf128, apldecf128> carry_pair(OperandSource& src) {
  const int32_t gap = static_cast<int32_t>(src.below(41));
  const int32_t ea = static_cast<int32_t>(src.below(21)) - 10, eb = ea - gap;
  const int da = 1 + static_cast<int>(src.below(34));
  const bool na = src.below(2) != 0, nb = src.below(2) != 0;
  const u128 units = 1 + src.below(9);
  switch (src.below(5)) {
    case 0:  // nines, and units at or below their last place
      return {encode(na, kPowerOfTen.value[da] - 1, ea), encode(na, units, eb)};
    case 1:  // a power of ten less units: a borrow through every digit
      return {encode(na, kPowerOfTen.value[da - 1], ea), encode(!na, units, eb)};
    case 2: {  // 34 digits and half a unit of the last place, written in gap digits
      if (gap == 0 || gap > 34) break;
      return {encode(na, src.coefficient(34), ea), encode(nb, 5 * kPowerOfTen.value[gap - 1], eb)};
    }
    case 3: {  // c × 10^gap at eb against -c at ea
      const u128 c = src.coefficient(1 + static_cast<int>(src.below(34 - std::min(gap, 33))));
      return {encode(na, c, ea), encode(!na, c * kPowerOfTen.value[std::min(gap, 33)], ea - std::min(gap, 33))};
    }
    default: break;
  }
  return {encode(na, src.coefficient(da), ea), encode(nb, src.coefficient(1 + static_cast<int>(src.below(34))), eb)};
}

std::pair<apldecf128, apldecf128> any_sum_pair(OperandSource& src) {
  const auto [a, b] = src.below(3) == 0 ? carry_pair(src) : sum_pair(src);
  return src.below(2) ? std::pair{a, b} : std::pair{b, a};
}

// Products: the second operand's digits are often chosen so that the product
// has about 34 digits, and its exponent so that the sum of the exponents
// lands near either end of the range.
std::pair<apldecf128, apldecf128> product_pair(OperandSource& src) {
  if (src.below(16) == 0) {
    // (10^33 + 1) × (10^d + 5 × 10^(d-1) + c): 34 + d digits whose d dropped
    // ones are 5 × 10^(d-1) + c, a tie for c = 0 and just above one for a
    // small c, also when more than 19 digits go (d from 5 to 33).
    const int d = 5 + static_cast<int>(src.below(29));
    const u128 c = src.below(3) == 0 ? 0 : src.below(2) ? 1 + src.below(9) : src.below(kTen18);
    const u128 b = kPowerOfTen.value[d] + 5 * kPowerOfTen.value[d - 1] + (c < kPowerOfTen.value[d - 1] ? c : 0);
    return {encode(src.below(2) != 0, kPowerOfTen.value[33] + 1, static_cast<int32_t>(src.below(21)) - 10),
            encode(src.below(2) != 0, b, static_cast<int32_t>(src.below(21)) - 10)};
  }
  const int da = src.digits();
  const apldecf128 a = src.operand(static_cast<int32_t>(src.below(21)) - 10, da);
  const int32_t ea = decoded(a).exponent;
  int db = 0;
  if (src.below(2)) db = std::clamp(35 - da + static_cast<int>(src.below(3)) - 1, 1, 34);
  int32_t ref;
  switch (src.below(4)) {
    case 0: ref = kExponentNormal - ea + static_cast<int32_t>(src.below(5)) - 2; break;
    case 1: ref = kExponentHigh - ea + static_cast<int32_t>(src.below(5)) - 2; break;
    default: ref = static_cast<int32_t>(src.below(21)) - 10;
  }
  return {a, src.operand(ref, db)};
}

// Quotients: the divisor has at most 19 digits (one word) as often as it
// has any number of digits, and is often a product of twos and fives, or
// divides the dividend, so that exact quotients with trailing zeros to remove appear beside
// rounded ones; the difference of the exponents often lies near either end
// of the range.
std::pair<apldecf128, apldecf128> quotient_pair(OperandSource& src) {
  const int db = src.below(2) == 0 ? src.digits() : 1 + static_cast<int>(src.below(src.below(2) ? 19 : 3));
  apldecf128 b = src.operand(static_cast<int32_t>(src.below(21)) - 10, db);
  BinaryDecimal bd;
  if (src.below(4) == 0 && decode_finite(b, bd)) {
    u128 c = 1;
    for (uint64_t i = src.below(40); i > 0 && c < kTen18; --i) c *= src.below(2) ? 2 : 5;
    b = encode(bd.negative, c, bd.exponent);
  }
  const int32_t eb = decoded(b).exponent;
  int32_t ref;
  switch (src.below(4)) {
    case 0: ref = kExponentNormal + eb + static_cast<int32_t>(src.below(41)) - 20; break;
    case 1: ref = kExponentHigh + eb + static_cast<int32_t>(src.below(41)) - 20; break;
    default: ref = static_cast<int32_t>(src.below(21)) - 10;
  }
  apldecf128 a = src.operand(ref);
  BinaryDecimal ad;
  if (src.below(3) == 0 && decode_finite(a, ad) && decode_finite(b, bd)) {
    const u128 multiple = bd.coefficient * src.coefficient(1 + static_cast<int>(src.below(15)));
    if (multiple < kTen34) a = encode(ad.negative, multiple, ad.exponent);
  }
  return {a, b};
}

// Division through a prepared reciprocal against the compiler's 128-bit
// division: edge divisors (1, powers of two and of ten, 2^64 - 1, divisors
// whose normalising shift is 0 or 63) and dividends (0, below the divisor,
// 2^128 - 1), then seeded random pairs of every width.
TEST(DecfFastDiff, ReciprocalDivisionMatchesHardware) {
  const uint64_t divisors[] = {1, 2, 3, 7, 10, 1000, 1ull << 32, 999999999999999999ull, kTen18,
                               10000000000000000000ull, 1ull << 63, (1ull << 63) + 1, ~0ull, ~0ull - 1};
  const u128 max = ~static_cast<u128>(0);
  const u128 dividends[] = {0, 1, 9, ~0ull, static_cast<u128>(~0ull) + 1, kTen34 - 1, kTen34, max, max - 1, max / 3};
  int failures = 0;
  auto check = [&failures](u128 n, uint64_t d) {
    const Reciprocal by(d);
    uint64_t r;
    const u128 q = divide(n, by, r);
    if ((q != n / d || r != n % d) && ++failures <= 10)
      ADD_FAILURE() << "divide " << static_cast<uint64_t>(n >> 64) << ":" << static_cast<uint64_t>(n) << " by " << d;
    if (n / d <= ~0ull) {
      const uint64_t narrow = divide_narrow(n, by, r);
      if ((narrow != n / d || r != n % d) && ++failures <= 10)
        ADD_FAILURE() << "divide_narrow " << static_cast<uint64_t>(n >> 64) << ":" << static_cast<uint64_t>(n) << " by "
                      << d;
    }
  };
  for (uint64_t d : divisors)
    for (u128 n : dividends) check(n, d);
  std::mt19937_64 rng(env_or("DECF_DIFF_SEED", 20261216));
  for (int i = 0; i < 200000; ++i) {
    const uint64_t d = rng() >> (rng() % 64) | 1;
    const u128 n = (static_cast<u128>(rng() >> (rng() % 65 % 64)) << 64 | rng()) >> (rng() % 128);
    check(n, d);
  }
  EXPECT_EQ(failures, 0);
}

// Division by 10^1 to 10^5 through one multiplication, against the
// compiler's 128-bit division: the ends of the range, values on either side
// of a multiple of the divisor (where an estimate one short shows), and
// seeded random values of every length.
TEST(DecfFastDiff, SmallPowerDivisionMatchesHardware) {
  const u128 max = ~static_cast<u128>(0);
  int failures = 0;
  auto check = [&failures](u128 n, int k) {
    const uint64_t d = static_cast<uint64_t>(kPowerOfTen.value[k]);
    uint64_t r;
    const u128 q = divide_by_small_power(n, k, r);
    if ((q != n / d || r != n % d) && ++failures <= 10)
      ADD_FAILURE() << "divide_by_small_power " << static_cast<uint64_t>(n >> 64) << ":" << static_cast<uint64_t>(n)
                    << " by 10^" << k;
  };
  std::mt19937_64 rng(env_or("DECF_DIFF_SEED", 20261216));
  for (int k = 1; k <= 5; ++k) {
    const uint64_t d = static_cast<uint64_t>(kPowerOfTen.value[k]);
    for (const u128 n : {u128{0}, u128{1}, u128{d - 1}, u128{d}, kTen34 - 1, kTen34, kTen34 * 10 - 1, max, max - 1})
      check(n, k);
    for (const u128 multiple : {max / d * d, kTen34 * 100, (max / d - 1) * d, static_cast<u128>(~0ull) * d})
      for (const int delta : {-1, 0, 1}) check(multiple + static_cast<u128>(static_cast<int64_t>(delta)), k);
    for (int i = 0; i < 200000; ++i) {
      const u128 n = (static_cast<u128>(rng()) << 64 | rng()) >> (rng() % 128);
      check(n, k);
      check(n / d * d + d - 1, k);  // the largest value of its quotient
    }
  }
  EXPECT_EQ(failures, 0);
}

// The 3-by-2-word division step against multiplication: for normalised
// divisors (top bit set; edge ones and seeded random ones) and dividends
// whose top two words lie below the divisor, quotient × divisor + remainder
// must give the dividend back and the remainder must lie below the divisor.
TEST(DecfFastDiff, WideDivisionStepIsExact) {
  using u192 = std::array<uint64_t, 3>;  // low word first
  auto multiply_add = [](uint64_t q, u128 d, u128 r) {
    const u128 lo = static_cast<u128>(q) * static_cast<uint64_t>(d) + static_cast<uint64_t>(r);
    const u128 hi = static_cast<u128>(q) * static_cast<uint64_t>(d >> 64) + static_cast<uint64_t>(r >> 64) + (lo >> 64);
    return u192{static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), static_cast<uint64_t>(hi >> 64)};
  };
  std::mt19937_64 rng(env_or("DECF_DIFF_SEED", 20261216) + 6);
  const u128 edge_divisors[] = {static_cast<u128>(1) << 127, ~static_cast<u128>(0),
                                (static_cast<u128>(1) << 127) | 1, kTen34 << 15, (kTen34 - 1) << 15};
  int failures = 0;
  for (int i = 0; i < 300000 && failures <= 10; ++i) {
    const u128 d = i < 5 * 40 ? edge_divisors[i / 40] : (static_cast<u128>(rng()) << 64 | rng()) | static_cast<u128>(1) << 127;
    const WideReciprocal by(d >> 15);  // prepared from the unshifted value
    ASSERT_EQ(by.divisor(), d >> 15 << by.shift) << "normalising shift";
    const u128 nd = by.divisor();
    // Top two words below the divisor: the divisor minus a random amount,
    // or a random value scaled down.
    const u128 top = i % 3 == 0 ? nd - 1 - (rng() % 3) : (static_cast<u128>(rng()) << 64 | rng()) % nd;
    const uint64_t u0 = i % 5 == 0 ? ~0ull : rng();
    u128 r;
    const uint64_t q = divide_step(static_cast<uint64_t>(top >> 64), static_cast<uint64_t>(top), u0, by, r);
    const u192 back = multiply_add(q, nd, r);
    if ((back != u192{u0, static_cast<uint64_t>(top), static_cast<uint64_t>(top >> 64)} || r >= nd) && ++failures <= 10)
      ADD_FAILURE() << "divisor " << static_cast<uint64_t>(nd >> 64) << ":" << static_cast<uint64_t>(nd) << " top "
                    << static_cast<uint64_t>(top >> 64) << ":" << static_cast<uint64_t>(top) << " low " << u0;
  }
  EXPECT_EQ(failures, 0);
}

TEST(DecfFastDiff, AddMatchesDecQuad) { differential("add", decf_add, decQuadAdd, 1, any_sum_pair); }
TEST(DecfFastDiff, SubMatchesDecQuad) { differential("sub", decf_sub, decQuadSubtract, 2, any_sum_pair); }
TEST(DecfFastDiff, MulMatchesDecQuad) { differential("mul", decf_mul, decQuadMultiply, 3, product_pair); }
TEST(DecfFastDiff, DivMatchesDecQuad) { differential("div", decf_div, decQuadDivide, 5, quotient_pair); }

// Two values at one exponent with the same leading digits: declet k holds a
// value from 888 to 999 in both, b differs from a below it (or not at all),
// and b often carries the non-canonical twin of declet k (its two top bits
// set), so that the first differing bits lie in declets of equal value.
std::pair<apldecf128, apldecf128> aligned_pair(OperandSource& src) {
  const apldecf128 a0 = src.operand(0, 34);
  BinaryDecimal d;
  if (!decode_finite(a0, d)) return {a0, a0};
  const int k = 1 + static_cast<int>(src.below(10));
  const u128 unit = kPowerOfTen.value[3 * k];
  const u128 declet_k = d.coefficient / unit % 1000;
  const u128 c = d.coefficient - declet_k * unit + (888 + src.below(112)) * unit;
  const u128 below = kPowerOfTen.value[3 * static_cast<int>(src.below(static_cast<uint64_t>(k)))];
  const u128 cb = src.below(4) == 0 ? c : src.below(2) ? c - c % unit + src.below(1000) * below % unit : c + below - c % below;
  const apldecf128 a = encode(d.negative, c, d.exponent);
  apldecf128 b = encode(d.negative, cb < kTen34 ? cb : c, d.exponent);
  if (src.below(2)) {
    u128 bits = static_cast<u128>(b.longs[1]) << 64 | b.longs[0];
    const uint32_t canonical = static_cast<uint32_t>(bits >> (10 * k)) & 0x3ff;
    const uint32_t twin = canonical | 0x300;
    if (kDecletValue[twin] == kDecletValue[canonical]) {
      bits |= static_cast<u128>(0x300) << (10 * k);
      b.longs[0] = static_cast<uint64_t>(bits);
      b.longs[1] = static_cast<uint64_t>(bits >> 64);
    }
  }
  return src.below(2) ? std::pair{a, b} : std::pair{b, a};
}

// Comparisons against decNumber's numeric comparison (NaN: all false but
// neq); none may raise a flag.
TEST(DecfFastDiff, ComparisonsMatchDecQuad) {
  decf_test::CleanContext clean;
  const uint64_t pairs = env_or("DECF_DIFF_PAIRS", kDefaultPairs);
  OperandSource src(env_or("DECF_DIFF_SEED", 20261216) + 4);
  Report report;
  for (uint64_t i = 0; i < pairs && report.failures <= 10; ++i) {
    apldecf128 a, b;
    const uint64_t kind = src.below(8);
    if (kind < 2) {
      a = src.operand(0);
      b = a;  // equal values, often with a different encoding below
      BinaryDecimal d;
      if (decode_finite(a, d) && d.coefficient != 0 && d.coefficient < kTen34 / 10 && d.exponent > kExponentLow)
        b = encode(d.negative, d.coefficient * 10, d.exponent - 1);
    } else if (kind < 4) {
      std::tie(a, b) = aligned_pair(src);
    } else {
      std::tie(a, b) = sum_pair(src);
    }
    decQuad l = dq(a), r = dq(b);
    const bool nan = decQuadIsNaN(&l) || decQuadIsNaN(&r);
    const int c = nan ? 2 : decquad_numeric_compare(&l, &r);
    const uint32_t want[6] = {c == 0, c != 0, c == 1, c == 0 || c == 1, c == -1, c == 0 || c == -1};
    decf_test::status() = 0;
    const uint32_t got[6] = {decf_eq(a, b), decf_neq(a, b), decf_gt(a, b), decf_gte(a, b), decf_lt(a, b), decf_lte(a, b)};
    for (int k = 0; k < 6; ++k)
      if (got[k] != want[k] || decf_test::status() != 0) {
        apldecf128 g{}, w{};
        g.longs[0] = got[k];
        w.longs[0] = want[k];
        report.difference("compare (eq neq gt gte lt lte)", a, b, k, g, decf_test::status(), w, 0);
        break;
      }
  }
  EXPECT_EQ(report.failures, 0);
}

}  // namespace

namespace {

// The integer conversions against decQuad: x truncated by decQuad's
// integral rounding toward zero, brought to exponent 0 and read as a 128-bit
// integer; an answer outside the type's range (or an infinity, a NaN, a
// value too long for exponent 0) is 0 with the invalid flag, any other
// raises no flag. Operands lie around the 64-bit limits and around 1, with
// fractions; the unsigned conversion is checked for values without a sign
// (a negative value keeps the long road's answer, which the table tests of
// decf_convert_test.cpp fix).
struct Truncated {
  bool valid;
  __int128 value;
};

Truncated truncated_by_decquad(apldecf128 x) {
  decContext set;
  decContextDefault(&set, DEC_INIT_DECQUAD);
  decQuad q = dq(x), t, one, at_zero;
  if (!decQuadIsFinite(&q)) return {false, 0};
  decQuadToIntegralValue(&t, &q, &set, DEC_ROUND_DOWN);
  decQuadFromInt32(&one, 1);
  decQuadQuantize(&at_zero, &t, &one, &set);
  if (decQuadIsNaN(&at_zero)) return {false, 0};
  char text[DECQUAD_String];
  decQuadToString(&at_zero, text);
  __int128 v = 0;
  for (const char* c = text; *c; ++c)
    if (*c >= '0' && *c <= '9') v = v * 10 + (*c - '0');
  return {true, text[0] == '-' ? -v : v};
}

TEST(DecfFastDiff, IntegerConversionsMatchDecQuad) {
  decf_test::CleanContext clean;
  const uint64_t pairs = env_or("DECF_DIFF_PAIRS", kDefaultPairs);
  OperandSource src(env_or("DECF_DIFF_SEED", 20261216) + 7);
  Report report;
  const __int128 int64_low = -(static_cast<__int128>(1) << 63), int64_high = (static_cast<__int128>(1) << 63) - 1;
  const __int128 uint64_high = (static_cast<__int128>(1) << 64) - 1;
  for (uint64_t i = 0; i < pairs && report.failures <= 10; ++i) {
    apldecf128 x;
    switch (src.below(4)) {
      case 0: {  // a 64-bit integer, or one just past the limits, scaled by a power of ten
        const uint64_t u = src.below(2) ? ~0ull - src.below(3) : (1ull << 63) - 2 + src.below(4);
        const u128 c = static_cast<u128>(u) + src.below(3);
        const int32_t e = -static_cast<int32_t>(src.below(3));
        x = encode(src.below(2) != 0, c * kPowerOfTen.value[-e], e);
        break;
      }
      case 1: x = src.operand(static_cast<int32_t>(src.below(41)) - 30); break;
      default: x = src.operand(static_cast<int32_t>(src.below(21)) - 10, 1 + static_cast<int>(src.below(22)));
    }
    get_thread_context()->context.round = kModes[i % 5];
    const Truncated want = truncated_by_decquad(x);
    decf_test::status() = 0;
    const int64_t got = decf_to_int64(x);
    const uint32_t got_status = decf_test::status();
    const bool fits = want.valid && want.value >= int64_low && want.value <= int64_high;
    apldecf128 g{}, w{};
    g.longs[0] = static_cast<uint64_t>(got);
    w.longs[0] = fits ? static_cast<uint64_t>(static_cast<int64_t>(want.value)) : 0;
    if (g.longs[0] != w.longs[0] || got_status != (fits ? 0u : static_cast<uint32_t>(DECF_INVALID)))
      report.difference("to_int64", x, x, kModes[i % 5], g, got_status, w, fits ? 0 : DECF_INVALID);
    if (decf_signbit(x)) continue;
    decf_test::status() = 0;
    const uint64_t got_u = decf_to_uint64(x);
    const uint32_t got_u_status = decf_test::status();
    const bool fits_u = want.valid && want.value <= uint64_high;
    g.longs[0] = got_u;
    w.longs[0] = fits_u ? static_cast<uint64_t>(want.value) : 0;
    // A value of 2^64 or more keeps the low half of the long road's split.
    if (fits_u ? g.longs[0] != w.longs[0] || got_u_status != 0 : got_u_status != DECF_INVALID)
      report.difference("to_uint64", x, x, kModes[i % 5], g, got_u_status, w, fits_u ? 0 : DECF_INVALID);
  }
  EXPECT_EQ(report.failures, 0);
}

// From 64-bit integers: the same bits as decQuad's sum of the two halves
// (high × 2^32 + low), for integers at and around the limits and powers of
// ten and of two.
TEST(DecfFastDiff, IntegersConvertLikeDecQuad) {
  decf_test::CleanContext clean;
  std::mt19937_64 rng(env_or("DECF_DIFF_SEED", 20261216) + 8);
  auto reference = [](uint64_t bits, bool as_signed) {
    decContext set;
    decContextDefault(&set, DEC_INIT_DECQUAD);
    decQuad low, high, scale = dq(DECF_2P32), r;
    decQuadFromUInt32(&low, static_cast<uint32_t>(bits));
    if (as_signed)
      decQuadFromInt32(&high, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
    else
      decQuadFromUInt32(&high, static_cast<uint32_t>(bits >> 32));
    decQuadMultiply(&high, &high, &scale, &set);
    decQuadAdd(&r, &low, &high, &set);
    return av(r);
  };
  int failures = 0;
  for (int i = 0; i < 200000 && failures <= 10; ++i) {
    uint64_t bits;
    switch (i % 4) {
      case 0: bits = rng() >> (rng() % 64); break;
      case 1: bits = (1ull << (rng() % 64)) + (rng() % 5) - 2; break;
      case 2: bits = static_cast<uint64_t>(kPowerOfTen.value[rng() % 20]) - (rng() % 3); break;
      default: bits = (rng() % 2 ? ~0ull : 1ull << 63) - (rng() % 4) + (rng() % 2 ? 0 : 4);
    }
    if (!decf_test::same_bytes(decf_from_int64(static_cast<int64_t>(bits)), reference(bits, true)) && ++failures <= 10)
      ADD_FAILURE() << "from_int64 " << static_cast<int64_t>(bits);
    if (!decf_test::same_bytes(decf_from_uint64(bits), reference(bits, false)) && ++failures <= 10)
      ADD_FAILURE() << "from_uint64 " << bits;
  }
  EXPECT_EQ(decf_test::status(), 0u);
  EXPECT_EQ(failures, 0);
}

}  // namespace
