// Typed compare, search and trim kernels: unsigned comparison across widths,
// folding of a-z to upper case only, counted against terminated strings,
// searches returning elements of the searched width, ttrim's bounds, and the
// array-block forms.
#include "strings/tcompare.h"

#include <gtest/gtest.h>

#include "ap/ap_error.h"
#include "tests/strings/typed_chars.h"

namespace {

using namespace typed_chars;

struct CompareTest : ::testing::Test {
  void SetUp() override { ap_set_return_point(); }
};

struct CmpCase {
  const char* a;
  const char* b;
  int plain;  // tstrcmp
  int folded; // tstricmp
};

TEST_F(CompareTest, TerminatedComparisonsEveryTypePair) {
  const CmpCase cases[] = {
      {"abc", "abd", -1, -1},
      {"abc", "ab", 1, 1},
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
      {"Hello", "hELLO", -1, 0},
      {"[", "a", -1, 1},  // a folds to A, below [
      {"_", "A", 1, 1},
      {"ABC", "abd", -1, -1},
  };
  for (uint32_t ta : kTypes) {
    for (uint32_t tb : kTypes) {
      for (const auto& c : cases) {
        Chars a = text(ta, c.a), b = text(tb, c.b);
        EXPECT_EQ(tstrcmp(a.data(), ta, b.data(), tb), c.plain) << c.a << " " << c.b << " " << ta << "/" << tb;
        EXPECT_EQ(tstricmp(a.data(), ta, b.data(), tb), c.folded) << c.a << " " << c.b << " " << ta << "/" << tb;
      }
    }
  }
}

TEST_F(CompareTest, WidthsAndFoldingLimits) {
  Chars a1 = text(7, "A");
  Chars w65(9, {65, 0}), w321(9, {321, 0});
  EXPECT_EQ(tstrcmp(a1.data(), 7, w65.data(), 9), 0);
  EXPECT_EQ(tstrcmp(a1.data(), 7, w321.data(), 9), -1);
  // only a-z fold
  Chars e9(0, {0xE9, 0}), c9(0, {0xC9, 0});
  EXPECT_EQ(tstricmp(e9.data(), 0, c9.data(), 0), 1);
  // nothing above 0xFFFF folds: 0x10041 is not 'A'
  Chars big(9, {0x10061}), small(9, {0x41});
  EXPECT_EQ(tmemicmp(big.data(), 9, small.data(), 9, 1), 1);
  Chars lo(8, {0x61}), up(10, {0x41});
  EXPECT_EQ(tmemicmp(lo.data(), 8, up.data(), 10, 1), 0);
}

TEST_F(CompareTest, CountedComparisons) {
  // zeros are ordinary characters in counted comparisons
  Chars a(7, {1, 0, 3}), b(9, {1, 0, 4});
  EXPECT_EQ(tmemcmp(a.data(), 7, b.data(), 9, 2), 0);
  EXPECT_EQ(tmemcmp(a.data(), 7, b.data(), 9, 3), -1);
  EXPECT_EQ(tmemcmp_alt(b.data(), 9, a.data(), 7, 3), 1);
  EXPECT_EQ(tmemcmp(a.data(), 7, b.data(), 9, 0), 0);
  Chars x = text(8, "aBcX"), y = text(0, "AbCy");
  EXPECT_EQ(tmemicmp(x.data(), 8, y.data(), 0, 3), 0);
  EXPECT_EQ(tmemicmp(x.data(), 8, y.data(), 0, 4), -1);  // X < Y
}

TEST_F(CompareTest, CountedAgainstTerminated) {
  // the counted a needs no element at index n: only n are in the buffer
  Chars abc(8, {'a', 'b', 'c'});
  const char16_t* ab = u"ab";
  const char16_t* abc16 = u"abc";
  EXPECT_EQ(tstrncmp_w(abc.data(), 8, ab, 2), 0);
  EXPECT_EQ(tstrncmp_w(abc.data(), 8, abc16, 2), -1);
  EXPECT_EQ(tstrncmp_w(abc.data(), 8, ab, 3), 1);
  EXPECT_EQ(tstrncmp_w(abc.data(), 8, abc16, 3), 0);
  Chars hi(8, {0x8000, 'x'});
  const char16_t hi16[] = {0x8000, 0};
  EXPECT_EQ(tstrncmp_w(hi.data(), 8, hi16, 1), 0);
  // a 0 among a's first n characters ends it
  Chars z(9, {'a', 0, 'q'});
  EXPECT_EQ(tstrncmp_w(z.data(), 9, u"a", 3), 0);
  // case-insensitive forms, with tstrnicmp_w's argument order
  Chars mixed = text(7, "HeLLo");
  EXPECT_EQ(tstrnicmp_w(mixed.data(), u"hello", 7, 5), 0);
  EXPECT_EQ(tstrnicmp_w(mixed.data(), u"hel", 7, 3), 0);
  EXPECT_EQ(tstrnicmp_w(mixed.data(), u"help", 7, 3), -1);  // the counted a ends first
  EXPECT_EQ(tstrnicmp_w(mixed.data(), u"help", 7, 4), -1);  // L < P
  Chars h32 = text(9, "hel");
  EXPECT_EQ(tstrnicmp(mixed.data(), 7, h32.data(), 9, 3), 0);
}

TEST_F(CompareTest, Searches) {
  for (uint32_t t : kTypes) {
    Chars s = text(t, "abca");
    EXPECT_EQ(tstrchr(s.data(), t, 'a'), s.addr(0)) << t;
    EXPECT_EQ(tstrrchr(s.data(), t, 'a'), s.addr(3)) << t;
    EXPECT_EQ(tmemrchr(s.data(), t, 'a', 4), s.addr(3)) << t;
    EXPECT_EQ(tmemrchr(s.data(), t, 'a', 3), s.addr(0)) << t;
    EXPECT_EQ(tstrchr(s.data(), t, 0), nullptr) << t;  // 0 is never found
    EXPECT_EQ(tstrrchr(s.data(), t, 0), nullptr) << t;
    EXPECT_EQ(tmemchr(s.data(), t, 0, 5), s.addr(4)) << t;  // ... but is among n
    EXPECT_EQ(tmemchr_alt(s.data(), t, 'c', 5), s.addr(2)) << t;
    EXPECT_EQ(tmemchr(s.data(), t, 'c', 2), nullptr) << t;
    EXPECT_EQ(tmemchr(s.data(), t, 'c', 0), nullptr) << t;
    // a value wider than the elements is never found, even by its low bits
    EXPECT_EQ(tstrchr(s.data(), t, 0x10000 + 'a'), nullptr) << t;
    EXPECT_EQ(tmemchr(s.data(), t, 0x100 + 'a', 4), nullptr) << t;
  }
}

TEST_F(CompareTest, CspnAndStrstrAcrossWidths) {
  for (uint32_t ta : kTypes) {
    for (uint32_t tb : kTypes) {
      Chars hello = text(ta, "hello"), lo = text(tb, "lo"), none = text(tb, "");
      EXPECT_EQ(tstrcspn(hello.data(), ta, lo.data(), tb), 2u);
      EXPECT_EQ(tstrcspn(hello.data(), ta, none.data(), tb), 5u);
      Chars empty = text(ta, "");
      EXPECT_EQ(tstrcspn(empty.data(), ta, lo.data(), tb), 0u);
      Chars hay = text(ta, "abcabd"), abd = text(tb, "abd"), abe = text(tb, "abe"), en = text(tb, "");
      EXPECT_EQ(tstrstr(hay.data(), ta, abd.data(), tb), hay.addr(3));
      EXPECT_EQ(tstrstr(hay.data(), ta, abe.data(), tb), nullptr);
      EXPECT_EQ(tstrstr(hay.data(), ta, en.data(), tb), hay.addr(0));
      EXPECT_EQ(tstrstr(empty.data(), ta, en.data(), tb), nullptr);
      Chars tail = text(tb, "bdx");
      EXPECT_EQ(tstrstr(hay.data(), ta, tail.data(), tb), nullptr);  // runs off the haystack's end
    }
  }
}

TEST_F(CompareTest, TrimStaysInsideTheField) {
  for (uint32_t t : kTypes) {
    // a field of six inside a larger buffer whose neighbours are blanks too
    Chars buf(t, {' ', ' ', ' ', 'a', 'b', ' ', ' ', ' '});
    void* p = buf.addr(1);
    uint64_t len = 6;
    EXPECT_EQ(ttrim(&p, t, &len), buf.addr(5)) << t;
    EXPECT_EQ(p, buf.addr(3));
    EXPECT_EQ(len, 2u);
    // all blank: length 0, pointer at the field's end, result the same
    Chars blanks(t, {' ', ' ', ' ', ' '});
    p = blanks.addr(0);
    len = 4;
    EXPECT_EQ(ttrim(&p, t, &len), blanks.addr(4));
    EXPECT_EQ(p, blanks.addr(4));
    EXPECT_EQ(len, 0u);
    // empty field unchanged
    p = buf.addr(2);
    len = 0;
    EXPECT_EQ(ttrim(&p, t, &len), buf.addr(2));
    EXPECT_EQ(p, buf.addr(2));
    EXPECT_EQ(len, 0u);
  }
}

Pocket* block_of(uint32_t t, const std::vector<uint32_t>& v) {
  const uint64_t n = v.size();
  Pocket* p = mkarray(t, 1, &n);
  Chars c(t, v);
  if (!c.bytes.empty()) memcpy(arraystart(p), c.bytes.data(), c.bytes.size());
  return p;
}

TEST_F(CompareTest, ArrayBlockForms) {
  Pocket* abc = block_of(8, {'a', 'B', 'c'});
  Chars ab = text(7, "aB"), abc_lower = text(9, "abc"), abcd = text(0, "abcd");
  EXPECT_EQ(tstrncmp_arr(abc, ab.data(), 7), 1);  // the block is longer
  EXPECT_EQ(tstrncmp_arr(abc, abc_lower.data(), 9), -1);  // B < b without folding
  EXPECT_EQ(tstrnicmp_arr(abc, abc_lower.data(), 9), 0);
  EXPECT_EQ(tstrnicmp_arr(abc, abcd.data(), 0), -1);
  // tmemicmp_arr bounds n by the block's count: a longer n compares only 3
  Chars p(7, {'A', 'b', 'C', 'z'});
  EXPECT_EQ(tmemicmp_arr(abc, p.data(), 7, 4), 0);
  EXPECT_EQ(tmemicmp_arr_alt(abc, p.data(), 7, 100), 0);
  Pocket* other = block_of(9, {'A', 'b', 'D'});
  EXPECT_EQ(tarricmp(abc, other, 2), 0);
  EXPECT_EQ(tarricmp(abc, other, 3), -1);
  EXPECT_EQ(tmemchr_arr(abc, 'c'), static_cast<char16_t*>(arraystart(abc)) + 2);
  EXPECT_EQ(tmemchr_arr(abc, 'b'), nullptr);
  EXPECT_EQ(tmemchr_arr_n(abc, 'c', 2), nullptr);
  Pocket* scalar = mkarray(7, 0, nullptr);
  *static_cast<uint8_t*>(arraystart(scalar)) = 'q';
  EXPECT_EQ(tmemchr_arr(scalar, 'q'), arraystart(scalar));  // a scalar counts 1
  array_free(scalar);
  array_free(other);
  array_free(abc);
}

TEST_F(CompareTest, TypesOutsideTheTablesRaise16) {
  Chars s = text(7, "a");
  Pocket* ints = mkarray(4, 1, std::vector<uint64_t>{1}.data());
  auto code = [](auto f) {
    try {
      f();
    } catch (const ApSignal& e) {
      return e.code;
    }
    return -1;
  };
  EXPECT_EQ(code([&] { tstrcmp(s.data(), 7, s.data(), 5); }), 16);
  EXPECT_EQ(code([&] { tstrchr(s.data(), 6, 'a'); }), 16);
  EXPECT_EQ(code([&] { tstrncmp_w(s.data(), 1, u"a", 1); }), 16);
  EXPECT_EQ(code([&] { tmemchr_arr(ints, 1); }), 16);
  EXPECT_EQ(code([&] { tarricmp(ints, ints, 1); }), 16);
  array_free(ints);
}

}  // namespace
