// Number conversions: 32-bit limits with errno, end pointers, bases, and the
// C locale for doubles.
#include "strings/gnumber.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "tests/strings/comma_locale.h"

namespace {

// Checks parsing of char16_t text into integers and doubles, and formatting of integers into a
// caller's buffer. The signed parser runs through a table whose rows give the input with the
// expected value, errno and consumed length; the other routines have direct expectations. errno is
// shared by the parsing calls and a successful parse leaves it alone, so it is zeroed before a
// check that expects 0.
struct LongCase {
  const char16_t* text;
  int base;
  int32_t value;
  int err;        // errno afterwards (0: untouched)
  size_t used;    // units consumed (end pointer - text)
};

TEST(Gstrtol, ClampsTo32BitsWithErrno) {
  const LongCase cases[] = {
      {u"0", 10, 0, 0, 1},
      {u"  -17xyz", 10, -17, 0, 5},
      {u"+2147483647", 10, INT32_MAX, 0, 11},
      {u"2147483648", 10, INT32_MAX, ERANGE, 10},
      {u"-2147483648", 10, INT32_MIN, 0, 11},
      {u"-2147483649", 10, INT32_MIN, ERANGE, 11},
      {u"99999999999999999999999", 10, INT32_MAX, ERANGE, 23},
      // no digits: 0, end at the start of the text
      {u"", 10, 0, 0, 0},
      {u"  -", 10, 0, 0, 0},
      {u"abc", 10, 0, 0, 0},
      // bases and prefixes
      {u"0x1F", 0, 31, 0, 4},
      {u"0x1F", 16, 31, 0, 4},
      {u"0X", 16, 0, 0, 1},     // a bare prefix reads the 0 only
      {u"017", 0, 15, 0, 3},
      {u"zz", 36, 1295, 0, 2},
      {u"102", 2, 2, 0, 2},
      {u"12", 1, 0, EINVAL, 0},  // no such base
      {u"\u0661", 10, 0, 0, 0},  // only ASCII digits
  };
  for (const auto& c : cases) {
    // Without this reset, the ERANGE of the "2147483648" row would still be set when the next row
    // expects 0.
    errno = 0;
    const char16_t* end = nullptr;
    EXPECT_EQ(gstrtol(c.text, &end, c.base), c.value) << std::string(c.text, c.text + 3);
    EXPECT_EQ(errno, c.err) << std::string(c.text, c.text + 3);
    // With no digits, skipped blanks and signs don't count: "  -" gives 0, not 3.
    EXPECT_EQ(size_t(end - c.text), c.used) << std::string(c.text, c.text + 3);
  }
}

TEST(Gstrtoul, UnsignedLimitsAndNegation) {
  errno = 0;
  EXPECT_EQ(gstrtoul(u"4294967295", nullptr, 10), 4294967295u);
  EXPECT_EQ(errno, 0);
  // One past the limit clamps to the same value as the line above, so only errno tells them apart.
  EXPECT_EQ(gstrtoul(u"4294967296", nullptr, 10), 4294967295u);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(gstrtoul(u"-1", nullptr, 10), 4294967295u);  // negated as unsigned
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(gstrtoul(u"ffffffff", nullptr, 16), 0xFFFFFFFFu);
}

TEST(Gstrtoumax, GoesThroughThe32BitRoutine) {
  errno = 0;
  // 4294967296 would fit in 64 bits; the clamp shows that the limit is 32 bits.
  EXPECT_EQ(gstrtoumax(u"4294967296", nullptr, 10), 4294967295u);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  char16_t text[] = u"123 ";
  char16_t* end = nullptr;
  EXPECT_EQ(gstrtoumax(text, &end, 10), 123u);
  EXPECT_EQ(end, text + 3);
  EXPECT_EQ(errno, 0);
}

TEST(Gatoi, StopsAtTheFirstNonDigit) {
  EXPECT_EQ(gatoi(u"12abc"), 12);
  EXPECT_EQ(gatoi(u" -7"), -7);
  EXPECT_EQ(gatoi(u"x"), 0);
  EXPECT_EQ(gatoi(u"0x10"), 0);  // base 10: the x ends the number
  errno = 0;
  EXPECT_EQ(gatol(u"3000000000"), INT32_MAX);
  EXPECT_EQ(errno, ERANGE);
}

TEST(Gitoa, SignOnlyInRadixTen) {
  // The longest result is 32 binary digits plus the terminator, 33 units.
  char16_t buf[40];
  EXPECT_EQ(std::u16string(gitoa(-42, buf, 10)), u"-42");
  EXPECT_EQ(std::u16string(gitoa(INT32_MIN, buf, 10)), u"-2147483648");
  // Outside radix ten the 32-bit pattern is printed as unsigned, so -1 becomes 2^32 - 1.
  EXPECT_EQ(std::u16string(gitoa(-1, buf, 16)), u"ffffffff");
  EXPECT_EQ(std::u16string(gltoa(-1, buf, 2)), u"11111111111111111111111111111111");
  EXPECT_EQ(std::u16string(gitoa(0, buf, 8)), u"0");
  EXPECT_EQ(std::u16string(gitoa(35, buf, 36)), u"z");
  EXPECT_EQ(std::u16string(gitoa(5, buf, 1)), u"");
}

TEST(Gstrtod, CLocaleWhateverTheProcessLocale) {
  CommaLocale comma;
  // Under a decimal-point locale the checks below would pass without proving anything.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  const char16_t* t = u" 3.25e2xyz";
  const char16_t* end = nullptr;
  EXPECT_DOUBLE_EQ(gstrtod(t, &end), 325.0);
  // One blank plus the six units of 3.25e2.
  EXPECT_EQ(end, t + 7);
  const char16_t* none = u"  .";
  EXPECT_EQ(gstrtod(none, &end), 0.0);
  EXPECT_EQ(end, none);
  EXPECT_DOUBLE_EQ(gstrtod(u"-1.5\u00e9", nullptr), -1.5);
}

}  // namespace
