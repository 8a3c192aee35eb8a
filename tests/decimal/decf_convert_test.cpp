// Integer and double conversions of the decimal layer: exact encodings,
// truncation, the invalid flag for misfits, the 64-bit split at 2^32, the
// shortest decimal of a double and the double of a decimal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <random>

#include "tests/decimal/decf_test_util.h"

using namespace decf_test;

namespace {

// Sign and magnitude are stored apart, so -1 has the low word of 1. INT32_MIN is the delicate
// value: its magnitude 2147483648 does not fit an int32_t, yet it must come out exactly.
TEST(DecfFromInt, ExactEncodings) {
  CleanContext clean;
  struct Row {
    apldecf128 value;
    uint64_t hi, lo;
  } rows[] = {
      {decf_from_int32(1), 0x2208000000000000ull, 1},
      {decf_from_int32(0), 0x2208000000000000ull, 0},
      {decf_from_int32(-1), 0xa208000000000000ull, 1},
      {decf_from_int32(INT32_MIN), 0xa208000000000000ull, 0x000000008c78af48ull},
      {decf_from_uint64(4294967296ull), 0x2208000000000000ull, 0x0000000115afb57aull},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.value.longs[1], r.hi) << text_of(r.value);
    EXPECT_EQ(r.value.longs[0], r.lo) << text_of(r.value);
  }
  EXPECT_EQ(text_of(decf_from_uint32(4294967295u)), "4294967295");
  EXPECT_EQ(status(), 0u);
}

