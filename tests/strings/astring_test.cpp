// Small 32-bit and 16-bit string functions: the name-character test and its
// extra set (including starts outside the set), case mapping limits, signed
// and unsigned comparisons, low-byte cells, the bounded copy and the default
// extension.
#include "strings/astring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(NameChars, RangesExtrasAndTheStartIndex) {
  struct Row {
    char32_t c;
    int expected;
  };
  const Row rows[] = {
      {U'0', 1}, {U'9', 1}, {U'a', 1}, {U'z', 1}, {U'A', 1}, {U'Z', 1},
      {0x24B6, 1}, {0x24CF, 1}, {0x24D0, 0},  // circled capitals only
      {0x2395, 1}, {U'.', 1}, {U'_', 1}, {0xFC, 1}, {0xDF, 1},
      {U' ', 0}, {0, 0}, {U'/', 0}, {0xE3, 0}, {0x10041, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(aisnamechar(r.c), r.expected) << uint32_t(r.c);
  EXPECT_EQ(aisnamechar_from(U'.', 1), 0);
  EXPECT_EQ(aisnamechar_from(U'_', 1), 1);
  EXPECT_EQ(aisnamechar_from(0xFC, 38), 1);   // the last extra
  EXPECT_EQ(aisnamechar_from(0xFC, 39), 0);   // from the terminator: none
  // starts outside the set search no extra character (and read nothing
  // outside it), while the ranges still count
  for (int32_t start : {40, 41, 1000, -1, INT32_MIN}) {
    EXPECT_EQ(aisnamechar_from(U'.', start), 0) << start;
    EXPECT_EQ(aisnamechar_from(U'q', start), 1) << start;
  }
  EXPECT_EQ(name_char_extras[39], 0u);
  EXPECT_EQ(name_char_extras[38], 0xFCu);
}

TEST(CaseMapping, OnlyAsciiLettersOfSixteenBitValues) {
  char32_t up[] = {0x61, 0x10061, 0xE9, U'z', U'['};
  astrtoupper(up, 5);
  EXPECT_EQ(std::u32string(up, 5), (std::u32string{0x41, 0x10061, 0xE9, U'Z', U'['}));
  char32_t low[] = {0x41, 0x10041, 0xC9, U'Z'};
  astrtolower(low, 3);  // n = 3: the fourth stays
  EXPECT_EQ(std::u32string(low, 4), (std::u32string{0x61, 0x10041, 0xC9, U'Z'}));
  char32_t ascii[] = {U'a', U'{', 0x10061};
  astrasciiupper(ascii, 3);
  EXPECT_EQ(std::u32string(ascii, 3), (std::u32string{U'A', U'{', 0x10061}));
  EXPECT_EQ(aasciiupper(U'`'), U'`');
}

TEST(Comparisons, SignedAsciiFoldedAndUnsignedPlain) {
  const char32_t abc[] = U"abc", ABD[] = U"ABD", big[] = {0x80000000, 0}, a[] = U"a", ab[] = U"ab";
  EXPECT_EQ(astricmp_ascii(abc, ABD), -1);
  EXPECT_EQ(astricmp_ascii(U"ABC", abc), 0);
  EXPECT_EQ(astricmp_ascii(big, a), -1);  // signed
  EXPECT_EQ(astrcmp(big, a), 1);          // unsigned
  EXPECT_EQ(astricmp_ascii(a, ab), -1);   // ends first
  EXPECT_EQ(astrcmp(ab, a), 1);
  EXPECT_EQ(astrcmp(abc, abc), 0);
  EXPECT_EQ(amemicmp_ascii(abc, ABD, 2), 0);
  EXPECT_EQ(amemicmp_ascii(abc, ABD, 3), -1);
  EXPECT_EQ(amemicmp_ascii(big, a, 1), -1);
  const char32_t z1[] = {U'a', 0, U'x'}, z2[] = {U'A', 0, U'y'};
  EXPECT_EQ(amemicmp_ascii(z1, z2, 3), -1);  // zeros are ordinary when counted
  const uint32_t c1[] = {0x0141, 0x07}, c2[] = {0x0241, 0x08};
  EXPECT_EQ(amemcmp_lowbyte(c1, c2, 1), 0);
  EXPECT_EQ(amemcmp_lowbyte(c1, c2, 2), -1);
  EXPECT_EQ(amemcmp_lowbyte(c2, c1, 2), 1);
  const uint32_t hi1[] = {0xFF}, hi2[] = {0x01};
  EXPECT_EQ(amemcmp_lowbyte(hi1, hi2, 1), 1);  // unsigned bytes
}

TEST(BoundedCopy, CopiesAtMostNAndAddsNoTerminator) {
  char16_t dst[8];
  std::memset(dst, 0x5A, sizeof dst);
  EXPECT_EQ(gstrncpyn(dst, u"abcdef", 3), 3u);
  EXPECT_EQ(std::u16string(dst, 3), u"abc");
  EXPECT_EQ(dst[3], char16_t(0x5A5A));
  EXPECT_EQ(gstrncpyn(dst, u"ab", 5), 2u);
  EXPECT_EQ(dst[2], char16_t(u'c'));  // left as it was
}

TEST(DefaultExtension, OnlyWhenTheLastNameHasNoDot) {
  struct Row {
    const char32_t* name;
    bool gets_ext;
  };
  const Row rows[] = {
      {U"dir.x\\name", true}, {U"dir\\name.q", false}, {U"name.", false}, {U"dir.x/name", true},
      {U"a/b.c/d", true},     {U"plain", true},        {U"a.b/c.d", false}, {U"", true},
  };
  const char32_t ext[] = U".txt";
  for (const Row& r : rows) {
    const char32_t* got = adefext(r.name, ext);
    EXPECT_EQ(got == ext, r.gets_ext) << std::u32string(r.name).size();
    if (!r.gets_ext) {
      EXPECT_EQ(got[0], 0u);
    }
    std::u16string n16(r.name, r.name + std::u32string(r.name).size());
    const char16_t* g = gdefext(n16.c_str(), u".txt");
    EXPECT_EQ(g[0] != 0, r.gets_ext);
  }
}

}  // namespace
