// Text to decimal (8-bit and UTF-16 text) and the digit extraction of
// decf_cecvt / decf_acecvt.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/decimal/decf_test_util.h"
#include "tests/strings/comma_locale.h"

using namespace decf_test;

namespace {

// The accepted rows and the rejected ones go through the same three checks: resulting text, exact
// flag word and end pointer. The 35-digit rows are all ties, so the last kept digit decides:
// ...1234.5 stays at the even 4, ...1235.5 goes up to 6.
TEST(Strtod128, WholeTextOrNaN) {
  struct Row {
    const char* text;
    const char* want;
    uint32_t flags;
  } rows[] = {
      {"1.25", "1.25", 0},
      {"-0", "-0", 0},
      {"1E+5", "1E+5", 0},
      {"inf", "Infinity", 0},
      {"NaN", "NaN", 0},
      {" 1", "NaN", DECF_INVALID},
      {"1 ", "NaN", DECF_INVALID},
      {"12a", "NaN", DECF_INVALID},
      {"", "NaN", DECF_INVALID},
      {"1,5", "NaN", DECF_INVALID},
      // 35 significant digits are rounded half even under the default mode.
      {"1234567890123456789012345678901234.5", "1234567890123456789012345678901234", DECF_INEXACT},
      {"1234567890123456789012345678901235.5", "1234567890123456789012345678901236", DECF_INEXACT},
      {"12345678901234567890123456789012345", "1.234567890123456789012345678901234E+34", DECF_INEXACT},
  };
  for (const Row& r : rows) {
    CleanContext clean;
    // An address no row can expect, so the check on end fails if the call leaves it unwritten.
    char* end = reinterpret_cast<char*>(1);
    apldecf128 v = strtod128(r.text, &end);
    EXPECT_EQ(text_of(v), r.want) << r.text;
    EXPECT_EQ(status(), r.flags) << r.text;
    // The end pointer comes back at the start of the text even for an accepted number, so callers
    // cannot use it to measure how much was read.
    EXPECT_EQ(end, r.text) << r.text;
  }
}

// Each expected value differs from the half-even answer: .9 would round up to ...1236 and .1 would
// leave ...1235, so a conversion that ignored the thread's mode fails both checks.
TEST(Strtod128, ExcessDigitsFollowTheMode) {
  CleanContext clean;
  fe_dec_setround(DECF_ROUND_DOWN);
  EXPECT_EQ(text_of(strtod128("1234567890123456789012345678901235.9", nullptr)),
            "1234567890123456789012345678901235");
  fe_dec_setround(DECF_ROUND_CEILING);
  EXPECT_EQ(text_of(strtod128("1234567890123456789012345678901235.1", nullptr)),
            "1234567890123456789012345678901236");
}

TEST(Strtod128, IndependentOfTheProcessLocale) {
  CleanContext clean;
  CommaLocale comma;  // builds a decimal-comma locale when none is installed
  // Stops here without such a locale, since the checks below would then pass without showing
  // anything about the comma.
  ASSERT_TRUE(comma.active()) << "no locale with a decimal comma could be made";
  EXPECT_EQ(text_of(strtod128("2.5", nullptr)), "2.5");
  EXPECT_EQ(decf_to_double(D("2.5")), 2.5);
}

TEST(Wcstod128, SixteenBitText) {
  struct Row {
    std::u16string text;
    const char* want;
  } rows[] = {
      {u"3.75", "3.75"},
      {u"-1E-3", "-0.001"},
      {u"1\u01002", "NaN"},     // a unit above 255 is never part of a number
      {u"1\u0131", "NaN"},      // also not when its low byte would be a digit
      {u"\u00ff", "NaN"},
      {u"", "NaN"},
  };
  // Cutting U+0131 to its low byte 0x31 would turn the fourth row into the valid text "11", so NaN
  // shows that the full unit is examined.
  for (const Row& r : rows) {
    CleanContext clean;
    char16_t* end = nullptr;
    EXPECT_EQ(text_of(wcstod128(r.text.c_str(), &end)), r.want);
    EXPECT_EQ(end, r.text.c_str());
  }
  // A long text goes through a heap copy.
  std::u16string longtext = u"0." + std::u16string(300, u'0') + u"7";
  CleanContext clean;
  // The 7 stands at the 301st decimal place. The zeros before it are not significant digits, so
  // the result is exact and no flag may be raised.
  EXPECT_EQ(text_of(wcstod128(longtext.c_str(), nullptr)), "7E-301");
  EXPECT_EQ(status(), 0u);
}

TEST(Gstrtod128, StoresIntoOut) {
  CleanContext clean;
  apldecf128 out{};
  const char16_t* text = u"42.0";
  char16_t* end = nullptr;
  EXPECT_EQ(gstrtod128(&out, text, &end), &out);
  // The trailing zero survives: the value is kept as 420 with exponent -1, not reduced to 42.
  EXPECT_EQ(text_of(out), "42.0");
  EXPECT_EQ(end, text);
}

// The value reads as 0.digits × 10^decpt: "12346" with 3 is 123.46. A zero has decpt 1 whatever
// its exponent, and sign is 1 for negative zero too.
struct CecvtRow {
  const char* text;
  int pp;
  const char* digits;
  int decpt;
  int sign;
};

// A carry out of the top digit moves the point: 0.00099996 at four digits turns 9999|6 into
// "1000", and decpt goes from -3 to -2.
TEST(DecfCecvt, DigitsPointAndSign) {
  const CecvtRow rows[] = {
      {"123.456", 5, "12346", 3, 0},
      {"-0.00099996", 4, "1000", -2, 1},
      {"0", 3, "000", 1, 0},
      {"1.5E+3", 3, "150", 4, 0},
      {"9.99", 2, "10", 2, 0},
      {"123.456", 3, "123", 3, 0},
      {"12345", 3, "123", 5, 0},
      {"0.05", 1, "5", -1, 0},
      {"-0", 2, "00", 1, 1},
      {"0E-5", 2, "00", 1, 0},
      {"1.25", 2, "13", 1, 0},   // half up on the digit string ...
      {"1.35", 2, "14", 1, 0},
      {"7E-10", 3, "700", -9, 0},
      {"9.999999999999999999999999999999999E+6144", 34, "9999999999999999999999999999999999", 6145, 0},
      {"9.999999999999999999999999999999999E+6144", 5, "10000", 6146, 0},
      {"1", 35, "10000000000000000000000000000000000", 1, 0},
  };
  for (const CecvtRow& r : rows) {
    CleanContext clean;
    // No row expects -77, so an output left unwritten shows up as a failure.
    int32_t decpt = -77, sign = -77;
    const char* digits = decf_cecvt(D(r.text), r.pp, &decpt, &sign);
    EXPECT_STREQ(digits, r.digits) << r.text << " " << r.pp;
    EXPECT_EQ(decpt, r.decpt) << r.text << " " << r.pp;
    EXPECT_EQ(sign, r.sign) << r.text;
    // Dropping digits raises no inexact flag, and rounding the largest value up to 10^6145 raises
    // no overflow.
    EXPECT_EQ(status(), 0u);
  }
}

TEST(DecfCecvt, HalfUpWhateverTheMode) {
  CleanContext clean;
  fe_dec_setround(DECF_ROUND_DOWN);
  int32_t decpt, sign;
  // Both rounding down and half even would give 2 here; only half up gives 3.
  EXPECT_STREQ(decf_cecvt(D("2.5"), 1, &decpt, &sign), "3");
}

TEST(DecfCecvt, SpecialValuesAndOutOfRangeCounts) {
  CleanContext clean;
  int32_t decpt = 5, sign = 5;
  EXPECT_STREQ(decf_cecvt(D("Infinity"), 5, &decpt, &sign), "");
  EXPECT_EQ(decpt, 0);
  EXPECT_STREQ(decf_cecvt(D("-NaN"), 5, &decpt, &sign), "");
  EXPECT_EQ(sign, 1);
  EXPECT_STREQ(decf_cecvt(D("42"), 0, &decpt, &sign), "4");     // at least one digit
  EXPECT_EQ(std::string(decf_cecvt(D("42"), 99, &decpt, &sign)).size(), 35u);  // at most 35
}

TEST(DecfAcecvt, FourByteCopyOfTheDigits) {
  CleanContext clean;
  int32_t decpt, sign;
  const uint32_t* wide = decf_acecvt(D("-0.00099996"), 4, &decpt, &sign);
  const uint32_t want[] = {'1', '0', '0', '0', 0};
  // The fifth element is the terminating zero, so the loop checks the length as well as the
  // digits.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wide[i], want[i]) << i;
  EXPECT_EQ(decpt, -2);
  EXPECT_EQ(sign, 1);
  // 34 digits at most.
  wide = decf_acecvt(D("1"), 35, &decpt, &sign);
  // Index 33 holds the last digit and index 34 the terminator, one digit fewer than decf_cecvt
  // returns for the same request.
  EXPECT_EQ(wide[33], static_cast<uint32_t>('0'));
  EXPECT_EQ(wide[34], 0u);
}

}  // namespace