// The rows sit around the split at 2^32: -4294967296 has an empty low half, -4294967297 has 1 in
// both halves, and 12884901895 is 3 x 2^32 + 7. The extremes need 19 and 20 digits, well within
// 34, so no flag may appear.
TEST(DecfFromInt, SixtyFourBitValuesAreExact) {
  CleanContext clean;
  struct Row {
    apldecf128 value;
    const char* text;
  } rows[] = {
      {decf_from_int64(-1), "-1"},
      {decf_from_int64(INT64_MAX), "9223372036854775807"},
      {decf_from_int64(INT64_MIN), "-9223372036854775808"},
      {decf_from_int64(-4294967296ll), "-4294967296"},
      {decf_from_int64(-4294967297ll), "-4294967297"},
      {decf_from_int64(4294967296ll * 3 + 7), "12884901895"},
      {decf_from_uint64(UINT64_MAX), "18446744073709551615"},
      {decf_from_uint64(0), "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(text_of(r.value), r.text);
  EXPECT_EQ(status(), 0u);
}

// The 64-bit want holds the results of the int32, uint32 and int64 tests alike. UINT64_MAX would
// not fit, so the unsigned 64-bit test has a row type of its own.
struct ToIntRow {
  const char* text;
  int64_t want;
  bool invalid;
};

// The fraction is dropped before the range is judged: -2147483648.5 becomes INT32_MIN and is
// valid, while -2147483649 is not. A misfit gives 0.
TEST(DecfToInt, ThirtyTwoBitTruncatesAndFlagsMisfits) {
  const ToIntRow rows[] = {
      {"2.9", 2, false},          {"-2.9", -2, false},         {"2147483647.99", 2147483647, false},
      {"-2147483648.5", INT32_MIN, false}, {"2147483648", 0, true}, {"-2147483649", 0, true},
      {"Infinity", 0, true},      {"NaN", 0, true},            {"1E+100", 0, true},
      {"-0.5", 0, false},
  };
  for (const ToIntRow& r : rows) {
    CleanContext clean;
    fe_dec_setround(DECF_ROUND_CEILING);  // the thread's mode must not matter
    EXPECT_EQ(decf_to_int32(D(r.text)), r.want) << r.text;
    // A dropped fraction is not reported: 2.9 gives 2 with a status of 0, not inexact.
    EXPECT_EQ(status(), r.invalid ? static_cast<uint32_t>(DECF_INVALID) : 0u) << r.text;
  }
}

// The sign alone does not make a value invalid: -0.5 truncates to 0 and is accepted, -1 is not.
TEST(DecfToInt, UnsignedThirtyTwoBit) {
  const ToIntRow rows[] = {
      {"-0.5", 0, false}, {"-1", 0, true}, {"4294967295.9", 4294967295, false}, {"4294967296", 0, true},
      {"3.99", 3, false}, {"NaN", 0, true},
  };
  for (const ToIntRow& r : rows) {
    CleanContext clean;
    EXPECT_EQ(decf_to_uint32(D(r.text)), static_cast<uint32_t>(r.want)) << r.text;
    EXPECT_EQ(status(), r.invalid ? static_cast<uint32_t>(DECF_INVALID) : 0u) << r.text;
  }
}

// 12884901887.5 is just below 3 x 2^32, so its halves are 2 and 4294967295; rounding up anywhere
// would carry into the high half. The limits accept a fraction too, as in 9223372036854775807.9.
TEST(DecfToInt, SixtyFourBitSigned) {
  const ToIntRow rows[] = {
      {"-2147483649", -2147483649ll, false},
      {"9223372036854775807", INT64_MAX, false},
      {"9223372036854775807.9", INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, false},
      {"-9223372036854775808.7", INT64_MIN, false},
      {"12884901887.5", 12884901887ll, false},
      {"-12884901887.5", -12884901887ll, false},
      // Outside the 64-bit range: 0 with the invalid flag, never a wrapped value.
      {"9223372036854775808", 0, true},
      {"-9223372036854775809", 0, true},
      {"18446744073709551621", 0, true},
      {"1E+30", 0, true},
      {"-Infinity", 0, true},
      {"NaN", 0, true},
      {"-NaN", 0, true},
  };
  for (const ToIntRow& r : rows) {
    CleanContext clean;
    EXPECT_EQ(decf_to_int64(D(r.text)), r.want) << r.text;
    EXPECT_EQ(status(), r.invalid ? static_cast<uint32_t>(DECF_INVALID) : 0u) << r.text;
  }
}

// Unlike the signed conversion, a misfit here need not give 0: 2^64 + 5 returns 5, so a caller
// must look at the invalid flag and not at the value.
TEST(DecfToInt, SixtyFourBitUnsigned) {
  struct Row {
    const char* text;
    uint64_t want;
    bool invalid;
  } rows[] = {
      {"18446744073709551615", UINT64_MAX, false},
      {"4294967296", 4294967296ull, false},
      {"4294967295.5", 4294967295ull, false},
      {"-0.5", 0, false},
      {"-2", 0, true},
      {"18446744073709551621", 5, true},  // 2^64 + 5: the high half does not fit
      // The high half is the truncating quotient: a fraction never carries into it.
      {"8589934591.999999999999999999999999", 8589934591ull, false},
      {"NaN", 0, true},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    EXPECT_EQ(decf_to_uint64(D(r.text)), r.want) << r.text;
    EXPECT_EQ(status(), r.invalid ? static_cast<uint32_t>(DECF_INVALID) : 0u) << r.text;
  }
}

TEST(DecfToInt, All64HalvesDescribeTheTruncatedValue) {
  CleanContext clean;
  // Divided by 2^32 this is about 2 - 2.3E-34, which 34-digit rounding would turn into 2.
  // Truncation keeps the high half at 1 and leaves 4294967295 for the low half.
  all64_t r = decf_to_all64_t(D("8589934591.999999999999999999999999"));
  EXPECT_EQ(r.half[1], 1u);
  EXPECT_EQ(r.half[0], 4294967295u);
  EXPECT_EQ(r.value, 8589934591ull);
  EXPECT_EQ(status(), 0u);
}

TEST(DecfToInt, RoundTripOfRandomSixtyFourBitIntegers) {
  CleanContext clean;
  // A fixed seed repeats the same sequence in every run, so a failure can be reproduced.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over all magnitudes; without it nearly
    // all of them would be close to the full 64 bits.
    uint64_t u = rng() >> (rng() % 64);
    int64_t s = static_cast<int64_t>(rng()) >> (rng() % 64);
    ASSERT_EQ(decf_to_uint64(decf_from_uint64(u)), u);
    ASSERT_EQ(decf_to_int64(decf_from_int64(s)), s);
  }
  EXPECT_EQ(status(), 0u);
}

// The text is the shortest one that identifies the double, without trailing zeros: 100.0 gives
// 1E+2. The literal 9007199254740993.0 is not representable and is already ...992 before the
// conversion starts.
TEST(DecfFromDouble, ShortestDecimal) {
  CleanContext clean;
  struct Row {
    double d;
    const char* text;
  } rows[] = {
      {0.1, "0.1"},        {1e23, "1E+23"},        {-0.0, "0"},         {0.0, "0"},
      {123.456, "123.456"}, {-2.5, "-2.5"},         {100.0, "1E+2"},      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"}, {DBL_MAX, "1.7976931348623157E+308"}, {5e-324, "5E-324"},
      {1e22, "1E+22"},     {9007199254740993.0, "9007199254740992"},
  };
  for (const Row& r : rows) EXPECT_EQ(text_of(decf_from_double(r.d)), r.text) << r.d;
  EXPECT_TRUE(decf_isnan(decf_from_double(NAN)));
  // The exponent of 0.1 is -1 and its coefficient 1.
  apldecf128 tenth = decf_from_double(0.1);
  EXPECT_TRUE(same_bytes(tenth, D("0.1")));
  EXPECT_EQ(status(), 0u);
}

// The sign of -0.0 survives only under floor, the same rule that decf_negate follows for zeros.
TEST(DecfFromDouble, NegativeZeroFollowsTheMode) {
  CleanContext clean;
  EXPECT_FALSE(decf_signbit(decf_from_double(-0.0)));
  fe_dec_setround(DECF_ROUND_FLOOR);
  EXPECT_TRUE(decf_signbit(decf_from_double(-0.0)));
}

TEST(DecfToDouble, ValuesRangeErrorsAndOverflow) {
  CleanContext clean;
  EXPECT_EQ(decf_to_double(D("0.1")), 0.1);
  EXPECT_EQ(decf_to_double(D("-123.456")), -123.456);
  EXPECT_EQ(decf_to_double(D("1.7976931348623157E+308")), DBL_MAX);

  std::feclearexcept(FE_ALL_EXCEPT);
  // errno and the floating-point flags keep earlier values, so both are cleared before the call
  // under test.
  errno = 0;
  double big = decf_to_double(D("1E+400"));
  // Saved at once, since the checks that follow may run library code that changes errno.
  int range_errno = errno;
  EXPECT_TRUE(std::isinf(big));
  EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
  EXPECT_EQ(range_errno, ERANGE);

  // The overflow flag of 1E+400 would still be set and would spoil the check that 1E-400 becomes 0
  // without overflow.
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(decf_to_double(D("1E-400")), 0.0);
  EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW));
  EXPECT_TRUE(std::isinf(decf_to_double(D("-Infinity"))));
  EXPECT_TRUE(std::isnan(decf_to_double(D("NaN"))));
}

TEST(DecfToDouble, EveryNaNGivesANaNOfItsSign) {
  CleanContext clean;
  for (const char* text : {"NaN", "-NaN", "NaN123", "sNaN", "-sNaN", "sNaN77", "-sNaN4567"}) {
    SCOPED_TRACE(text);
    const double d = decf_to_double(D(text));
    EXPECT_TRUE(std::isnan(d));
    // The sign is read with signbit because a NaN compares false with everything, so d < 0 would
    // say nothing.
    EXPECT_EQ(std::signbit(d), text[0] == '-');
  }
}

TEST(DecfToDouble, RoundTripOfRandomDoubles) {
  CleanContext clean;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, not random values, reach all exponents, including subnormals.
    double d = std::bit_cast<double>(rng());
    // NaNs must be left out because they never equal themselves. The comparison below also treats
    // -0.0 and 0.0 as equal, so it does not check the sign of a zero.
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(decf_to_double(decf_from_double(d)), d) << i;
  }
}

}  // namespace
