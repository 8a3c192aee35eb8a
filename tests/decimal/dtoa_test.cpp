// Shortest double-to-decimal digits: dtoa (std::to_chars' digits) against the
// big-integer loop of the classic algorithm (tests/decimal/
// dtoa_bigint_reference.h) on the documented values, boundary values, the
// special values, every binary exponent, powers of two and ten, the subnormal
// range and ten million seeded bit patterns (a tenth under the sanitizers);
// the end pointer and the thread's result buffer. The threaded cases are in
// decf_threads_test.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decimal/decf.h"
#include "decimal/dtoa.h"
#include "tests/decimal/dtoa_bigint_reference.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRandomPatterns = 300'000;
#else
constexpr int kRandomPatterns = 3'000'000;
#endif

// Random bit patterns compared between dtoa and the big-integer loop, in
// shards that can run side by side.
constexpr int kRandomShards = 5;
// Every binary exponent is paired with every 1st (plain) or 4th (sanitizers)
// of the chosen mantissas.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kPatternsPerShard = 200'000;
constexpr size_t kEveryExponentStride = 4;
#else
constexpr int kPatternsPerShard = 2'000'000;
constexpr size_t kEveryExponentStride = 1;
#endif

struct Digits {
  std::string digits;
  int decpt = 0;
  int sign = 0;
  bool operator==(const Digits&) const = default;
};

Digits run_dtoa(double d) {
  Digits r;
  char* end = nullptr;
  char* s = dtoa(d, 0, 0, &r.decpt, &r.sign, &end);
  r.digits.assign(s, end);
  EXPECT_EQ(*end, '\0');
  return r;
}

// The reference: the big-integer loop.
Digits reference(double d) {
  Digits r;
  r.digits = dtoa_bigint_reference(d, &r.decpt, &r.sign);
  return r;
}

std::string bits_of(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

TEST(Dtoa, DocumentedDigits) {
  struct Row {
    double d;
    const char* digits;
    int decpt;
  } rows[] = {
      {0.1, "1", 0},
      {0.3, "3", 0},
      {123.456, "123456", 3},
      {1e23, "1", 24},
      {DBL_MAX, "17976931348623157", 309},
      {std::numeric_limits<double>::denorm_min(), "5", -323},
      {9007199254740992.0, "9007199254740992", 16},
      {100.0, "1", 3},
      {5e-324 * 3, "15", -322},
      {DBL_MIN, "22250738585072014", -307},
      {0.5, "5", 0},
      {999999999999999.0, "999999999999999", 15},
  };
  for (const Row& r : rows) {
    Digits got = run_dtoa(r.d);
    EXPECT_EQ(got.digits, r.digits) << bits_of(r.d);
    EXPECT_EQ(got.decpt, r.decpt) << bits_of(r.d);
    EXPECT_EQ(got.sign, 0);
  }
}

TEST(Dtoa, SpecialValues) {
  struct Row {
    double d;
    const char* digits;
    int decpt;
    int sign;
  } rows[] = {
      {0.0, "0", 1, 0},
      {-0.0, "0", 1, 1},
      {INFINITY, "Infinity", 9999, 0},
      {-INFINITY, "Infinity", 9999, 1},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", 9999, 0},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN", 9999, 1},
      {std::numeric_limits<double>::signaling_NaN(), "NaN", 9999, 0},
  };
  for (const Row& r : rows) {
    Digits got = run_dtoa(r.d);
    EXPECT_EQ(got, (Digits{r.digits, r.decpt, r.sign})) << bits_of(r.d);
  }
}

