// The string routines of the wide-string layer: unsigned comparisons, the
// C-locale case folding, the 32-bit copies' counts and the copy/pad rules.
// Built twice: against the layer (strings_tests) and against the bridge's
// build of it (strings_bridge_tests, KELVRO_WSTRING_BRIDGE), where gstrcmp
// compares signed units.
#include "strings/gstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct CmpCase {
  std::u16string a, b;
  int expected;
};

struct GstrcmpCase {
  std::u16string a, b;
  int layer;   // units compared unsigned
  int bridge;  // units compared signed (the bridge's build)
};

TEST(Gstrcmp, UnitsCompareUnsignedAndSignedInTheBridgeBuild) {
  const GstrcmpCase cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"", u"", 0, 0},
      {u"ab", u"abc", -1, -1},
      {u"abc", u"ab", 1, 1},
      {u"a", u"b", -1, -1},
      // 0x80-0x7FFF order after ASCII in both builds
      {u"\u00e9", u"A", 1, 1},
      {u"\u7fff", u"A", 1, 1},
      // 0x8000-0xFFFF: after everything unsigned, before everything signed
      {u"\u8000", u"A", 1, -1},
      {u"A", u"\u8000", -1, 1},
      {u"\u8000", u"\u7fff", 1, -1},
      {u"\uffff", u"\u8000", 1, 1},  // -1 against -32768 signed
      {std::u16string(u"x") + char16_t(0xD800), u"x\u0001", 1, -1},
      // ...and before the end of the other string
      {u"ab\uffff", u"ab", 1, -1},
      {u"ab", u"ab\u8000", -1, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const GstrcmpCase& c = cases[i];
#if KELVRO_WSTRING_BRIDGE
    const int expected = c.bridge;
#else
    const int expected = c.layer;
#endif
    EXPECT_EQ(gstrcmp(c.a.c_str(), c.b.c_str()), expected) << "case " << i;
  }
}

