// Decimal arithmetic: rounding modes and the five flags, the comparison truth
// table (NaNs, signed zeros, no flag changes), negation, the integer
// roundings, both remainders, scaling bounds, logB, rounding to significant
// digits, the canonical form and the square root.
#include <gtest/gtest.h>

#include <string>

#include "tests/decimal/decf_test_util.h"

using namespace decf_test;

namespace {

// The quotient 0.666... is cut at 34 digits, and the dropped part is more than half a unit. Both
// half modes therefore go away from zero for either sign, while down ends in 6 for either sign.
// Ceiling and floor depend on the sign: ceiling gives ...67 for 2/3 but ...66 for -2/3, and floor
// gives the reverse.
TEST(DecfArith, RoundingModesOfDivision) {
  struct Row {
    int mode;
    const char* two_thirds;
    const char* minus_two_thirds;
  } rows[] = {
      {DECF_ROUND_CEILING, "0.6666666666666666666666666666666667", "-0.6666666666666666666666666666666666"},
      {DECF_ROUND_HALF_UP, "0.6666666666666666666666666666666667", "-0.6666666666666666666666666666666667"},
      {DECF_ROUND_HALF_EVEN, "0.6666666666666666666666666666666667", "-0.6666666666666666666666666666666667"},
      {DECF_ROUND_DOWN, "0.6666666666666666666666666666666666", "-0.6666666666666666666666666666666666"},
      {DECF_ROUND_FLOOR, "0.6666666666666666666666666666666666", "-0.6666666666666666666666666666666667"},
  };
  for (const Row& r : rows) {
    // Status bits add up from one operation to the next, and status() is compared as a whole, so
    // each row has to start from a context of its own.
    CleanContext clean;
    fe_dec_setround(r.mode);
    EXPECT_EQ(text_of(decf_div(D("2"), D("3"))), r.two_thirds) << r.mode;
    EXPECT_EQ(text_of(decf_div(D("-2"), D("3"))), r.minus_two_thirds) << r.mode;
    EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));
  }
}

TEST(DecfArith, TheFiveFlags) {
  // The function pointer lets one table drive all the operations. Results are compared as text, so
  // the exponent counts as well as the value: 1.0 x 1.00 multiplies 10 by 100 and adds the
  // exponents -1 and -2, which gives 1.000. A product such as 1E-12000 lies below the smallest
  // exponent and becomes a zero that keeps it, 0E-6176.
  struct Row {
    const char* what;
    apldecf128 (*op)(apldecf128, apldecf128);
    const char* a;
    const char* b;
    const char* want;
    uint32_t flags;
  } rows[] = {
      {"exact", decf_add, "1.5", "2.25", "3.75", 0},
      {"inexact", decf_div, "1", "3", "0.3333333333333333333333333333333333", DECF_INEXACT},
      {"division by zero", decf_div, "1", "0", "Infinity", DECF_DIVISION_BY_ZERO},
      {"underflow", decf_mul, "1E-6000", "1E-6000", "0E-6176", DECF_UNDERFLOW | DECF_INEXACT},
      {"overflow", decf_mul, "1E+6000", "1E+6000", "Infinity", DECF_OVERFLOW | DECF_INEXACT},
      {"invalid", decf_sub, "Infinity", "Infinity", "NaN", DECF_INVALID},
      {"0/0", decf_div, "0", "0", "NaN", DECF_INVALID},
      {"sNaN", decf_add, "sNaN", "1", "NaN", DECF_INVALID},
      {"exponent kept", decf_mul, "1.0", "1.00", "1.000", 0},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    EXPECT_EQ(text_of(r.op(D(r.a), D(r.b))), r.want) << r.what;
    // Equality with the whole status word also proves that no other flag was raised; a row with 0
    // demands silence.
    EXPECT_EQ(status(), r.flags) << r.what;
  }
}

