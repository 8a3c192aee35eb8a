// Typed copy, fill and measure kernels: every pair of the five character
// types, checked narrowing (error 11 with the prefix stored), the terminator
// rules of tstrncpy, unchecked narrowing of tstrcat, and error 16 for a type
// the tables do not cover.
#include "strings/tkernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ap/ap_error.h"
#include "tests/strings/typed_chars.h"

namespace {

using namespace typed_chars;

// Runs f and returns the APL error it raised, or -1 when it returned.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ApSignal& s) {
    return s.code;
  }
  return -1;
}

struct KernelTest : ::testing::Test {
  void SetUp() override { ap_set_return_point(); }
};

TEST_F(KernelTest, CharKinds) {
  EXPECT_EQ(char_kind(0), 0u);
  EXPECT_EQ(char_kind(7), 1u);
  EXPECT_EQ(char_kind(8), 2u);
  EXPECT_EQ(char_kind(9), 3u);
  EXPECT_EQ(char_kind(10), 4u);
  EXPECT_EQ(char_kind(5), 0xFFFFFFFFu);  // 32-bit arithmetic, no entry
}

TEST_F(KernelTest, MemcpyEveryTypePair) {
  const std::vector<uint32_t> sample = {65, 0, 255, 1, 0x7F, 0x100, 0xFFFF, 0x10000, 0x10FFFF, 0xFFFFFFFF, 32};
  for (uint32_t dt : kTypes) {
    for (uint32_t st : kTypes) {
      // the values both widths can hold
      std::vector<uint32_t> values;
      for (uint32_t v : sample)
        if (v <= max_of(dt) && v <= max_of(st)) values.push_back(v);
      Chars src(st, values);
      Chars dst = Chars::room(dt, values.size() + 1);
      EXPECT_EQ(tmemcpy(dst.data(), dt, src.data(), st, values.size()), values.size());
      for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(dst.at(i), values[i]) << dt << "<-" << st << " @" << i;
      EXPECT_EQ(dst.at(values.size()), dst.sentinel()) << dt << "<-" << st;
      // n = 0 reads and writes nothing (a null source is never touched)
      Chars untouched = Chars::room(dt, 1);
      EXPECT_EQ(tmemcpy(untouched.data(), dt, nullptr, st, 0), 0u);
      EXPECT_EQ(untouched.at(0), untouched.sentinel());
    }
  }
}

TEST_F(KernelTest, NarrowingStopsBeforeTheFirstMisfit) {
  // {65, 66, 300, 67}, four bytes to one: 65 and 66 stored, then error 11
  Chars src(9, {65, 66, 300, 67});
  Chars dst = Chars::room(7, 4);
  EXPECT_EQ(raised([&] { tmemcpy(dst.data(), 7, src.data(), 9, 4); }), 11);
  EXPECT_EQ(dst.at(0), 65u);
  EXPECT_EQ(dst.at(1), 66u);
  EXPECT_EQ(dst.at(2), dst.sentinel());
  EXPECT_EQ(dst.at(3), dst.sentinel());
  // two bytes to one: 255 fits, 256 does not
  Chars ok(8, {65, 255});
  Chars d1 = Chars::room(0, 2);
  EXPECT_EQ(raised([&] { tmemcpy(d1.data(), 0, ok.data(), 8, 2); }), -1);
  EXPECT_EQ(d1.at(1), 255u);
  Chars bad(10, {256});
  EXPECT_EQ(raised([&] { tmemcpy(d1.data(), 0, bad.data(), 10, 1); }), 11);
  // four bytes to two
  Chars wide(9, {0xFFFF, 0x10000});
  Chars d2 = Chars::room(8, 2);
  EXPECT_EQ(raised([&] { tmemcpy(d2.data(), 8, wide.data(), 9, 2); }), 11);
  EXPECT_EQ(d2.at(0), 0xFFFFu);
  EXPECT_EQ(d2.at(1), d2.sentinel());
}