TEST(Dtoa, BoundaryValuesMatchBigIntegers) {
  std::vector<double> values;
  for (int e = -1074; e <= 1023; ++e) {
    double p = std::ldexp(1.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  for (int e = -323; e <= 308; ++e) {
    double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)});
  }
  for (uint64_t m = 1; m < 4096; ++m) {
    values.push_back(std::bit_cast<double>(m));                                   // smallest subnormals
    values.push_back(std::bit_cast<double>(0x000fffffffffffffull - m));           // largest subnormals
    values.push_back(std::bit_cast<double>(0x7fefffffffffffffull - m));           // largest normals
    values.push_back(static_cast<double>(m) * 1e15);                               // integer path edge
    values.push_back(static_cast<double>((uint64_t{1} << 53) - m));               // exact integers
    values.push_back(static_cast<double>(m) / 1024.0);                             // short fractions
  }
  int failures = 0;
  for (double d : values) {
    for (double v : {d, -d}) {
      Digits got = run_dtoa(v), want = reference(v);
      if (got != want && ++failures <= 20)
        ADD_FAILURE() << bits_of(v) << ": got " << got.digits << " decpt " << got.decpt << ", expected "
                      << want.digits << " decpt " << want.decpt;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Dtoa, RandomFiniteBitPatternsMatchBigIntegers) {
  std::mt19937_64 rng(20261216);
  int failures = 0, checked = 0;
  for (int i = 0; i < kRandomPatterns; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    ++checked;
    Digits got = run_dtoa(d), want = reference(d);
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << "bit pattern " << bits_of(d) << ": got " << got.digits << " decpt " << got.decpt
                    << ", expected " << want.digits << " decpt " << want.decpt;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, kRandomPatterns * 9 / 10);
}

// Doubles of everyday size: binary exponents within +-80, and short decimal
// fractions.
TEST(Dtoa, EverydayDoublesMatchBigIntegers) {
  std::mt19937_64 rng(424242);
  int failures = 0;
  for (int i = 0; i < kRandomPatterns / 2; ++i) {
    uint64_t bits = rng();
    uint64_t exponent = 1023 - 80 + (bits >> 52) % 161;
    double d = std::bit_cast<double>((bits & 0x800fffffffffffffull) | (exponent << 52));
    if (i % 2) d = static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / 1000.0;
    if (i % 7 == 0) d = static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
    Digits got = run_dtoa(d), want = reference(d);
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << "bit pattern " << bits_of(d) << ": got " << got.digits << " decpt " << got.decpt
                    << ", expected " << want.digits << " decpt " << want.decpt;
  }
  EXPECT_EQ(failures, 0);
}

TEST(Dtoa, EndPointerAndThreadBuffer) {
  int decpt, sign;
  char* end = nullptr;
  char* first = dtoa(0.25, 0, 0, &decpt, &sign, &end);
  EXPECT_STREQ(first, "25");
  EXPECT_EQ(end, first + 2);
  // The next call on this thread reuses the buffer; freedtoa is harmless.
  char* second = dtoa(0.75, 0, 0, &decpt, &sign, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_STREQ(second, "75");
  freedtoa(second);
  freedtoa(nullptr);
  char* third = dtoa(-1.5, 0, 0, &decpt, &sign, &end);
  EXPECT_STREQ(third, "15");
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(end, third + 2);
  // Another thread has a buffer of its own.
  char* other = nullptr;
  std::thread([&] { other = dtoa(2.5, 0, 0, &decpt, &sign, nullptr); }).join();
  EXPECT_NE(other, third);
  EXPECT_STREQ(third, "15");
}

// The reference itself: converting the same double many times takes nothing
// further from its private pool after the first conversion.
TEST(DtoaBigIntegerReference, RepeatedConversionTakesNothingMoreFromThePool) {
  const double values[] = {DBL_MAX, 5e-324, 0.1, 1.0 / 3.0, 1e300, 1e-300};
  for (double d : values) {
    reference(d);
    int used = dtoa_bigint_pool_doubles_used();
    for (int i = 0; i < 1000; ++i) reference(d);
    EXPECT_EQ(dtoa_bigint_pool_doubles_used(), used) << bits_of(d);
    EXPECT_LE(used, 925);
  }
}

// ---- dtoa against the big-integer loop, by hazard ----
//
// Every double below must give the same digits, point position and sign both
// ways.

struct Comparison {
  long checked = 0;
  int differences = 0;

  void check(double d) {
    ++checked;
    const Digits want = reference(d);
    const Digits got = run_dtoa(d);
    if (got != want && ++differences <= 20)
      ADD_FAILURE() << "dtoa, bit pattern " << bits_of(d) << ": got " << got.digits << " decpt " << got.decpt
                    << " sign " << got.sign << ", big integers " << want.digits << " decpt " << want.decpt
                    << " sign " << want.sign;
  }
  void expect_clean(long at_least) const {
    EXPECT_EQ(differences, 0);
    EXPECT_GE(checked, at_least);
  }
};

double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

// Powers of two and ten with their neighbours: the interval is asymmetric at
// a power of two, and the digits round to a power of ten just below one.
TEST(DtoaAgainstBigIntegers, PowersOfTwoAndTenMatchBigIntegers) {
  Comparison c;
  auto around = [&](double p) {
    double lo = p, hi = p;
    c.check(p);
    for (int step = 0; step < 4; ++step) {
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, INFINITY);
      c.check(lo);
      if (std::isfinite(hi)) c.check(hi);
    }
  };
  for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; ++e) around(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  // Doubles of the form 2^e x 5^k and 10^k x small integers sit on exact
  // decimal quotients.
  for (int k = 0; k <= 22; ++k)
    for (int e = -60; e <= 60; ++e) around(std::ldexp(std::pow(5.0, k), e));
  c.expect_clean(49'000);
}

// The subnormal range: no implicit bit, the smallest exponent, a gap that
// does not shrink below DBL_MIN, and the boundary with the normal range.
TEST(DtoaAgainstBigIntegers, SubnormalBoundariesMatchBigIntegers) {
  Comparison c;
  for (uint64_t m = 1; m <= 20000; ++m) {
    c.check(from_bits(m));                             // smallest subnormals
    c.check(from_bits(0x000fffffffffffffull - m + 1));  // largest subnormals
    c.check(from_bits(0x0010000000000000ull + m - 1));  // smallest normals
    c.check(from_bits(0x0020000000000000ull - m));      // top of the first normal binade
  }
  for (int shift = 0; shift < 52; ++shift) {  // single bits and runs of ones
    c.check(from_bits(uint64_t{1} << shift));
    c.check(from_bits((uint64_t{1} << shift) - 1 + (shift == 0)));
  }
  c.expect_clean(80'000);
}

// Every binary exponent with mantissas that stress the trailing-zero logic:
// the extremes, multiples of high powers of five (exact decimal quotients),
// and values whose neighbours are multiples of them; plus the largest doubles.
TEST(DtoaAgainstBigIntegers, EveryExponentMatchesBigIntegers) {
  Comparison c;
  std::mt19937_64 rng(1074);
  std::vector<uint64_t> mantissas = {0, 1, 2, 3, 0x000fffffffffffffull, 0x000ffffffffffffeull, 0x0008000000000000ull};
  for (int k = 1; k <= 22; ++k) {
    uint64_t p5 = 1;
    for (int i = 0; i < k; ++i) p5 *= 5;
    // 53-bit significands c x 5^k, and those minus and plus one.
    for (uint64_t mult = (uint64_t{1} << 52) / p5 + 1, n = 0; n < 4 && mult * p5 < (uint64_t{1} << 53); ++n, mult += 1 + rng() % 7) {
      const uint64_t sig = mult * p5;
      for (uint64_t v : {sig - 1, sig, sig + 1})
        if (v >= (uint64_t{1} << 52) && v < (uint64_t{1} << 53)) mantissas.push_back(v - (uint64_t{1} << 52));
    }
  }
  // Significands whose interval ends, 4 m + 2 and 4 m - 2 (scaled by four),
  // are multiples of 5^k: the ends are then exact decimal quotients. With
  // M = 5^k, 4 x (3M + 1) / 4 = 1 (mod M), so m = +-2 (3M + 1) / 4 (mod M).
  for (int k = 1; k <= 22; ++k) {
    uint64_t p5 = 1;
    for (int i = 0; i < k; ++i) p5 *= 5;
    const uint64_t inv4 = (3 * p5 + 1) / 4;
    const uint64_t lower = (2 * inv4) % p5;       // 4 m - 2 = 0 (mod 5^k)
    const uint64_t upper = (p5 - lower) % p5;     // 4 m + 2 = 0 (mod 5^k)
    for (uint64_t r : {lower, upper}) {
      if (r < (uint64_t{1} << 52)) mantissas.push_back(r);  // a subnormal significand
      uint64_t sig = r + ((uint64_t{1} << 52) > r ? ((uint64_t{1} << 52) - r + p5 - 1) / p5 * p5 : 0);
      for (int n = 0; n < 3 && sig < (uint64_t{1} << 53); ++n, sig += p5 * (1 + rng() % 5))
        mantissas.push_back(sig - (uint64_t{1} << 52));
    }
  }
  for (int i = 0; i < 24; ++i) mantissas.push_back(rng() & 0x000fffffffffffffull);
  // The sanitizer build takes every fourth (exponent, mantissa) pair, in a
  // pattern that still gives every exponent and every mantissa.
  for (uint64_t exponent = 0; exponent <= 2046; ++exponent)
    for (size_t i = 0; i < mantissas.size(); ++i)
      if ((i + exponent) % kEveryExponentStride == 0) c.check(from_bits((exponent << 52) | mantissas[i]));
  for (uint64_t m = 0; m < 20000; ++m) c.check(from_bits(0x7fefffffffffffffull - m));
  c.expect_clean(2047 * 30);
}

// Integers and short fractions: the direct integer printing below 2^53 and
// the exact quotients just above it.
TEST(DtoaAgainstBigIntegers, IntegersAndShortFractionsMatchBigIntegers) {
  Comparison c;
  std::mt19937_64 rng(9007199254740993ull);
  for (int i = 0; i < 200'000; ++i) {
    c.check(static_cast<double>(rng() >> (rng() % 64)));
    c.check(static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / 1000.0);
    c.check(static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
  }
  for (uint64_t m = 1; m < 4096; ++m) {
    c.check(static_cast<double>((uint64_t{1} << 53) - m));
    c.check(static_cast<double>((uint64_t{1} << 53) + 2 * m));
    c.check(static_cast<double>(m) * 1e15);
  }
  c.expect_clean(600'000);
}

// Special values keep their texts (dtoa and the reference agree on them).
TEST(DtoaAgainstBigIntegers, SpecialValuesMatchBigIntegers) {
  Comparison c;
  for (double d : {0.0, -0.0, static_cast<double>(INFINITY), -static_cast<double>(INFINITY),
                   std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                   from_bits(0x7ff0000000000001ull), from_bits(0xfff8000000000001ull)})
    c.check(d);
  c.expect_clean(8);
}

class DtoaRandom : public ::testing::TestWithParam<int> {};

// Seeded random bit patterns of every sign and exponent (non-finite ones are
// compared too: they must keep their texts).
TEST_P(DtoaRandom, BitPatternsMatchBigIntegers) {
  Comparison c;
  std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(GetParam()));
  for (int i = 0; i < kPatternsPerShard; ++i) c.check(from_bits(rng()));
  c.expect_clean(kPatternsPerShard);
}

INSTANTIATE_TEST_SUITE_P(Shards, DtoaRandom, ::testing::Range(0, kRandomShards));

}  // namespace