TEST(DecfCompare, TruthTableWithoutFlagChanges) {
  // For an unordered pair (order 2) every comparison below expects 0 except decf_neq, which
  // expects 1. So !(a < b) does not imply a >= b once a NaN is involved.
  struct Row {
    const char* a;
    const char* b;
    int order;  // -1, 0, 1, or 2 unordered
  } rows[] = {
      {"1", "2", -1},       {"2", "1", 1},           {"1.0", "1.00", 0},      {"-0", "0", 0},
      {"0", "-0", 0},       {"0E+10", "-0E-5", 0},   {"-1", "0", -1},         {"Infinity", "1E+6144", 1},
      {"-Infinity", "-1E+6144", -1}, {"Infinity", "Infinity", 0}, {"-Infinity", "Infinity", -1},
      {"NaN", "NaN", 2},    {"NaN", "1", 2},         {"1", "NaN", 2},         {"sNaN", "1", 2},
      {"-NaN", "-Infinity", 2}, {"1E-6176", "0", 1}, {"9.999999999999999999999999999999999E+6144", "1E+6144", 1},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    status() = DECF_INEXACT;  // existing flags must stay as they are
    apldecf128 a = D(r.a), b = D(r.b);
    // Set again after the two parses, so that anything D left in the status is overwritten and the
    // last check sees the six comparisons alone. Starting from a set flag catches a comparison
    // that clears flags as well as one that adds them.
    status() = DECF_INEXACT;
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    EXPECT_EQ(decf_eq(a, b), r.order == 0 ? 1u : 0u);
    EXPECT_EQ(decf_neq(a, b), r.order == 0 ? 0u : 1u);
    EXPECT_EQ(decf_lt(a, b), r.order == -1 ? 1u : 0u);
    EXPECT_EQ(decf_lte(a, b), r.order == -1 || r.order == 0 ? 1u : 0u);
    EXPECT_EQ(decf_gt(a, b), r.order == 1 ? 1u : 0u);
    EXPECT_EQ(decf_gte(a, b), r.order == 1 || r.order == 0 ? 1u : 0u);
    EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));
  }
}

// Both zeros give the same result within a mode: 0 in the starting mode, -0 under floor. The sign
// of a zero operand is thus not simply flipped, unlike that of 1.50, which also keeps its trailing
// zero.
TEST(DecfArith, NegateZeroDependsOnTheMode) {
  CleanContext clean;
  EXPECT_EQ(text_of(decf_negate(D("0"))), "0");
  EXPECT_EQ(text_of(decf_negate(D("-0"))), "0");
  EXPECT_EQ(text_of(decf_negate(D("1.50"))), "-1.50");
  fe_dec_setround(DECF_ROUND_FLOOR);
  EXPECT_EQ(text_of(decf_negate(D("0"))), "-0");
  EXPECT_EQ(text_of(decf_negate(D("-0"))), "-0");
}

// A NaN operand of fmind128 or fmaxd128 counts as absent: the other operand is returned, whichever
// side it is on. copysignd128 looks at the sign alone, so -0 makes 2.5 negative and a NaN can lose
// its minus. The single status check at the end covers all the calls.
TEST(DecfArith, MinMaxAbsCopySign) {
  CleanContext clean;
  EXPECT_EQ(text_of(fmind128(D("NaN"), D("3"))), "3");
  EXPECT_EQ(text_of(fmaxd128(D("2"), D("NaN"))), "2");
  EXPECT_EQ(text_of(fmaxd128(D("2"), D("-7"))), "2");
  EXPECT_EQ(text_of(fmind128(D("2"), D("-7"))), "-7");
  EXPECT_EQ(text_of(fabsd128(D("-2.50"))), "2.50");
  EXPECT_EQ(text_of(copysignd128(D("2.5"), D("-0"))), "-2.5");
  EXPECT_EQ(text_of(copysignd128(D("-NaN"), D("1"))), "NaN");
  EXPECT_EQ(status(), 0u);
}