TEST(Gstricmp, FoldsOnlyAtoZToLowerCase) {
  const CmpCase cases[] = {
      {u"_", u"a", -1},        // folding to lower case puts _ before letters
      {u"_", u"A", -1},
      {u"", u"", 0},
      {u"a", u"", 1},
      {u"", u"a", -1},
      {u"HeLLo", u"hello", 0},
      {u"ABC", u"abd", -1},
      {u"[", u"a", -1},         // [ is 0x5B, below a
      {u"\u00c9", u"\u00e9", -1},  // no folding outside A-Z
      {u"abc", u"ABCD", -1},
      {u"Z", u"a", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gstricmp(c.a.c_str(), c.b.c_str()), c.expected) << std::string(c.a.begin(), c.a.end());
}

TEST(Gstring, CountedComparisons) {
  EXPECT_EQ(gstrncmp(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(gstrncmp(u"abcX", u"abcY", 4), 0);
  EXPECT_GT(gstrncmp(u"\u8000", u"a", 1), 0);
  EXPECT_EQ(gstrncmp(u"ab", u"ab", 10), 0);  // stops at the terminators
  EXPECT_EQ(gstrnicmp(u"HELLOx", u"helloy", 5), 0);
  EXPECT_LT(gstrnicmp(u"HELLOx", u"helloy", 6), 0);
  EXPECT_EQ(gstrnicmp(u"a", u"b", 0), 0);
}

TEST(Gstring, CaseAndClasses) {
  EXPECT_EQ(gtolower(u'Q'), unsigned(u'q'));
  EXPECT_EQ(gtoupper(u'q'), unsigned(u'Q'));
  EXPECT_EQ(gtolower(0xC9), 0xC9u);  // C locale: only A-Z fold
  EXPECT_EQ(gtoupper(0x10000 + u'a'), unsigned(u'A'));  // the value is cut to 16 bits
  char16_t s[] = u"MiXeD \u00c9z";
  gstrtolower(s);
  EXPECT_EQ(std::u16string(s), u"mixed \u00c9z");
  gstrtoupper(s);
  EXPECT_EQ(std::u16string(s), u"MIXED \u00c9Z");
  EXPECT_TRUE(gisalpha(u'x'));
  EXPECT_TRUE(gisalpha(u'\u00e9'));
  EXPECT_TRUE(gisalpha(u'\u03b1'));  // Greek alpha
  EXPECT_FALSE(gisalpha(u'_'));
  EXPECT_FALSE(gisalpha(u'5'));
  EXPECT_FALSE(gisalpha(0xD800));
  EXPECT_TRUE(gisdigit(u'7'));
  EXPECT_FALSE(gisdigit(u'a'));
}

TEST(Gstring, SearchRoutines) {
  const char16_t* s = u"a,b;,c";
  EXPECT_EQ(gstrlen(s), 6u);
  EXPECT_EQ(gstrchr(s, u','), s + 1);
  EXPECT_EQ(gstrrchr(s, u','), s + 4);
  EXPECT_EQ(gstrchr(s, 0), s + 6);  // the terminator can be found
  EXPECT_EQ(gstrchr(s, u'z'), nullptr);
  EXPECT_EQ(gstrchr(s, 0x10000 + u','), s + 1);  // cut to 16 bits
  EXPECT_EQ(gstrspn(u"aabx", u"ab"), 3u);
  EXPECT_EQ(gstrcspn(u"xyz;", u";,"), 3u);
  EXPECT_EQ(gstrpbrk(s, u";"), s + 3);
  EXPECT_EQ(gstrpbrk(s, u"q"), nullptr);
  EXPECT_EQ(gstrstr(u"abcabd", u"abd") - u"abcabd", 3);
  const char16_t* hay = u"aab";
  EXPECT_EQ(gstrstr(hay, u""), hay);
  EXPECT_EQ(gstrstr(u"ab", u"abc"), nullptr);
  EXPECT_EQ(gmemchr(s, u'c', 5), nullptr);  // the c is the 6th unit
  EXPECT_EQ(gmemchr(s, u'c', 6), s + 5);
  const char32_t a[] = {1, 0x10FFFF, 0, 7};
  EXPECT_EQ(amemchr(a, 7, 4), a + 3);  // searches past a zero
  EXPECT_EQ(amemchr(a, 7, 3), nullptr);
}

TEST(Gstring, TokensSkipEmptyFields) {
  char16_t text[] = u",,10,,20,x,";
  char16_t* tok = nullptr;
  std::u16string got;
  for (char16_t* t = gstrtok(text, u",", &tok); t; t = gstrtok(nullptr, u",", &tok)) {
    EXPECT_EQ(t, tok);
    got += t;
    got += u'|';
  }
  EXPECT_EQ(got, u"10|20|x|");
  EXPECT_EQ(tok, nullptr);
  EXPECT_EQ(gstrtok(nullptr, u",", nullptr), nullptr);  // stays at the end
}

TEST(Gstring, CopyAndAppend) {
  char16_t buf[16];
  EXPECT_EQ(gstrcpy(buf, u"ab"), buf);
  EXPECT_EQ(gstrcat(buf, u"cd"), buf);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(gstrncat(buf, u"efgh", 2), buf);
  EXPECT_EQ(std::u16string(buf), u"abcdef");
  // gstrncpy pads with zeros up to the count; a long source is not terminated
  for (auto& u : buf) u = u'#';
  gstrncpy(buf, u"xy", 5);
  EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"xy\0\0\0#", 6));
  gstrncpy(buf, u"12345678", 3);
  EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"123\0", 4));
  // gstrncpy0 always ends with a zero at len - 1; len 0 writes nothing
  for (auto& u : buf) u = u'#';
  gstrncpy0(buf, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buf, 5), std::u16string(u"abc\0#", 5));
  gstrncpy0(buf, u"zz", 0);
  EXPECT_EQ(buf[0], u'a');
  // gmemset keeps the low 16 bits
  gmemset(buf, 0x12345, 3);
  EXPECT_EQ(buf[2], char16_t(0x2345));
  EXPECT_EQ(buf[3], 0);
}

TEST(Gstring, DupAllocatesOneSpareUnit) {
  char16_t* e = gstrdup(u"");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(gstrlen(e), 0u);
  EXPECT_EQ(e[1], 0);  // the spare unit is there (and zero)
  free(e);
  char16_t* d = gstrdup(u"abc");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::u16string(d), u"abc");
  EXPECT_EQ(d[4], 0);
  free(d);
}

TEST(Astring, CountsIncludeTheTerminator) {
  char32_t buf[16];
  EXPECT_EQ(astrcpy(buf, U""), 1u);
  EXPECT_EQ(astrcpy(buf, U"ab"), 3u);
  EXPECT_EQ(astrcat(buf, U"cde"), 6u);
  EXPECT_EQ(std::u32string(buf), U"abcde");
  EXPECT_EQ(astrlen(buf), 5u);
  EXPECT_EQ(g32strlen(U"\U0010FFFFx"), 2u);
  for (auto& c : buf) c = U'#';
  EXPECT_EQ(astrncpy(buf, U"ab", 5), 5u);
  EXPECT_EQ(std::u32string(buf, 6), std::u32string(U"ab\0\0\0#", 6));
  EXPECT_EQ(astrncpy(buf, U"wxyz", 2), 2u);
  EXPECT_EQ(std::u32string(buf, 3), std::u32string(U"wx\0", 3));
  EXPECT_EQ(amemset(buf, 0xFFFFFFFF, 2), buf);
  EXPECT_EQ(buf[1], char32_t(0xFFFFFFFF));
  EXPECT_EQ(u32memset(buf, 9, 1)[0], char32_t(9));
}

}  // namespace