TEST_F(KernelTest, NarrowingMisfitDeepInALongCopy) {
  // Long copies are tested a block at a time; the prefix before the misfit
  // must still be stored exactly, wherever the misfit falls.
  for (size_t bad : {size_t(0), size_t(255), size_t(256), size_t(700), size_t(1023)}) {
    std::vector<uint32_t> values(1024);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint32_t(i % 200);
    values[bad] = 0x1234;
    Chars src(9, values);
    Chars dst = Chars::room(7, values.size());
    EXPECT_EQ(raised([&] { tmemcpy(dst.data(), 7, src.data(), 9, values.size()); }), 11) << bad;
    for (size_t i = 0; i < bad; ++i) ASSERT_EQ(dst.at(i), values[i]) << bad << " @" << i;
    for (size_t i = bad; i < values.size(); ++i) ASSERT_EQ(dst.at(i), dst.sentinel()) << bad << " @" << i;
  }
}

TEST_F(KernelTest, StrcpyEveryTypePairAndNarrowingCheck) {
  for (uint32_t dt : kTypes) {
    for (uint32_t st : kTypes) {
      Chars src(st, {72, 0xE9, 33, 0});
      Chars dst = Chars::room(dt, 5);
      EXPECT_EQ(tstrcpy(dst.data(), dt, src.data(), st), 3u);
      EXPECT_EQ(dst.at(1), 0xE9u);
      EXPECT_EQ(dst.at(3), 0u);
      EXPECT_EQ(dst.at(4), dst.sentinel());
      EXPECT_EQ(tstrlen(dst.data(), dt), 3u);
    }
  }
  Chars empty(9, {0});
  Chars dst = Chars::room(7, 2);
  EXPECT_EQ(tstrcpy(dst.data(), 7, empty.data(), 9), 0u);
  EXPECT_EQ(dst.at(0), 0u);
  EXPECT_EQ(dst.at(1), dst.sentinel());
  EXPECT_EQ(tstrlen(dst.data(), 7), 0u);
  Chars misfit(8, {65, 0x141, 66, 0});
  Chars d = Chars::room(0, 4);
  EXPECT_EQ(raised([&] { tstrcpy(d.data(), 0, misfit.data(), 8); }), 11);
  EXPECT_EQ(d.at(0), 65u);
  EXPECT_EQ(d.at(1), d.sentinel());
}

TEST_F(KernelTest, StrncpyTerminatorRules) {
  for (uint32_t dt : kTypes) {
    for (uint32_t st : kTypes) {
      Chars src(st, {1, 2, 3, 0});
      // n equal to the length: n characters, no terminator
      Chars a = Chars::room(dt, 5);
      EXPECT_EQ(tstrncpy(a.data(), dt, src.data(), st, 3), 3u);
      EXPECT_EQ(a.at(2), 3u);
      EXPECT_EQ(a.at(3), a.sentinel());
      // a longer n: the string, one terminator, nothing padded after it
      Chars b = Chars::room(dt, 6);
      EXPECT_EQ(tstrncpy(b.data(), dt, src.data(), st, 5), 3u);
      EXPECT_EQ(b.at(3), 0u);
      EXPECT_EQ(b.at(4), b.sentinel());
      // n shorter than the string
      Chars c = Chars::room(dt, 3);
      EXPECT_EQ(tstrncpy(c.data(), dt, src.data(), st, 2), 2u);
      EXPECT_EQ(c.at(2), c.sentinel());
      // n = 0 writes nothing
      Chars z = Chars::room(dt, 1);
      EXPECT_EQ(tstrncpy(z.data(), dt, src.data(), st, 0), 0u);
      EXPECT_EQ(z.at(0), z.sentinel());
    }
  }
  // the character at index n is never examined, so it cannot raise
  Chars src(9, {65, 66, 70000, 0});
  Chars dst = Chars::room(8, 3);
  EXPECT_EQ(raised([&] { tstrncpy(dst.data(), 8, src.data(), 9, 2); }), -1);
  EXPECT_EQ(dst.at(2), dst.sentinel());
  // ... but within n it does, after the characters before it
  EXPECT_EQ(raised([&] { tstrncpy(dst.data(), 8, src.data(), 9, 3); }), 11);
  EXPECT_EQ(dst.at(1), 66u);
  EXPECT_EQ(dst.at(2), dst.sentinel());
}