TEST(DecfArith, IntegerRoundings) {
  for (int mode : {0, 2, 3, 5, 6}) {
    CleanContext clean;
    // The name of each function fixes its direction, so the thread's mode is varied to show that
    // it has no influence: -2.5 gives -2, -3 and -2 under each of the five.
    fe_dec_setround(mode);
    EXPECT_EQ(text_of(ceild128(D("-2.5"))), "-2") << mode;
    EXPECT_EQ(text_of(floord128(D("-2.5"))), "-3") << mode;
    EXPECT_EQ(text_of(truncd128(D("-2.5"))), "-2") << mode;
    EXPECT_EQ(text_of(ceild128(D("2.1"))), "3") << mode;
    EXPECT_EQ(status(), 0u) << "to-integral-value raises no inexact";
  }
  // rintd128, in contrast, follows the thread's mode and reports a changed value as inexact: 2.5
  // becomes 2 here and 3 once half-up is set.
  CleanContext clean;
  EXPECT_EQ(text_of(rintd128(D("2.5"))), "2");
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));
  fe_dec_setround(DECF_ROUND_HALF_UP);
  EXPECT_EQ(text_of(rintd128(D("2.5"))), "3");
  // The inexact flag left by 2.5 must go first, or the check that an integral argument such as 7
  // raises nothing would fail.
  status() = 0;
  EXPECT_EQ(text_of(rintd128(D("7"))), "7");
  EXPECT_EQ(status(), 0u);
}

// fmodd128 truncates the quotient, remainderd128 takes the nearest one: for 8 and 3 these are 2
// and 3, leaving 8 - 6 = 2 and 8 - 9 = -1. On a tie the quotient nearer zero is used, even when it
// is odd: 3 / 2 = 1.5 uses 1 and leaves 1, where the even quotient 2 would leave -1.
TEST(DecfArith, Remainders) {
  struct Row {
    const char* x;
    const char* y;
    const char* fmod;
    const char* remainder;
  } rows[] = {
      {"-7", "3", "-1", "-1"},
      {"7", "3", "1", "1"},
      {"8", "3", "2", "-1"},
      {"3", "2", "1", "1"},     // exactly half keeps the sign of x
      {"-3", "2", "-1", "-1"},
      {"5", "2", "1", "1"},
      {"7.5", "2", "1.5", "-0.5"},
      {"-7.5", "2", "-1.5", "0.5"},
      // A negative divisor uses the same range, +-|y|/2.
      {"8", "-3", "2", "-1"},
      {"-8", "-3", "-2", "1"},
      {"7", "-3", "1", "1"},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    EXPECT_EQ(text_of(fmodd128(D(r.x), D(r.y))), r.fmod) << r.x << " " << r.y;
    EXPECT_EQ(text_of(remainderd128(D(r.x), D(r.y))), r.remainder) << r.x << " " << r.y;
    EXPECT_EQ(status(), 0u);
  }
  CleanContext clean;
  EXPECT_TRUE(decf_isnan(remainderd128(D("1"), D("0"))));
  EXPECT_TRUE(decf_isnan(remainderd128(D("Infinity"), D("2"))));
  // One check serves both calls above: the flags accumulate, so it shows that invalid was raised
  // and that neither call added another flag.
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INVALID));
}

