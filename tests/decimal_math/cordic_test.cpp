// The fixed-point CORDIC core: table and schedule, constants, conversions in
// each rounding mode (negative values included), two's-complement primitives
// at their edges, and the exact integers the three modes produce (the start
// value is stored as given, about 1265 units of 10^-37 below the exact
// reciprocal gain, so outputs are compared as exact integers).
#include <gtest/gtest.h>

#include "decimal/cordic.h"
#include "tests/decimal_math/math_support.h"

namespace {

using namespace dmath_test;

// The text is the raw integer, counted in units of 10^-37: F("1") is 10^-37, and the value one is
// a 1 followed by 37 zeros.
dec_fixed F(const char* s) { return fixed_from_text(s); }
// The ends of the signed 128-bit range, -2^127 and 2^127 - 1. At 37 decimals they stand for about
// -17.014 and 17.014, so a larger magnitude does not fit the format.
const char* kMinInt128 = "-170141183460469231731687303715884105728";
const char* kMaxInt128 = "170141183460469231731687303715884105727";

TEST(CordicTable, RowsAndSchedule) {
  struct Row {
    uint32_t i;
    const char* entry;
  };
  // Entry i is atanh(2^-i) in units of 10^-37, rounded to nearest. For large i that is practically
  // 2^-i itself: 2^-120 is 7.52 units and is stored as 8, 2^-123 is 0.94 units and is stored as 1.
  const Row rows[] = {{1, "5493061443340548456976226184612628523"},
                      {2, "2554128118829953416027570481518309674"},
                      {3, "1256572141404530388425688652009358398"},
                      {4, "625815714770030071267650238622065957"},
                      {5, "312601784906669947640122451726488970"},
                      {119, "15"}, {120, "8"}, {121, "4"}, {122, "2"}, {123, "1"}};
  for (const Row& r : rows) EXPECT_EQ(fixed_text(cordic_table_entry(r.i)), r.entry) << "entry " << r.i;
  // The indexes on either side of the table read as zero, so a step that used one would leave the
  // angle unchanged.
  EXPECT_EQ(fixed_text(cordic_table_entry(0)), "0");
  EXPECT_EQ(fixed_text(cordic_table_entry(124)), "0");

  // Shifts 1..123 in order, with 1, 4, 13, 40 and 121 twice in a row.
  std::vector<uint32_t> expected;
  // Hyperbolic CORDIC needs 4, 13, 40 and 121 twice, because the angles after a step add up to
  // slightly less than that step's own angle and would leave gaps. The second 1 widens the
  // reachable angle from about 1.118 to 1.667. The total is 123 + 5 = 128 steps.
  for (uint32_t s = 1; s <= 123; ++s) {
    expected.push_back(s);
    if (s == 1 || s == 4 || s == 13 || s == 40 || s == 121) expected.push_back(s);
  }
  // This has to be an ASSERT: the loop below indexes expected up to 127 and would read past the
  // end of a shorter vector.
  ASSERT_EQ(expected.size(), 128u);
  for (uint32_t j = 0; j < 128; ++j) EXPECT_EQ(cordic_schedule_shift(j), expected[j]) << "step " << j;
}

TEST(CordicTable, ConstantWords) {
  struct Case {
    dec_fixed value;
    uint64_t hi, lo;
  };
  const Case cases[] = {{DEC_FIXED_ONE, 0x0785ee10d5da46d9ULL, 0x00f436a000000000ULL},
                        {DEC_FIXED_TWO, 0x0f0bdc21abb48db2ULL, 0x01e86d4000000000ULL},
                        {DEC_FIXED_START, 0x0a7d51bfe06874a5ULL, 0xc1fd70e12c053c00ULL}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.hi, c.hi);
    EXPECT_EQ(c.value.lo, c.lo);
  }
  EXPECT_EQ(fixed_text(DEC_FIXED_MINUS_HALF_LN10), "-11512925464970228420089957273421821038");
  EXPECT_EQ(fixed_text(DEC_FIXED_MINUS_HALF_LN5), "-8047189562170501873003796666130938198");
  // A step with shift s scales the vector by sqrt(1 - 4^-s). Over all 128 steps, repeats included,
  // the product is about 0.7172, so starting x at its reciprocal, about 1.3943, makes cosh and
  // sinh come out unscaled. A change to the schedule needs a new start value.
  EXPECT_EQ(fixed_text(DEC_FIXED_START), "13942975142373869529821657538482224128");
}

