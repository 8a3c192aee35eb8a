// Domain errors, special values, flags and the mended faults of the
// elementary functions, as tables of cases; method choices and band edges are
// covered bit for bit by the reference-model runner.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "ap/ap_error.h"
#include "decimal/decf_math.h"
#include "tests/decimal_math/math_support.h"

namespace {

using namespace dmath_test;
using Unary = apldecf128 (*)(apldecf128);
using Binary = apldecf128 (*)(apldecf128, apldecf128);

constexpr uint32_t kInexact = DECF_INEXACT, kDivZero = DECF_DIVISION_BY_ZERO, kUnderflow = DECF_UNDERFLOW,
                   kOverflow = DECF_OVERFLOW, kInvalid = DECF_INVALID;

// Compares bits because a NaN is unequal to everything, itself included. The exact pattern also
// rules out a quiet NaN, a set sign and a payload.
bool is_domain_nan(apldecf128 x) { return x.longs[1] == 0x7e00000000000000ULL && x.longs[0] == 0; }

TEST(MathErrors, DomainErrorsSetErrnoAndReturnTheSignallingNaN) {
  struct Case {
    const char* name;
    Unary f;
    const char* arg;
  };
  // The arguments beside the domain's edge are the closest 34-digit neighbours of one, 1 + 10^-33
  // and 1 - 10^-34, so a range check with any tolerance would let them through. A NaN counts as a
  // domain error for ln and atanh, whereas exp and atan hand back a quiet NaN.
  const Case cases[] = {
      {"ln 0", dec128_ln, "0"},
      {"ln -0", dec128_ln, "-0"},
      {"ln -1", dec128_ln, "-1"},
      {"ln NaN", dec128_ln, "NaN"},
      {"ln -Inf", dec128_ln, "-Infinity"},
      {"asin above 1", dec128_asin, "1.000000000000000000000000000000001"},
      {"asin below -1", dec128_asin, "-1.000000000000000000000000000000001"},
      {"asin_series 2", dec128_asin_series, "2"},
      {"acos 2", dec128_acos, "2"},
      {"acos -Inf", dec128_acos, "-Infinity"},
      {"atanh 1", dec128_atanh, "1"},
      {"atanh -1", dec128_atanh, "-1"},
      {"atanh 5", dec128_atanh, "5"},
      {"atanh NaN", dec128_atanh, "NaN"},
      {"acosh 0.5", dec128_acosh, "0.5"},
      {"acosh 0.9999999999999999999999999999999999", dec128_acosh, "0.9999999999999999999999999999999999"},
      {"acosh -Inf", dec128_acosh, "-Infinity"},
  };
  for (const Case& c : cases) {
    ModeScope scope(DECF_ROUND_HALF_EVEN);
    const apldecf128 r = c.f(dec(c.arg));
    EXPECT_TRUE(is_domain_nan(r)) << c.name << ": " << text(r);
    EXPECT_EQ(errno, 34) << c.name;
    // The error is reported through errno and the result only. Even a NaN argument must leave the
    // decimal status flags untouched.
    EXPECT_EQ(status(), 0u) << c.name;
  }
  EXPECT_EQ(DEC128_DOMAIN_NAN.longs[1], 0x7e00000000000000ULL);
  EXPECT_EQ(text(DEC128_DOMAIN_NAN), "sNaN");
}

TEST(MathErrors, TrigonometryOfNonFiniteArgumentsLeavesErrnoAlone) {
  const Unary functions[] = {dec128_sin, dec128_cos, dec128_tan};
  for (Unary f : functions) {
    for (const char* arg : {"Infinity", "-Infinity", "NaN", "-sNaN"}) {
      ModeScope scope(DECF_ROUND_HALF_EVEN);
      // A marker that is neither 0 nor the 34 of a domain error, so both clearing errno and
      // setting it would show.
      errno = 77;
      const apldecf128 r = f(dec(arg));
      // The argument's NaN is replaced, not passed on: -sNaN comes back without its sign, and the
      // signalling input raises no invalid flag.
      EXPECT_TRUE(is_domain_nan(r)) << arg << ": " << text(r);
      EXPECT_EQ(errno, 77) << arg;
      EXPECT_EQ(status(), 0u) << arg;
    }
  }
}

// A finite argument that is too large is reported the other way round from a domain error: a quiet
// NaN and the invalid flag, with errno left at 0. From 1E33 on, neighbouring 34-digit numbers lie
// at least 1 apart, a large part of a period.
TEST(MathErrors, TrigonometryBeyondTheReductionIsAQuietNaNWithInvalid) {
  const Unary functions[] = {dec128_sin, dec128_cos, dec128_tan};
  for (Unary f : functions) {
    for (const char* arg : {"1E33", "-1E33", "9.999999999999999999999999999999999E+40", "1E6144"}) {
      ModeScope scope(DECF_ROUND_HALF_EVEN);
      const apldecf128 r = f(dec(arg));
      EXPECT_EQ(text(r), "NaN") << arg;
      EXPECT_EQ(status(), kInvalid) << arg;
      EXPECT_EQ(errno, 0) << arg;
    }
    // Just below the limit the reduction still runs and the result is finite.
    ModeScope scope(DECF_ROUND_HALF_EVEN);
    // This is 10^33 - 0.1, the 34-digit number directly below 1E33, so a limit set even one step
    // too low fails here. The check asks for a finite result and says nothing about its accuracy.
    const apldecf128 r = f(dec("9.999999999999999999999999999999999E+32"));
    EXPECT_TRUE(decf_isfinite(r)) << text(r);
  }
}

// Carries the code from the hook back to the test, which compares it after the call.
int g_hook_code = 0;
void record_hook(int code) { g_hook_code = code; }

TEST(MathErrors, Atan2OfTwoZerosRaisesError11) {
  // The handler, the hook and the return point are all set up before the first call, since the
  // error leaves dec128_atan2 as a thrown ApSignal after the hook has been given the code.
  ap_install_error_handler();
  set_error_hook(record_hook);
  ap_set_return_point();
  for (const char* y : {"0", "-0"}) {
    for (const char* x : {"0", "-0", "0E-20"}) {
      // Reset for each pair; otherwise the 11 left by the previous pair would satisfy the check
      // even if the hook was not called.
      g_hook_code = 0;
      bool raised = false;
      try {
        (void)dec128_atan2(dec(y), dec(x));
      } catch (const ApSignal& s) {
        raised = true;
        EXPECT_EQ(s.code, 11);
      }
      // Without this flag a call that returned normally would skip the catch block and its check,
      // and the missing error would go unnoticed.
      EXPECT_TRUE(raised) << y << ", " << x;
      EXPECT_EQ(g_hook_code, 11);
    }
  }
  // The hook is process-wide state as far as later tests are concerned, so it is taken out again.
  // The checks above are EXPECTs, which do not leave the function early, so a failed one still
  // gets here.
  set_error_hook(nullptr);
}

// One call with its rounding mode, expected text and expected flags. The modes are plain numbers:
// 0 rounds toward plus infinity, 3 half to even, 5 toward zero and 6 toward minus infinity. The
// result is compared as text, so the exponent and trailing zeros of a zero or an exact value count
// too.
struct Special {
  const char* name;
  std::function<apldecf128()> call;
  int mode;
  const char* result;
  uint32_t flags;
};

void check(const Special& c) {
  ModeScope scope(c.mode);
  // The call is stored, not its result, so that both the parsing of the arguments and the function
  // run under the case's mode. The flags are compared as a whole, so an extra flag fails just as a
  // missing one does.
  const apldecf128 r = c.call();
  EXPECT_EQ(text(r), c.result) << c.name;
  EXPECT_EQ(status(), c.flags) << c.name;
}

// The lambda keeps the bare pointer to the text. That suits the string literals in the tables,
// which live as long as the program; a temporary string's c_str() would dangle by the time of the
// call.
std::function<apldecf128()> call1(Unary f, const char* a) {
  return [f, a] { return f(dec(a)); };
}
std::function<apldecf128()> call2(Binary f, const char* a, const char* b) {
  return [f, a, b] { return f(dec(a), dec(b)); };
}

TEST(MathFaults, HyperbolicOverflowGivesInfinities) {
  const char* max = "9.999999999999999999999999999999999E+6144";
  // e^x leaves the format's range at about x = 14149, so every finite argument here overflows,
  // whichever way exp gets there. The flags must be overflow and inexact alone: the division by
  // zero that exp reports for 15000.5 may not leak out of sinh or cosh. Infinite arguments raise
  // nothing, although exp of Infinity does.
  const Special cases[] = {
      // exp's k passes the scaling limit above about 28451.9.
      {"sinh 30000", call1(dec128_sinh, "30000"), 3, "Infinity", kOverflow | kInexact},
      {"sinh -30000", call1(dec128_sinh, "-30000"), 3, "-Infinity", kOverflow | kInexact},
      {"cosh 30000", call1(dec128_cosh, "30000"), 3, "Infinity", kOverflow | kInexact},
      {"cosh -1E100", call1(dec128_cosh, "-1E100"), 3, "Infinity", kOverflow | kInexact},
      {"sinh 1E6144", call1(dec128_sinh, "1E6144"), 3, "Infinity", kOverflow | kInexact},
      // Below the limit the scaling itself overflows, with the same flags.
      {"sinh 28000", call1(dec128_sinh, "28000"), 3, "Infinity", kOverflow | kInexact},
      {"cosh 28451", call1(dec128_cosh, "28451"), 3, "Infinity", kOverflow | kInexact},
      // A mode rounding toward zero overflows to the largest finite value.
      {"sinh 30000 down", call1(dec128_sinh, "30000"), 5, max, kOverflow | kInexact},
      {"sinh 30000 floor", call1(dec128_sinh, "30000"), 6, max, kOverflow | kInexact},
      // The magnitude is computed and then negated: rounding toward plus
      // infinity takes it to the infinity.
      {"sinh -30000 ceiling", call1(dec128_sinh, "-30000"), 0, "-Infinity", kOverflow | kInexact},
      // Infinite arguments give the infinity itself, exactly.
      {"sinh Inf", call1(dec128_sinh, "Infinity"), 3, "Infinity", 0},
      {"sinh -Inf", call1(dec128_sinh, "-Infinity"), 3, "-Infinity", 0},
      {"cosh Inf", call1(dec128_cosh, "Infinity"), 3, "Infinity", 0},
      {"cosh -Inf", call1(dec128_cosh, "-Infinity"), 3, "Infinity", 0},
      {"tanh Inf", call1(dec128_tanh, "Infinity"), 3, "1", 0},
      {"tanh -Inf", call1(dec128_tanh, "-Infinity"), 3, "-1", 0},
  };
  for (const Special& c : cases) check(c);
}

TEST(MathFaults, NaNArgumentsGiveNaN) {
  // A NaN has to be noticed before the shortcuts for zero: atan2 with x = 0 would otherwise answer
  // half of pi, and power with base 0 would answer 0. A signalling NaN also raises invalid. Two
  // results ignore a quiet NaN: a power with exponent 0 is 1, and hypot with an infinite side is
  // Infinity.
  const Special cases[] = {
      {"atan2 NaN, 0", call2(dec128_atan2, "NaN", "0"), 3, "NaN", 0},
      {"atan2 NaN, -0", call2(dec128_atan2, "NaN", "-0"), 3, "NaN", 0},
      {"atan2 sNaN, 0", call2(dec128_atan2, "sNaN", "0"), 3, "NaN", kInvalid},
      {"atan2 1, NaN", call2(dec128_atan2, "1", "NaN"), 3, "NaN", 0},
      {"power 0, NaN", call2(dec128_power, "0", "NaN"), 3, "NaN", 0},
      {"power 0, sNaN", call2(dec128_power, "0", "sNaN"), 3, "NaN", kInvalid},
      {"power NaN, 0 stays 1", call2(dec128_power, "NaN", "0"), 3, "1", 0},
      {"hypot NaN, 0", call2(dec128_hypot, "NaN", "0"), 3, "NaN", 0},
      {"hypot 0, NaN", call2(dec128_hypot, "0", "NaN"), 3, "NaN", 0},
      {"hypot 5, sNaN", call2(dec128_hypot, "5", "sNaN"), 3, "NaN", kInvalid},
      {"hypot Inf, Inf", call2(dec128_hypot, "Infinity", "Infinity"), 3, "Infinity", 0},
      {"hypot -Inf, NaN", call2(dec128_hypot, "-Infinity", "NaN"), 3, "Infinity", 0},
      {"hypot 3, Inf", call2(dec128_hypot, "3", "Infinity"), 3, "Infinity", 0},
      {"hypot -3, -4 (magnitudes)", call2(dec128_hypot, "-3", "-4"), 3, "5.0000", 0},
  };
  for (const Special& c : cases) check(c);
}

TEST(MathSpecials, ExponentialRangesAndFlags) {
  // The exponential has a cut at 15000 on both sides. At 15000 it still computes and overflows in
  // the scaling; above, it returns Infinity with division by zero. At -15000 it returns a plain 0
  // without flags, while -14999 is still computed: e^-14999 is near 10^-6514, below the smallest
  // unit 10^-6176, so it becomes 0E-6176 with underflow. Results taken from constants, such as
  // half of pi, raise no inexact flag.
  const Special cases[] = {
      {"exp 0 by the series", call1(dec128_exp, "0"), 3, "1", 0},
      {"exp NaN", call1(dec128_exp, "NaN"), 3, "NaN", 0},
      {"exp 15000.5: division by zero only", call1(dec128_exp, "15000.5"), 3, "Infinity", kDivZero},
      {"exp +Inf", call1(dec128_exp, "Infinity"), 3, "Infinity", kDivZero},
      {"exp 15000 overflows in the scaling", call1(dec128_exp, "15000"), 3, "Infinity", kOverflow | kInexact},
      {"exp -15000", call1(dec128_exp, "-15000"), 3, "0", 0},
      {"exp -Inf", call1(dec128_exp, "-Infinity"), 3, "0", 0},
      {"exp -14999 underflows to zero", call1(dec128_exp, "-14999"), 3, "0E-6176", kUnderflow | kInexact},
      {"ln 1", call1(dec128_ln, "1"), 3, "0", 0},
      {"ln +Inf", call1(dec128_ln, "Infinity"), 3, "Infinity", 0},
      {"power 0, -1", call2(dec128_power, "0", "-1"), 3, "0", 0},
      {"power 2, 10", call2(dec128_power, "2", "10"), 3, "1024.000000000000000000000000000000", kInexact},
      {"atan2 1, 0", call2(dec128_atan2, "1", "0"), 3, "1.570796326794896619231321691639751", 0},
      {"atan2 -1, 0", call2(dec128_atan2, "-1", "0"), 3, "-1.570796326794896619231321691639751", 0},
      {"atan2 0, -1", call2(dec128_atan2, "0", "-1"), 3, "3.141592653589793238462643383279503", 0},
      {"hypot 0, 0", call2(dec128_hypot, "0", "0"), 3, "0", 0},
      {"atan Inf", call1(dec128_atan, "Infinity"), 3, "1.570796326794896619231321691639751", 0},
      {"atan -Inf", call1(dec128_atan, "-Infinity"), 3, "-1.570796326794896619231321691639751", 0},
      {"atan NaN", call1(dec128_atan, "NaN"), 3, "NaN", 0},
      {"asinh 1E-21 is the argument", call1(dec128_asinh, "1E-21"), 3, "1E-21", 0},
      {"tanh 101", call1(dec128_tanh, "101"), 3, "1", 0},
      {"tanh -101", call1(dec128_tanh, "-101"), 3, "-1", 0},
      {"sin 0", call1(dec128_sin, "0"), 3, "0E-99", 0},
      {"cos 0", call1(dec128_cos, "0"), 3, "1.000000000000000000000000000000000", 0},
  };
  for (const Special& c : cases) check(c);
  {
    ModeScope scope(3);
    // e^-14200 is about 1.04 x 10^-6167. With the smallest unit at 10^-6176 only some ten digits
    // are left, whereas a full result would need 35 characters for digits and point plus six for
    // the exponent.
    const apldecf128 r = dec128_exp(dec("-14200"));  // subnormal
    EXPECT_EQ(status(), kUnderflow | kInexact);
    EXPECT_TRUE(decf_isfinite(r) && !decf_iszero(r));
    EXPECT_LT(text(r).size(), 36u) << text(r);  // fewer than 34 digits left
  }
  {
    ModeScope scope(3);
    errno = 0;
    // A negative base is refused even with the whole exponent 1. The outcome combines the errno
    // that ln sets for a negative argument with the quiet NaN and invalid flag that arithmetic
    // makes of a signalling NaN.
    const apldecf128 r = dec128_power(dec("-8"), dec("1"));
    EXPECT_EQ(text(r), "NaN");
    EXPECT_EQ(errno, 34);
    EXPECT_EQ(status(), kInvalid);
  }
}

// Distance in units of the last place of a 34-digit reference.
double ulps(apldecf128 got, const char* reference) {
  const apldecf128 ref = dec(reference);
  // The exponent of the leading digit less 33 is the place of the 34th digit: for 9.97... the unit
  // is 1E-33, for 0.100... it is 1E-34, for 3.65...E+43 it is 1E+10. The reference must not be
  // zero, which has no leading digit. If got is a NaN the distance is one too, and the callers'
  // EXPECT_LE then fails.
  const apldecf128 unit = scalbnd128(DECF_ONE, ilogbd128(ref) - 33);
  return std::fabs(decf_to_double(decf_div(decf_sub(got, ref), unit)));
}

TEST(MathModes, EveryModeStaysCloseAndEverySeriesSettles) {
  // Under the directed modes the exponential's k can be one off (2.3 and
  // -2.3 need the half-even retry), and the one-signed series only settle by
  // the half-even probe. Every call returns, and stays within the units that
  // one directed rounding per operation accumulates over the longest series
  // (about a hundred terms of the arcsine); half even stays within a few.
  struct Case {
    const char* name;
    Unary f;
    const char* arg;
    const char* truth;  // correctly rounded
  };
  // 2.3 / ln 10 is 0.9989. Rounded to nearest, k is 1 and leaves a remainder of -0.0026; rounded
  // down, k is 0 and leaves all of 2.3, more than the CORDIC steps can reach. The small arguments
  // take the series, whose sums are the ones that might not settle under a directed mode.
  const Case cases[] = {
      {"exp 2.3", dec128_exp, "2.3", "9.974182454814720739957615156908858"},
      {"exp -2.3", dec128_exp, "-2.3", "0.1002588437228037337299406937979872"},
      {"exp 1.2", dec128_exp, "1.2", "3.320116922736547489530767429601644"},
      {"exp 0.0005 (series)", dec128_exp, "0.0005", "1.000500125020835937760438369605752"},
      {"exp -0.0005 (series)", dec128_exp, "-0.0005", "0.9995001249791692705729383665055532"},
      {"ln 1.005 (series)", dec128_ln, "1.005", "0.004987541511039073612102202459343472"},
      {"ln 0.995 (series)", dec128_ln, "0.995", "-0.005012541823544282043093738958367781"},
      {"sinh 0.005 (series)", dec128_sinh, "0.005", "0.005000020833359375015500997445782198"},
      {"sinh -0.005 (series)", dec128_sinh, "-0.005", "-0.005000020833359375015500997445782198"},
      {"asin 0.7 (series)", dec128_asin, "0.7", "0.7753974966107530637403533527149871"},
      {"asin -0.7 (series)", dec128_asin, "-0.7", "-0.7753974966107530637403533527149871"},
      {"atanh -0.005 (ln(1+y) series)", dec128_atanh, "-0.005", "-0.005000041667291677827597970708855627"},
      {"asinh 0.005 (ln(1+y) series)", dec128_asinh, "0.005", "0.004999979166901038179002791023826038"},
  };
  for (int mode : {0, 2, 3, 5, 6}) {
    for (const Case& c : cases) {
      ModeScope scope(mode);
      // The distance is worked out under the directed mode as well. That does little harm, because
      // subtracting two nearly equal 34-digit numbers is exact.
      EXPECT_LE(ulps(c.f(dec(c.arg)), c.truth), mode == 3 ? 4.0 : 64.0) << c.name << " mode " << mode;
    }
  }
}

TEST(MathValues, KnownValuesWithinTheLastDigits) {
  struct Case {
    const char* name;
    Unary f;
    const char* arg;
    const char* truth;  // correctly rounded to 34 digits
  };
  // The labels name the method an argument is meant to reach. 1 + 10^-33 and 1.01 + 10^-33 are the
  // next 34-digit numbers after 1 and 1.01, so they fall just past a border between methods. The
  // multiples of pi are rounded to 34 digits; near a peak of sine or cosine that error enters
  // squared and vanishes.
  const Case cases[] = {
      {"sin pi/2 (cosine series of 0)", dec128_sin, "1.570796326794896619231321691639751", "1"},
      {"cos pi", dec128_cos, "3.141592653589793238462643383279503", "-1"},
      {"cos 7", dec128_cos, "7", "0.7539022543433046381411975217191820"},
      {"tan pi/4", dec128_tan, "0.7853981633974483096156608458198757", "1"},
      {"asin 1 (square-root branch)", dec128_asin, "1", "1.570796326794896619231321691639751"},
      {"asin -1", dec128_asin, "-1", "-1.570796326794896619231321691639751"},
      {"asin 0.5", dec128_asin, "0.5", "0.5235987755982988730771072305465838"},
      {"atan 1 (two halvings)", dec128_atan, "1", "0.7853981633974483096156608458198757"},
      {"atan -2", dec128_atan, "-2", "-1.107148717794090503017065460178537"},
      {"atanh 0.5", dec128_atanh, "0.5", "0.5493061443340548456976226184612629"},
      {"atanh -0.93 (mantissa 7 scaled)", dec128_atanh, "-0.93", "-1.658390019924786123374789154969940"},
      {"asinh -1", dec128_asinh, "-1", "-0.8813735870195430252326093249797923"},
      {"asinh 1E+20", dec128_asinh, "1E+20", "46.74484904044085898977706121514546"},
      {"acosh 2", dec128_acosh, "2", "1.316957896924816708625046347307968"},
      {"sinh 101", dec128_sinh, "101", "3.653529989684033636323841317030757E+43"},
      {"sinh 0.02 (CORDIC)", dec128_sinh, "0.02", "0.02000133336000025396966490812892128"},
      {"sinh 1+1E-33 (exponential)", dec128_sinh, "1.000000000000000000000000000000001",
       "1.175201193643801456882381850595602"},
      {"tanh 0.5 (CORDIC quotient)", dec128_tanh, "0.5", "0.4621171572600097585023184836436725"},
      {"tanh 0.001 (series)", dec128_tanh, "0.001", "0.0009999996666667999999460317679012257"},
      {"cosh -3", dec128_cosh, "-3", "10.06766199577776584195393603511589"},
      {"ln 10", dec128_ln, "10", "2.302585092994045684017991454684364"},
      {"ln 0.5", dec128_ln, "0.5", "-0.6931471805599453094172321214581766"},
      {"ln 0.05", dec128_ln, "0.05", "-2.995732273553990993435223576142541"},
      {"ln 1.01+1E-33 (CORDIC)", dec128_ln, "1.010000000000000000000000000000001",
       "0.009950330853168082848215357544261732"},
      {"exp 1", dec128_exp, "1", "2.718281828459045235360287471352662"},
      {"exp 0.0011 (CORDIC)", dec128_exp, "0.0011", "1.001100605221894350923377554758945"},
  };
  for (const Case& c : cases) {
    ModeScope scope(DECF_ROUND_HALF_EVEN);
    const apldecf128 r = c.f(dec(c.arg));
    // Measured as a distance, not as text, because the last digits may differ and a result of one
    // may carry trailing zeros that the reference lacks.
    EXPECT_LE(ulps(r, c.truth), 8.0) << c.name << ": " << text(r);
  }
  // Symmetries that the sequences keep exactly.
  ModeScope scope(DECF_ROUND_HALF_EVEN);
  const std::pair<Unary, const char*> odd[] = {{dec128_sin, "1"}, {dec128_sinh, "101"}, {dec128_atan, "2"},
                                               {dec128_tanh, "0.5"}, {dec128_asinh, "3"}, {dec128_atanh, "0.3"}};
  // Equal text means equal to the last digit, which is far stricter than the 8 units above. It
  // depends on half-even treating both signs alike; a mode directed toward one infinity would
  // round f(-a) and -f(a) differently.
  for (const auto& [f, a] : odd) {
    EXPECT_EQ(text(f(dec(std::string("-") + a))), text(decf_negate(f(dec(a))))) << a;
  }
  EXPECT_EQ(text(dec128_cosh(dec("-3"))), text(dec128_cosh(dec("3"))));
  // The exponent of a zero tells how it arose: 0E-33 is what is left when two equal values with 33
  // decimals are subtracted. These texts therefore change if the order of operations does, even
  // though the value stays zero.
  EXPECT_EQ(text(dec128_acos(dec("1"))), "0E-33");
  EXPECT_EQ(text(dec128_atanh(dec("0"))), "0.0");
  EXPECT_EQ(text(dec128_acosh(dec("1"))), "0");
}

TEST(MathValues, ArcsineHelpers) {
  ModeScope scope(DECF_ROUND_HALF_EVEN);
  // term x (2n - 1)^2 / ((2n + 1) x 2n)
  EXPECT_EQ(text(dec128_asin_step(2, dec("6"))), "2.7");
  // The step turns one term of the arcsine series into the next. At x = 1 the first term 1 becomes
  // 1 x 1 / (3 x 2) = 1/6. With n = 2 the factor is 9 / (5 x 4), so 6 becomes 2.7.
  EXPECT_EQ(text(dec128_asin_step(1, dec("1"))), "0.1666666666666666666666666666666667");
  // The series at |x| = 1 settles only after about 10^22 terms; the pass limit
  // returns a partial sum below pi/2.
  const apldecf128 r = dec128_asin_series(dec("1"));
  // After N terms the sum at 1 is short of half of pi by about 1 / sqrt(pi x N). Passing 1.56
  // leaves a gap under 0.0108, so some 2700 terms must have been added; a much lower pass limit
  // would fail here.
  EXPECT_TRUE(decf_gt(r, dec("1.56")) && decf_lt(r, dec("1.5707963267948966"))) << text(r);
}

}  // namespace