TEST(DecfArith, QuantizeAndScaling) {
  CleanContext clean;
  // The second operand supplies only its exponent, here -1, so 2.17 is rounded to one decimal and
  // the lost digit raises inexact.
  EXPECT_EQ(text_of(quantized128(D("2.17"), D("0.1"))), "2.2");
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INEXACT));

  // The two ends behave differently. At -12356 and 12356 the scaling is still carried out, with
  // underflow or overflow flags; one step further down gives a plain 0 without a flag, one step
  // further up gives NaN with invalid.
  struct Row {
    int32_t n;
    const char* want;
    uint32_t flags;
  } rows[] = {
      {3, "1E+3", 0},
      {-12357, "0", 0},                                   // below the floor: +0, no flag
      {INT32_MIN, "0", 0},
      {-12356, "0E-6176", DECF_UNDERFLOW | DECF_INEXACT},  // decNumber's underflow to zero
      {12356, "Infinity", DECF_OVERFLOW | DECF_INEXACT},
      {12357, "NaN", DECF_INVALID},
      {INT32_MAX, "NaN", DECF_INVALID},
  };
  for (const Row& r : rows) {
    CleanContext c;
    apldecf128 v = scalbnd128(DECF_ONE, r.n);
    EXPECT_EQ(text_of(v), r.want) << r.n;
    EXPECT_EQ(status(), r.flags) << r.n;
    // Past the floor the zero must have exponent 0 and a clear sign bit, unlike the 0E-6176 that a
    // real underflow leaves.
    if (r.n < -12356) {
      EXPECT_EQ(v.longs[0], 0u);
      EXPECT_EQ(v.longs[1], 0x2208000000000000ull);  // coefficient 0, exponent 0
    }
  }
  CleanContext c2;
  // Here the scale is itself a decimal. Below the floor the result is +0 even for -2, so the
  // operand's sign is lost.
  EXPECT_EQ(text_of(scalbnD128(D("-2"), D("-12357"))), "0");
  EXPECT_EQ(text_of(scalbnD128(D("2"), D("2"))), "2E+2");
  // Checked before the last two calls, whose scales are not integers and give NaN.
  EXPECT_EQ(status(), 0u);
  EXPECT_TRUE(decf_isnan(scalbnD128(D("2"), D("1.5"))));
  EXPECT_TRUE(decf_isnan(scalbnD128(D("2"), D("NaN"))));
}

// The result is the power of ten of the leading digit, whatever the sign: 0.00123 is 1.23E-3,
// hence -3. Zero, infinity and NaN return 0, the same number as for 1, so a caller can tell them
// apart only by the flags.
TEST(DecfArith, Ilogb) {
  struct Row {
    const char* x;
    int32_t want;
    uint32_t flags;
  } rows[] = {
      {"0.00123", -3, 0},
      {"123", 2, 0},
      {"1", 0, 0},
      {"-9.9E+100", 100, 0},
      {"0", 0, DECF_DIVISION_BY_ZERO | DECF_INVALID},
      {"Infinity", 0, DECF_INVALID},
      {"NaN", 0, DECF_INVALID},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    EXPECT_EQ(ilogbd128(D(r.x)), r.want) << r.x;
    EXPECT_EQ(status(), r.flags) << r.x;
  }
}

// The count is of significant digits, not decimals: 0.0012345 with 2 keeps 0.0012. 99.5 with 2 is
// rounded at the units place, and the carry to 100 is left with three digits. A zero keeps its
// sign and its exponent.
TEST(DecfArith, RoundToSignificantDigits) {
  struct Row {
    const char* x;
    int dec;
    const char* want;
    uint32_t flags;
  } rows[] = {
      {"123.456", 5, "123.46", DECF_INEXACT},
      {"123.456", 2, "1.2E+2", DECF_INEXACT},
      {"0.0012345", 2, "0.0012", DECF_INEXACT},
      {"125", 2, "1.2E+2", DECF_INEXACT},
      {"99.5", 2, "100", DECF_INEXACT},  // the carry adds a digit
      {"0", 3, "0", 0},        // zero rounds without flags
      {"-0.000", 3, "-0.000", 0},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    EXPECT_EQ(text_of(decf_round(D(r.x), r.dec)), r.want) << r.x << " " << r.dec;
    EXPECT_EQ(status(), r.flags) << r.x << " " << r.dec;
  }
  CleanContext clean;
  // 125 lies exactly between 120 and 130, so it shows the mode: 1.2E+2 in the table above, 1.3E+2
  // under half-up.
  fe_dec_setround(DECF_ROUND_HALF_UP);
  EXPECT_EQ(text_of(decf_round(D("125"), 2)), "1.3E+2");
}