TEST(CordicConversion, ToFixedTruncatesTowardZero) {
  struct Case {
    const char* in;
    const char* out;
  };
  // One unit is 10^-37, so 9E-38 is 0.9 of a unit and becomes 0. Infinity and NaN also give 0,
  // which the result alone cannot tell from a real zero.
  const Case cases[] = {
      {"1", "10000000000000000000000000000000000000"},
      {"-0.5", "-5000000000000000000000000000000000000"},
      {"0", "0"},
      {"-0", "0"},
      // 37 decimals kept, the last three digits dropped.
      {"1.23456789012345678901234567890123E-5", "123456789012345678901234567890123"},
      {"9.999999999999999999999999999999999E-37", "9"},
      {"-9.999999999999999999999999999999999E-37", "-9"},  // toward zero, not floor
      {"1E-37", "1"},
      {"9E-38", "0"},
      {"-17.01", "-170100000000000000000000000000000000000"},
      {"1.5E+1", "150000000000000000000000000000000000000"},
      {"Infinity", "0"},
      {"NaN", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_text(dec128_to_dec_fixed(dec(c.in))), c.out) << c.in;
}

TEST(CordicConversion, FromFixedRoundsTheMagnitudeByTheThreadsMode) {
  // 39 significant digits: the magnitude is rounded to 34 by the mode, then
  // negated, so rounding toward plus infinity moves a negative value away
  // from zero and rounding toward minus infinity moves it toward zero.
  struct Case {
    int mode;
    const char* in;
    const char* out;
  };
  const char* big = "123456789012345678901234567890123456789";
  const char* minus_big = "-123456789012345678901234567890123456789";
  // For the 39-digit value the five digits dropped are 56789, more than half, so mode 3 rounds the
  // last digit up from 4 to 5. For the minimum they are 05728, less than half: mode 3 keeps
  // ...8841 while mode 0 goes up to ...8842.
  const Case cases[] = {
      {0, big, "12.34567890123456789012345678901235"},
      {0, minus_big, "-12.34567890123456789012345678901235"},
      {6, big, "12.34567890123456789012345678901234"},
      {6, minus_big, "-12.34567890123456789012345678901234"},
      {5, minus_big, "-12.34567890123456789012345678901234"},
      {2, minus_big, "-12.34567890123456789012345678901235"},
      {3, minus_big, "-12.34567890123456789012345678901235"},
      {3, kMinInt128, "-17.01411834604692317316873037158841"},
      {0, kMinInt128, "-17.01411834604692317316873037158842"},
      {3, kMaxInt128, "17.01411834604692317316873037158841"},
      // Exponents: 34 digits for 10^37, the smallest unit, an exact half.
      {3, "10000000000000000000000000000000000000", "1.000000000000000000000000000000000"},
      {3, "1", "1E-37"},
      {3, "-1", "-1E-37"},
      {3, "-15000000000000000000000000000000000000", "-1.500000000000000000000000000000000"},
      {3, "0", "0E-37"},
  };
  for (const Case& c : cases) {
    ModeScope scope(c.mode);
    EXPECT_EQ(text(dec_fixed_to_dec128(F(c.in))), c.out) << c.in << " mode " << c.mode;
  }
  {
    ModeScope scope(3);
    (void)dec_fixed_to_dec128(F(big));
    EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));
    // Cleared so that the next reading belongs to the second conversion alone. 10^37 has 38
    // digits, but those beyond the 34th are zeros, so dropping them is exact and raises nothing.
    clear_status();
    (void)dec_fixed_to_dec128(F("10000000000000000000000000000000000000"));
    EXPECT_EQ(status(), 0u);
  }
}

