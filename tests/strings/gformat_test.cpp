// The UTF-16 formatter: the "j" rewrite, the platform's conversions ("%ls",
// "%p", 32-bit "%ld"), bounded output and the C locale for floats.
#include "strings/gformat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "strings/gstring.h"
#include "tests/strings/comma_locale.h"

namespace {

std::u16string massaged(const char16_t* fmt) {
  std::vector<char16_t> out(MassageFmtLen(fmt), u'#');
  massage(out.data(), fmt);
  return std::u16string(out.data());
}

struct MassageCase {
  const char16_t* in;
  const char16_t* out;
};

TEST(Massage, RewritesSingleJOnly) {
  const MassageCase cases[] = {
      // a single j becomes I64, wherever the flags and width put it
      {u"%jd", u"%I64d"},
      {u"%-08jx", u"%-08I64x"},
      {u"a%jdb%jic", u"a%I64db%I64ic"},
      {u"%*.*ju", u"%*.*I64u"},
      // doubled qualifiers and escaped percents are left alone
      {u"%%jd", u"%%jd"},
      {u"%lld", u"%lld"},
      {u"%jjd", u"%jjd"},
      {u"%hhd", u"%hhd"},
      // a conversion of class 0 does not end the scan: the next % does
      {u"%S%jd", u"%S%jd"},
      // a j outside a conversion is text
      {u"j%dj", u"j%dj"},
      // the terminator ends the copy, also inside a conversion
      {u"abc%", u"abc%"},
      {u"%5", u"%5"},
      {u"", u""},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(massaged(cases[i].in), std::u16string(cases[i].out)) << "case " << i;
}

TEST(Massage, StopsAtTerminatorAndFitsItsLength) {
  // A format ending in a lone %: the copy stops at the terminator and never
  // reads the sentinel units beyond it.
  const char16_t fmt[] = {u'x', u'%', 0, u'j', u'd', 0};
  std::vector<char16_t> out(MassageFmtLen(fmt), u'#');
  massage(out.data(), fmt);
  EXPECT_EQ(std::u16string(out.data()), u"x%");
  EXPECT_EQ(out[3], u'#');  // nothing written after the terminator
  // The worst case (every % followed by j) fills the computed length exactly
  // bar the spare unit.
  const char16_t* worst = u"%j%j%j";
  EXPECT_EQ(MassageFmtLen(worst), 6u + 9u + 2u);
  EXPECT_EQ(massaged(worst), u"%I64%I64%I64");
}

TEST(Massage, QualifierClasses) {
  for (char16_t c : std::u16string(u"%AEFGXacdefginopsux")) EXPECT_EQ(qualifier_class(c), 2) << char(c);
  for (char16_t c : std::u16string(u"Lhjltz")) EXPECT_EQ(qualifier_class(c), 1) << char(c);
  for (char16_t c : std::u16string(u"CSZI0123456789-+ #.*wq")) EXPECT_EQ(qualifier_class(c), 0) << char(c);
  EXPECT_EQ(qualifier_class(0x10000 + u'd'), 0);  // not a unit of the format
  EXPECT_EQ(count_percent(u"%d%%x%"), 4u);
}

std::u16string fmt16(const char16_t* fmt, ...) {
  char16_t buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = gvsprintf(buf, 512, fmt, ap);
  va_end(ap);
  EXPECT_EQ(n, int(gstrlen(buf)));
  return buf;
}

TEST(Gsprintf, SixtyFourBitIntegersThroughJ) {
  EXPECT_EQ(fmt16(u"%jd", int64_t(1) << 40), u"1099511627776");
  EXPECT_EQ(fmt16(u"%jx", int64_t(255)), u"ff");
  EXPECT_EQ(fmt16(u"%jd", INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(fmt16(u"%ju", UINT64_MAX), u"18446744073709551615");
  EXPECT_EQ(fmt16(u"%-08jX|", int64_t(0xBEEF)), u"BEEF    |");
  EXPECT_EQ(fmt16(u"%I64d %lld", int64_t(-5), (long long)7), u"-5 7");
  // The arguments after a 64-bit one are read from the right place.
  EXPECT_EQ(fmt16(u"%jd %d %ls", int64_t(1) << 33, 42, u"end"), u"8589934592 42 end");
}

TEST(Gsprintf, PlatformConventions) {
  // %ls%p: the window-class name, pointer as 16 upper-case hex digits.
  EXPECT_EQ(fmt16(u"%ls%p", u"Kelvro_task_swap_class", reinterpret_cast<void*>(uintptr_t(0x7f3a0012bcULL))),
            u"Kelvro_task_swap_class0000007F3A0012BC");
  EXPECT_EQ(fmt16(u"[%p]", nullptr), u"[0000000000000000]");
  EXPECT_EQ(fmt16(u"[%20p]", reinterpret_cast<void*>(uintptr_t(1))), u"[    0000000000000001]");
  // long is 32 bits: %ld and %lx read an int.
  EXPECT_EQ(fmt16(u"%ld %lx", -1, 0xFFFFFFFFu), u"-1 ffffffff");
  // %s is UTF-16 as %ls is; %hs and %S are narrow.
  EXPECT_EQ(fmt16(u"%s|%hs|%S", u"w\u00e9", "n", "m"), u"w\u00e9|n|m");
  EXPECT_EQ(fmt16(u"%c%lc%hc", int(u'\u0141'), int(u'b'), int('c')), u"\u0141bc");
  EXPECT_EQ(fmt16(u"%ls", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(fmt16(u"%016x %016x", 1234u, 0xABCu), u"00000000000004d2 0000000000000abc");
  EXPECT_EQ(fmt16(u"kelvro%i%i%ls%ls%ls.dll", 13, 0, u"_64", u"rt", u"_unicode"), u"kelvro130_64rt_unicode.dll");
}

TEST(Gsprintf, FlagsWidthsAndPrecisions) {
  EXPECT_EQ(fmt16(u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), u"   42|42   |-0042|+42| 42");
  EXPECT_EQ(fmt16(u"%.3d|%.0d|%#o|%#x|%#X", 7, 0, 8, 255, 255), u"007||010|0xff|0XFF");
  EXPECT_EQ(fmt16(u"%*d|%-*d|%.*ls", 4, 1, 3, 2, 2, u"abcdef"), u"   1|2  |ab");
  EXPECT_EQ(fmt16(u"%hd %hu %hhd", 70000, 70000u, 300), u"4464 4464 44");
  EXPECT_EQ(fmt16(u"%zu %Iu", size_t(1) << 35, size_t(3)), u"34359738368 3");
  EXPECT_EQ(fmt16(u"100%%"), u"100%");
  // A conversion the formatter does not know is copied as it stands.
  EXPECT_EQ(fmt16(u"%y|%"), u"%y|%");
}

TEST(Gsprintf, FloatsUseTheCLocaleWhateverTheProcessLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  EXPECT_EQ(fmt16(u"%.2f|%e|%g|%8.3f|%-8.1f|", 3.14159, 1.5, 0.0001, 2.5, 2.5),
            u"3.14|1.500000e+00|0.0001|   2.500|2.5     |");
  EXPECT_EQ(fmt16(u"%05.1f|%+.0f|%Lf", 2.25, 3.0, 1.5L), u"002.2|+3|1.500000");
}

TEST(Gsprintf, OverflowGivesMinusOneAndAnEmptyBuffer) {
  char16_t buf[8];
  // fits exactly: 7 units and the terminator
  EXPECT_EQ(gsprintf(buf, 8, u"%ls", u"1234567"), 7);
  EXPECT_EQ(std::u16string(buf), u"1234567");
  // one unit too many
  buf[0] = u'x';
  EXPECT_EQ(gsprintf(buf, 8, u"%ls", u"12345678"), -1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(gsprintf(buf, 8, u"%jd", int64_t(1) << 40), -1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(gsprintf(buf, 8, u"%100d", 1), -1);
  EXPECT_EQ(buf[0], 0);
  // capacity 1: only the empty text fits
  EXPECT_EQ(gsprintf(buf, 1, u""), 0);
  EXPECT_EQ(gsprintf(buf, 1, u"a"), -1);
  EXPECT_EQ(buf[0], 0);
  // capacity 0: nothing written at all
  buf[0] = u'z';
  EXPECT_EQ(gsprintf(buf, 0, u""), -1);
  EXPECT_EQ(buf[0], u'z');
}

TEST(Gsprintf, LongFormatsAreRewrittenOffTheStack) {
  // 600 units of text and a 64-bit conversion: the rewritten format is longer
  // than the stack buffer; the result must not change.
  std::u16string longtext(600, u'a');
  longtext += u"%jd";
  ASSERT_GT(MassageFmtLen(longtext.c_str()), 256u);
  std::vector<char16_t> buf(2000);
  EXPECT_EQ(gsprintf(buf.data(), buf.size(), longtext.c_str(), int64_t(-1)), 602);
  EXPECT_EQ(std::u16string(buf.data()).substr(598), u"aa-1");
  // a hundred specifications: every j is rewritten, within MassageFmtLen
  std::u16string fmt, expected;
  for (int i = 0; i < 100; ++i) {
    fmt += u"%jd,";
    expected += u"%I64d,";
  }
  EXPECT_EQ(massaged(fmt.c_str()), expected);
  EXPECT_GE(MassageFmtLen(fmt.c_str()), expected.size() + 1);
}

TEST(Gfprintf, WritesUtf8ToTheStream) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int n = gfprintf(f, u"%ls=%jd \u00e9\U0001F600", u"k", int64_t(1) << 40);
  EXPECT_EQ(n, 2 + 13 + 2 + 2);  // UTF-16 units produced
  rewind(f);
  char text[64] = {};
  const size_t got = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(text, got), "k=1099511627776 \xC3\xA9\xF0\x9F\x98\x80");
}

// The stream is written in pieces of about 4096 units: a pair that a piece
// boundary splits is still one character, and a high surrogate that ends the
// whole output alone becomes U+FFFD.
TEST(Gfprintf, PairAcrossAPieceBoundaryAndALoneSurrogateAtTheEnd) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const std::u16string first = std::u16string(4095, u'a') + char16_t(0xD83D);
  const std::u16string second = std::u16string(1, char16_t(0xDE00)) + u"b" + char16_t(0xD800);
  EXPECT_EQ(gfprintf(f, u"%ls%ls", first.c_str(), second.c_str()), 4099);
  rewind(f);
  std::string bytes(8192, '\0');
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  EXPECT_EQ(bytes, std::string(4095, 'a') + "\xF0\x9F\x98\x80" "b" "\xEF\xBF\xBD");
}

}  // namespace