// The canonical form fills the coefficient up to 34 digits by lowering the exponent, so 1.5 gains
// 32 zeros while its value stays equal.
TEST(DecfArith, CanonicalForm) {
  CleanContext clean;
  apldecf128 c = decf_canonise(D("1.5"));
  EXPECT_EQ(text_of(c), "1.500000000000000000000000000000000");
  EXPECT_TRUE(decf_eq(c, D("1.5")));
  EXPECT_EQ(status(), 0u);
  // Zero succeeds without flags.
  EXPECT_TRUE(decf_iszero(decf_canonise(D("0"))));
  EXPECT_EQ(status(), 0u);

  EXPECT_EQ(text_of(decf_canonise_safe(D("-2.25E-10"))), "-2.250000000000000000000000000000000E-10");
  EXPECT_TRUE(decf_iszero(decf_canonise_safe(D("0"))));
  EXPECT_EQ(status(), 0u);
  // Infinities and NaNs come back as they are (and the call ends).
  EXPECT_EQ(text_of(decf_canonise_safe(D("NaN"))), "NaN");
  EXPECT_EQ(text_of(decf_canonise_safe(D("-Infinity"))), "-Infinity");
  // Values at the ends of the exponent range.
  EXPECT_TRUE(decf_eq(decf_canonise_safe(D("9E+6144")), D("9E+6144")));
  // This exponent is already the lowest one, so there is no room to append zeros. Only the value
  // is compared, not the number of digits.
  EXPECT_TRUE(decf_eq(decf_canonise_safe(D("1E-6176")), D("1E-6176")));
}

TEST(DecfSqrt, TwoNewtonStepsGiveThirtyFourDigits) {
  struct Row {
    const char* x;
    const char* correctly_rounded;
  } rows[] = {
      {"2", "1.414213562373095048801688724209698"},
      {"3", "1.732050807568877293527446341505872"},
      {"0.5", "0.7071067811865475244008443621048490"},
      {"1E+101", "3.162277660168379331998893544432719E+50"},
      {"123456789.123456789", "11111.11106611111096943055498174930"},
      {"1E-6000", "1E-3000"},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    apldecf128 got = sqrtd128(D(r.x)), want = D(r.correctly_rounded);
    // Within one unit of the last place of the correctly rounded root.
    apldecf128 diff = fabsd128(decf_sub(got, want));
    // A 34-digit result has its last digit 33 places below the leading one. For the root of 2 the
    // leading power is 0 and the unit 1E-33; for 11111.1... it is 4 and the unit 1E-29.
    apldecf128 ulp = scalbnd128(DECF_ONE, ilogbd128(want) - 33);
    EXPECT_TRUE(decf_lte(diff, ulp)) << r.x << ": " << text_of(got);
  }
  CleanContext clean;
  // Exact roots get no tolerance, but they are compared by value, so the exponent of the result is
  // left open.
  EXPECT_TRUE(decf_eq(sqrtd128(D("1E+100")), D("1E+50")));
  EXPECT_TRUE(decf_eq(sqrtd128(D("4")), D("2")));
}

TEST(DecfSqrt, SpecialArguments) {
  CleanContext clean;
  // Bytes are compared because decf_eq treats all zeros as equal and would miss a lost sign or a
  // changed exponent in -0.00.
  EXPECT_TRUE(same_bytes(sqrtd128(D("0")), D("0")));
  EXPECT_TRUE(same_bytes(sqrtd128(D("-0.00")), D("-0.00")));
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(text_of(sqrtd128(D("Infinity"))), "Infinity");
  EXPECT_EQ(status(), 0u);
  EXPECT_EQ(text_of(sqrtd128(D("NaN"))), "NaN");
  EXPECT_EQ(status(), 0u);
  // Negative arguments are invalid.
  for (const char* neg : {"-4", "-1E-100", "-Infinity"}) {
    // A context inside the loop keeps the invalid flag of one argument from satisfying the check
    // of the next.
    CleanContext c;
    EXPECT_TRUE(decf_isnan(sqrtd128(D(neg)))) << neg;
    EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INVALID)) << neg;
  }
  CleanContext c;
  EXPECT_EQ(text_of(sqrtd128(D("sNaN"))), "NaN");
  EXPECT_EQ(status(), static_cast<uint32_t>(DECF_INVALID));
}

}  // namespace