TEST(CordicPrimitives, TwosComplementEdges) {
  struct Case {
    const char* name;
    dec_fixed got;
    const char* want;
  };
  dec_fixed a;
  // Each call reloads the one shared operand and returns its address, because the primitives take
  // a pointer and change what it points to. The entries of a braced list are evaluated in order
  // and got keeps a copy, so reusing the operand does not disturb earlier cases.
  auto with = [&](const char* s) -> dec_fixed* {
    a = F(s);
    return &a;
  };
  // Right shifts keep the sign and round toward minus infinity, so -11 by 1 gives -6, not -5. The
  // rest is arithmetic modulo 2^128: twice the maximum is 2^128 - 2, which reads as -2, and the
  // minimum is its own negative.
  const Case cases[] = {
      {"sar -1 by 5", dec_fixed_sar(with("-1"), 5), "-1"},
      {"sar -10 by 1", dec_fixed_sar(with("-10"), 1), "-5"},
      {"sar -11 by 1 (floor)", dec_fixed_sar(with("-11"), 1), "-6"},
      {"sar min by 127", dec_fixed_sar(with(kMinInt128), 127), "-1"},
      {"sar min by 64", dec_fixed_sar(with(kMinInt128), 64), "-9223372036854775808"},
      {"sar max by 64", dec_fixed_sar(with(kMaxInt128), 64), "9223372036854775807"},
      {"sar by 0", dec_fixed_sar(with("-7"), 0), "-7"},
      {"shl 1 by 127", dec_fixed_shl(with("1"), 127), kMinInt128},
      {"shl -3 by 1", dec_fixed_shl(with("-3"), 1), "-6"},
      {"neg min wraps", dec_fixed_neg(with(kMinInt128)), kMinInt128},
      {"neg -5", dec_fixed_neg(with("-5")), "5"},
      {"add wraps", dec_fixed_add(with(kMaxInt128), F("1")), kMinInt128},
      {"sub wraps", dec_fixed_sub(with(kMinInt128), F("1")), kMaxInt128},
      {"mul wraps", dec_fixed_mul_u32(with(kMaxInt128), 2), "-2"},
      {"mul negative", dec_fixed_mul_u32(with("-3"), 4000000000u), "-12000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_text(c.got), c.want) << c.name;
  // The primitive updates its operand as well.
  a = F("-8");
  dec_fixed_sar(&a, 2);
  EXPECT_EQ(fixed_text(a), "-2");
  EXPECT_EQ(dec_fixed_unused(), 0);
}

TEST(CordicModes, ExactOutputs) {
  // e: 2.7182818284590452353602874713526624977... lies 2481 units above.
  EXPECT_EQ(fixed_text(cordic_exp(DEC_FIXED_ONE)), "27182818284590452353602874713526622496");
  // 1/e is 0.3678794411714423215955237701614608674..., about 326 units above this result. The
  // error follows the size of the result, since a short start value scales the whole output.
  EXPECT_EQ(fixed_text(cordic_exp(F("-10000000000000000000000000000000000000"))),
            "3678794411714423215955237701614608348");

  cordic_work w{{1, 2}, {3, 4}, {0, 0}};  // x and y are overwritten
  cordic_sinh_cosh(&w);
  // cosh 0 falls 938 units short of one. The start value accounts for about 907 of them (1265 /
  // 1.394), the rounding within the steps for the rest.
  EXPECT_EQ(fixed_text(w.x), "9999999999999999999999999999999999062");
  EXPECT_EQ(fixed_text(w.y), "5");
  EXPECT_EQ(fixed_text(w.z), "-1");

  // In this mode y is driven to zero while z collects atanh(y / x). Only the ratio counts, so x
  // needs no gain correction here.
  w = cordic_work{DEC_FIXED_TWO, {0, 0}, {0, 0}};
  cordic_atanh(&w);
  EXPECT_EQ(fixed_text(w.z), "-1");
  EXPECT_EQ(fixed_text(w.y), "-1");

  // atanh(1/3) = 0.3465735902799726547086160607290882840378...
  w = cordic_work{F("30000000000000000000000000000000000000"), DEC_FIXED_ONE, {0, 0}};
  cordic_atanh(&w);
  EXPECT_EQ(fixed_text(w.z), "3465735902799726547086160607290882837");
  // What remains in x is sqrt(x^2 - y^2) times the gain: sqrt(9 - 1) x 0.7172 is about 2.0286.
  EXPECT_EQ(fixed_text(w.x), "20285678600619197219523450379231261289");
}

}  // namespace