TEST_F(KernelTest, StrcatNarrowsWithoutTest) {
  Chars dst(7, {97, 0, 0, 0, 0});
  Chars two(8, {0x0141, 0});
  EXPECT_EQ(tstrcat(dst.data(), 7, two.data(), 8), 2u);
  EXPECT_EQ(dst.at(1), 0x41u);
  EXPECT_EQ(dst.at(2), 0u);
  Chars four(9, {0x263A, 66, 0});
  EXPECT_EQ(tstrcat(dst.data(), 7, four.data(), 9), 4u);
  EXPECT_EQ(dst.at(2), 0x3Au);
  EXPECT_EQ(dst.at(3), 66u);
  EXPECT_EQ(dst.at(4), 0u);
  for (uint32_t dt : kTypes) {
    for (uint32_t st : kTypes) {
      Chars d(dt, {1, 2, 0, 0, 0, 0});
      Chars s(st, {3, 4, 0});
      EXPECT_EQ(tstrcat(d.data(), dt, s.data(), st), 4u) << dt << "<-" << st;
      EXPECT_EQ(d.at(3), 4u);
      EXPECT_EQ(d.at(4), 0u);
    }
  }
}

TEST_F(KernelTest, MemsetKeepsTheLowBitsOfTheWidth) {
  struct Case {
    uint32_t type, c, expected;
  } cases[] = {{8, 0x12345, 0x2345}, {10, 0x12345, 0x2345}, {0, 300, 44}, {7, 300, 44}, {9, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& k : cases) {
    Chars d = Chars::room(k.type, 5);
    tmemset(d.data(), k.type, k.c, 4);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.at(i), k.expected) << k.type;
    EXPECT_EQ(d.at(4), d.sentinel());
    tmemset(d.data(), k.type, 0, 0);
    EXPECT_EQ(d.at(0), k.expected);
  }
}

TEST_F(KernelTest, StrlenReadsInTheStringsWidth) {
  // one-byte zero inside a wider character does not end a wide string
  Chars s16(8, {0x4100, 0x0041, 0});
  EXPECT_EQ(tstrlen(s16.data(), 8), 2u);
  EXPECT_EQ(tstrlen(s16.data(), 10), 2u);
  Chars s32(9, {0x00010000, 0});
  EXPECT_EQ(tstrlen(s32.data(), 9), 1u);
}

TEST_F(KernelTest, TypesOutsideTheTablesRaise16) {
  uint8_t buf[64] = {};
  for (uint32_t bad : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 12u, 13u, 15u, 0xFFFFFFFFu}) {
    EXPECT_EQ(raised([&] { tmemcpy(buf, bad, buf + 32, 7, 1); }), 16) << bad;
    EXPECT_EQ(raised([&] { tmemcpy(buf, 7, buf + 32, bad, 1); }), 16) << bad;
    EXPECT_EQ(raised([&] { tstrcpy(buf, bad, buf + 32, 9); }), 16) << bad;
    EXPECT_EQ(raised([&] { tstrncpy(buf, 8, buf + 32, bad, 1); }), 16) << bad;
    EXPECT_EQ(raised([&] { tstrcat(buf, bad, buf + 32, 0); }), 16) << bad;
    EXPECT_EQ(raised([&] { tstrlen(buf, bad); }), 16) << bad;
    EXPECT_EQ(raised([&] { tmemset(buf, bad, 1, 1); }), 16) << bad;
  }
  for (uint8_t b : buf) EXPECT_EQ(b, 0);  // nothing written
}

TEST_F(KernelTest, TablesShareRoutinesByWidth) {
  // kinds 0/1 and 2/4 share their routines: nine distinct routines in a
  // two-operand table, three in a one-operand table, repeated along each row
  for (int a = 0; a < 5; ++a) {
    EXPECT_EQ(tmemcpy_table[5 * 0 + a], tmemcpy_table[5 * 1 + a]);
    EXPECT_EQ(tmemcpy_table[5 * 2 + a], tmemcpy_table[5 * 4 + a]);
    EXPECT_EQ(tmemcpy_table[5 * a + 0], tmemcpy_table[5 * a + 1]);
    EXPECT_EQ(tmemcpy_table[5 * a + 2], tmemcpy_table[5 * a + 4]);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(tmemset_table[5 * a + b], tmemset_table[5 * a]);
  }
  EXPECT_NE(tmemcpy_table[5 * 1 + 2], tmemcpy_table[5 * 2 + 1]);
}

}  // namespace
