// The compare and search kernels against a plain reference, one table of
// rows per operation shape, each row run for every pair of the five character
// types (one-operand rows for every type). Values are stored cut to each
// type's width and the reference works on the values read back, so a row
// holding 0x10061 also checks that a one-byte 0x61 folds while the four-byte
// character does not.
//
// The reference is written differently from the kernels: comparisons are
// lexicographic comparisons of whole (folded) sequences, searches are
// std::find and std::search.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"
#include "strings/tcompare.h"
#include "tests/strings/typed_chars.h"

namespace {

using namespace typed_chars;
using Seq = std::vector<uint32_t>;

// ---- the reference ---------------------------------------------------------------

uint32_t fold(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
Seq folded(Seq s) {
  for (auto& c : s) c = fold(c);
  return s;
}
// Up to the first 0.
Seq terminated(const Seq& s) { return Seq(s.begin(), std::find(s.begin(), s.end(), 0u)); }
Seq first(const Seq& s, uint64_t n) { return Seq(s.begin(), s.begin() + std::min<uint64_t>(n, s.size())); }
int lex(const Seq& a, const Seq& b) {
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) return 1;
  return 0;
}
int64_t index_of(const Seq& s, Seq::const_iterator it) { return it == s.end() ? -1 : it - s.begin(); }

// The values a buffer of type t holds for s (cut to its width).
Seq cut(uint32_t t, const Seq& s) {
  Seq r(s);
  for (auto& c : r) c = uint32_t(c & max_of(t));
  return r;
}
// A buffer of type t holding s, then a terminator, then zeros up to `room`.
Chars buffer(uint32_t t, const Seq& s, size_t room = 0) {
  Seq v(s);
  v.push_back(0);
  while (v.size() < room) v.push_back(0);
  return Chars(t, v);
}
int64_t index_in(Chars& c, const void* p) {
  if (!p) return -1;
  return (static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(c.data())) / width_of(c.type);
}

// ---- comparison rows --------------------------------------------------------------

struct CmpRow {
  Seq a, b;
  uint64_t n;  // for the counted forms
};

const CmpRow kCmpRows[] = {
    // order and length
    {{'a', 'b', 'c'}, {'a', 'b', 'd'}, 3},
    {{'a', 'b', 'c'}, {'a', 'b'}, 3},
    {{'a', 'b'}, {'a', 'b', 'c'}, 3},
    {{}, {}, 0},
    {{}, {'x'}, 1},
    // folding: only pairs that differ, only a-z, to upper case
    {{'H', 'e', 'l', 'l', 'o'}, {'h', 'E', 'L', 'L', 'O'}, 5},
    {{'['}, {'a'}, 1},
    {{'_'}, {'A'}, 1},
    {{'`'}, {'@'}, 1},
    {{0xE9}, {0xC9}, 1},
    // characters are unsigned; above 0xFFFF nothing folds (a narrow copy of
    // 0x10061 is 'a' and folds)
    {{0x8000}, {0x41}, 1},
    {{0xFFFFFFFF}, {1}, 1},
    {{0x10061}, {0x41}, 1},
    {{0x1005A, 'b'}, {0x7A, 'B'}, 2},
    // a zero inside: ends a terminated string, ordinary when counted
    {{'a', 0, 'q'}, {'a', 0, 'r'}, 3},
    {{'a', 0, 'q'}, {'a'}, 3},
    // n shorter than the strings, and 0
    {{'a', 'b', 'x'}, {'a', 'b', 'y'}, 2},
    {{'a', 'B', 'x'}, {'A', 'b'}, 2},
    {{'q'}, {'r'}, 0},
};

TEST(CompareTable, EveryComparisonAgreesWithTheReferenceForAllTypePairs) {
  ap_set_return_point();
  for (const CmpRow& row : kCmpRows) {
    for (uint32_t ta : kTypes) {
      for (uint32_t tb : kTypes) {
        const Seq a = cut(ta, row.a), b = cut(tb, row.b);
        const size_t room = std::max<size_t>(row.n, std::max(a.size(), b.size()) + 1);
        Chars ca = buffer(ta, a, room), cb = buffer(tb, b, room);
        Seq az(a), bz(b);  // counted views: padded with zeros up to n
        az.resize(room, 0);
        bz.resize(room, 0);
        const Seq ta_z = terminated(a), tb_z = terminated(b);
        const Seq an = terminated(first(az, row.n));
        SCOPED_TRACE(::testing::Message() << "types " << ta << "/" << tb << " row n=" << row.n << " a[0]="
                                          << (a.empty() ? 0 : a[0]));
        EXPECT_EQ(tstrcmp(ca.data(), ta, cb.data(), tb), lex(ta_z, tb_z));
        EXPECT_EQ(tstricmp(ca.data(), ta, cb.data(), tb), lex(folded(ta_z), folded(tb_z)));
        EXPECT_EQ(tmemcmp(ca.data(), ta, cb.data(), tb, row.n), lex(first(az, row.n), first(bz, row.n)));
        EXPECT_EQ(tmemcmp_alt(ca.data(), ta, cb.data(), tb, row.n), lex(first(az, row.n), first(bz, row.n)));
        EXPECT_EQ(tmemicmp(ca.data(), ta, cb.data(), tb, row.n),
                  lex(folded(first(az, row.n)), folded(first(bz, row.n))));
        EXPECT_EQ(tstrnicmp(ca.data(), ta, cb.data(), tb, row.n), lex(folded(an), folded(tb_z)));
        if (tb == 8) {
          EXPECT_EQ(tstrncmp_w(ca.data(), ta, static_cast<const char16_t*>(cb.data()), row.n), lex(an, tb_z));
          EXPECT_EQ(tstrnicmp_w(ca.data(), static_cast<const char16_t*>(cb.data()), ta, row.n),
                    lex(folded(an), folded(tb_z)));
        }
      }
    }
  }
}

// ---- search rows ----------------------------------------------------------------------

struct SearchRow {
  Seq s;
  uint32_t c;
  uint64_t n;
};

// A run of `len` letters with c at each of `at` (for the wide loops of the
// counted searches, which take several elements at a time).
Seq long_run(size_t len, std::initializer_list<size_t> at, uint32_t c) {
  Seq s(len, 'x');
  for (size_t i : at) s[i] = c;
  return s;
}

const SearchRow kSearchRows[] = {
    // long runs: a hit in the first block, in a later one, in the tail, none,
    // and a count that ends just before the hit
    {long_run(40, {3, 37}, 'q'), 'q', 40},
    {long_run(40, {17}, 'q'), 'q', 40},
    {long_run(40, {38}, 'q'), 'q', 40},
    {long_run(40, {}, 'q'), 'q', 40},
    {long_run(40, {16}, 'q'), 'q', 16},
    {long_run(40, {8, 9}, 0x71 + 0x10000), 0x71 + 0x10000, 40},
    // first, last, none
    {{'a', 'b', 'c', 'a'}, 'a', 4},
    {{'a', 'b', 'c', 'a'}, 'c', 2},
    {{'a', 'b', 'c', 'a'}, 'z', 4},
    {{}, 'a', 0},
    // 0: never found in a terminated string, found like any value among n
    {{'a', 'b'}, 0, 3},
    {{'a', 0, 'b'}, 'b', 3},
    // a value wider than the elements is never found by its low bits
    {{'a', 0x161, 'b'}, 0x161, 3},
    {{'a', 'b'}, 0x10000 + 'a', 2},
    {{0xFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 2},
};

TEST(SearchTable, EverySearchAgreesWithTheReferenceForEveryType) {
  ap_set_return_point();
  for (const SearchRow& row : kSearchRows) {
    for (uint32_t t : kTypes) {
      const Seq s = cut(t, row.s);
      Chars cs = buffer(t, s, row.n + 1);
      Seq sn(s);
      sn.resize(std::max<size_t>(row.n + 1, s.size() + 1), 0);
      const Seq z = terminated(s), counted = first(sn, row.n);
      SCOPED_TRACE(::testing::Message() << "type " << t << " c=" << row.c << " n=" << row.n);
      const int64_t zf = row.c == 0 ? -1 : index_of(z, std::find(z.begin(), z.end(), row.c));
      int64_t zl = -1;
      for (size_t i = 0; i < z.size(); ++i)
        if (z[i] == row.c) zl = int64_t(i);
      const int64_t nf = index_of(counted, std::find(counted.begin(), counted.end(), row.c));
      int64_t nl = -1;
      for (size_t i = 0; i < counted.size(); ++i)
        if (counted[i] == row.c) nl = int64_t(i);
      EXPECT_EQ(index_in(cs, tstrchr(cs.data(), t, row.c)), zf);
      EXPECT_EQ(index_in(cs, tstrrchr(cs.data(), t, row.c)), row.c == 0 ? -1 : zl);
      EXPECT_EQ(index_in(cs, tmemchr(cs.data(), t, row.c, row.n)), nf);
      EXPECT_EQ(index_in(cs, tmemchr_alt(cs.data(), t, row.c, row.n)), nf);
      EXPECT_EQ(index_in(cs, tmemrchr(cs.data(), t, row.c, row.n)), nl);
    }
  }
}

struct SetRow {
  Seq s, other;  // the set for tstrcspn, the needle for tstrstr
};

const SetRow kSetRows[] = {
    // found, not found, empty operands
    {{'h', 'e', 'l', 'l', 'o'}, {'l', 'o'}},
    {{'h', 'e', 'l', 'l', 'o'}, {'x'}},
    {{'h', 'e', 'l', 'l', 'o'}, {}},
    {{}, {'a'}},
    {{}, {}},
    // a needle that matches only after a false start, or runs off the end
    {{'a', 'b', 'c', 'a', 'b', 'd'}, {'a', 'b', 'd'}},
    {{'a', 'b', 'c', 'a', 'b', 'd'}, {'b', 'd', 'x'}},
    {{'a', 'a', 'a', 'b'}, {'a', 'a', 'b'}},
    // wide values: equal only at full width
    {{'a', 0x141, 'b'}, {0x141, 'b'}},
};

TEST(SetTable, SpanAndSubstringAgreeWithTheReferenceForAllTypePairs) {
  ap_set_return_point();
  for (const SetRow& row : kSetRows) {
    for (uint32_t ta : kTypes) {
      for (uint32_t tb : kTypes) {
        const Seq s = terminated(cut(ta, row.s)), o = terminated(cut(tb, row.other));
        Chars cs = buffer(ta, s), co = buffer(tb, o);
        SCOPED_TRACE(::testing::Message() << "types " << ta << "/" << tb);
        const auto in_set = std::find_first_of(s.begin(), s.end(), o.begin(), o.end());
        EXPECT_EQ(tstrcspn(cs.data(), ta, co.data(), tb), uint64_t(in_set - s.begin()));
        const int64_t found = s.empty() ? -1 : index_of(s, std::search(s.begin(), s.end(), o.begin(), o.end()));
        EXPECT_EQ(index_in(cs, tstrstr(cs.data(), ta, co.data(), tb)), found);
      }
    }
  }
}

TEST(TrimTable, TrimAgreesWithTheReferenceForEveryType) {
  ap_set_return_point();
  const Seq rows[] = {{' ', ' ', 'a', 'b', ' ', ' '}, {' ', ' ', ' ', ' '}, {}, {'a'}, {' ', 'a', ' ', 'b'},
                      {'a', ' '}};
  for (const Seq& row : rows) {
    for (uint32_t t : kTypes) {
      // blanks on both sides of the field, outside it, must not be taken
      Seq padded{' '};
      padded.insert(padded.end(), row.begin(), row.end());
      padded.push_back(' ');
      Chars c(t, padded);
      void* p = c.addr(1);
      uint64_t len = row.size();
      void* end = ttrim(&p, t, &len);
      const auto b = std::find_if(row.begin(), row.end(), [](uint32_t x) { return x != ' '; });
      const auto e = std::find_if(row.rbegin(), row.rend(), [](uint32_t x) { return x != ' '; }).base();
      const int64_t start = 1 + (b - row.begin());
      const int64_t stop = b == row.end() ? start : 1 + (e - row.begin());
      EXPECT_EQ(index_in(c, p), start) << t;
      EXPECT_EQ(int64_t(len), stop - start) << t;
      EXPECT_EQ(index_in(c, end), stop) << t;
    }
  }
}

// ---- counted operands are only read, and never past n --------------------------------

TEST(CountedOperands, AreReadOnlyUpToTheirCountBeforeAnInaccessiblePage) {
  ap_set_return_point();
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto* map = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  for (uint32_t t : kTypes) {
    const size_t w = width_of(t), n = 3;
    uint8_t* a = map + page - n * w;  // the counted operand ends at the page's end
    ASSERT_EQ(mprotect(map, 2 * page, PROT_READ | PROT_WRITE), 0);
    Chars src(t, {'a', 'B', 'c'});
    memcpy(a, src.data(), n * w);
    ASSERT_EQ(mprotect(map, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
    Chars b = text(t, "abcd");
    const char16_t* b16 = u"aBc";
    EXPECT_EQ(tstrncmp_w(a, t, b16, n), 0) << t;
    EXPECT_EQ(tstrnicmp_w(a, u"ABCD", t, n), -1) << t;
    EXPECT_EQ(tstrnicmp(a, t, b.data(), t, n), -1) << t;
    EXPECT_EQ(tmemcmp(a, t, src.data(), t, n), 0) << t;
    EXPECT_EQ(tmemicmp(a, t, b.data(), t, n), 0) << t;
    EXPECT_EQ(tmemchr(a, t, 'z', n), nullptr) << t;
    EXPECT_EQ(tmemrchr(a, t, 'a', n), a) << t;
    uint64_t len = n;
    void* p = a;
    EXPECT_EQ(ttrim(&p, t, &len), a + n * w) << t;
  }
  munmap(map, 2 * page);
}

// The array-block forms stop at the block's own elements even when n is
// larger: the word padding after them (zeros) is never compared or searched.
TEST(CountedOperands, ArrayBlockFormsStopAtTheBlocksCount) {
  ap_set_return_point();
  for (uint32_t t : kTypes) {
    const uint64_t two = 2, three = 3;
    Pocket* ab = mkarray(t, 1, &two);
    Pocket* abc = mkarray(t, 1, &three);
    Chars x(t, {'a', 'b'}), y(t, {'a', 'B', 'c'});
    memcpy(arraystart(ab), x.data(), 2 * width_of(t));
    memcpy(arraystart(abc), y.data(), 3 * width_of(t));
    EXPECT_EQ(tarricmp(ab, abc, 8), 0) << "the smaller count, 2, is compared: " << t;
    EXPECT_EQ(tarricmp(abc, ab, 8), 0) << t;
    EXPECT_EQ(tarricmp(ab, abc, 1), 0) << t;
    EXPECT_EQ(tmemchr_arr_n(ab, 0, 8), nullptr) << "the padding zero is not searched: " << t;
    EXPECT_EQ(tmemchr_arr_n(abc, 'c', 8), static_cast<uint8_t*>(arraystart(abc)) + 2 * width_of(t)) << t;
    EXPECT_EQ(tmemchr_arr_n(abc, 'c', 2), nullptr) << t;
    array_free(ab);
    array_free(abc);
  }
}

}  // namespace
