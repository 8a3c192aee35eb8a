// UTF-8/16/32 coders: table-driven cases grouped by hazard, plus a seeded
// round trip over every sequence length.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ap/ap_error.h"
#include "strings/utf.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct EncodeCase {
  uint32_t value;
  Bytes bytes;  // empty: -1 expected
};

TEST(Utf8Encode, TableOfValues) {
  const EncodeCase cases[] = {
      // one row per sequence length, both ends of each
      {0x00, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0xE9, {0xC3, 0xA9}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      // the five- and six-byte forms
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      // surrogates are coded like any value
      {0xD800, {0xED, 0xA0, 0x80}},
      // out of range
      {0x80000000, {}},
      {0xFFFFFFFF, {}},
  };
  for (const auto& c : cases) {
    uint8_t buf[6] = {};
    int n = utf8_encode_char(c.value, buf);
    if (c.bytes.empty()) {
      EXPECT_EQ(n, -1) << std::hex << c.value;
      continue;
    }
    ASSERT_EQ(n, int(c.bytes.size())) << std::hex << c.value;
    EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << std::hex << c.value;
    // and back
    uint32_t v = 0;
    Bytes z = c.bytes;
    z.push_back(0);
    EXPECT_EQ(utf8_decode_char(&v, z.data()), n);
    EXPECT_EQ(v, c.value);
  }
}

struct DecodeCase {
  Bytes bytes;  // zero-terminated by the runner
  int result;
  uint32_t value;
};

TEST(Utf8Decode, InvalidAndOverlongForms) {
  const DecodeCase cases[] = {
      // overlong forms of every length
      {{0xC0, 0x80}, -1, 0},
      {{0xC1, 0xBF}, -1, 0},
      {{0xE0, 0x80, 0x80}, -1, 0},
      {{0xF0, 0x8F, 0xBF, 0xBF}, -1, 0},
      {{0xF8, 0x87, 0xBF, 0xBF, 0xBF}, -1, 0},
      {{0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, -1, 0},
      // lone continuation and impossible lead bytes
      {{0x80}, -1, 0},
      {{0xBF, 0x80, 0x80}, -1, 0},
      {{0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, -1, 0},
      {{0xFF}, -1, 0},
      // a sequence cut short by the terminator
      {{0xE2, 0x82}, -1, 0},
      // a surrogate decodes as a value
      {{0xED, 0xA0, 0x80}, 3, 0xD800},
  };
  for (const auto& c : cases) {
    Bytes z = c.bytes;
    z.push_back(0);
    uint32_t v = 12345;
    EXPECT_EQ(utf8_decode_char(&v, z.data()), c.result) << int(c.bytes[0]);
    if (c.result > 0) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(Utf8Decode, BoundedDecodeNeverReadsPastLength) {
  // The byte after the given length would complete the sequence; it must not be read.
  const uint8_t bytes[] = {0xE2, 0x82, 0xAC};
  uint32_t v;
  EXPECT_EQ(utf8_decode_char_n(&v, bytes, 2), -1);
  EXPECT_EQ(utf8_decode_char_n(&v, bytes, 3), 3);
  EXPECT_EQ(v, 0x20ACu);
  EXPECT_EQ(utf8_decode_char_n(&v, bytes, 0), -1);
}

struct ByteSource {
  Bytes bytes;
  size_t pos = 0;
  static unsigned next(void* ctx) {
    auto* s = static_cast<ByteSource*>(ctx);
    return s->pos < s->bytes.size() ? s->bytes[s->pos++] : 0x100;
  }
};

TEST(Utf8Read, ReaderEndsSequences) {
  uint32_t v = 0;
  ByteSource ok{{0xF0, 0x9F, 0x98, 0x80}};
  EXPECT_EQ(utf8_read_char(&v, ByteSource::next, &ok), 4);
  EXPECT_EQ(v, 0x1F600u);
  ByteSource empty{{}};
  EXPECT_EQ(utf8_read_char(&v, ByteSource::next, &empty), -1);
  ByteSource cut{{0xC3}};  // end marker is not a continuation byte
  EXPECT_EQ(utf8_read_char(&v, ByteSource::next, &cut), -1);
}

TEST(Utf8FromUnits, UnitsAreEncodedOneAtATime) {
  const uint16_t pair[] = {0xD83D, 0xDE00};
  uint8_t buf[16];
  EXPECT_EQ(utf8_from_units(pair, 2, 2, buf, sizeof buf), 6);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
  EXPECT_EQ(utf8_from_units(pair, 2, 2, nullptr, 0), 6);

  const uint8_t e9[] = {0xE9};
  EXPECT_EQ(utf8_from_units(e9, 1, 1, buf, sizeof buf), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xC3, 0xA9}));
  EXPECT_EQ(utf8_from_units(e9, 1, 1, nullptr, 0), 2);

  const uint32_t big[] = {0x41, 0x7FFFFFFF};
  EXPECT_EQ(utf8_from_units(big, 4, 2, buf, sizeof buf), 7);
  const uint32_t bad[] = {0x80000000};
  EXPECT_EQ(utf8_from_units(bad, 4, 1, buf, sizeof buf), -1);
  EXPECT_EQ(utf8_from_units(e9, 3, 1, buf, sizeof buf), -1);  // unit size
}

TEST(Utf8FromUnits, FullBufferKeepsWhatWasWritten) {
  const uint8_t text[] = {'a', 'b', 0xE9};
  uint8_t buf[4] = {0, 0, 0, 0x55};
  EXPECT_EQ(utf8_from_units(text, 1, 3, buf, 3), -1);  // é needs bytes 3 and 4
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'b');
  EXPECT_EQ(buf[3], 0x55);  // nothing written past capacity
  EXPECT_EQ(utf8_from_units(text, 1, 3, buf, 4), 4);

  uint8_t z[5];
  EXPECT_EQ(utf8_from_units_z(text, 1, 3, z, 5), 5);
  EXPECT_EQ(z[4], 0);
  EXPECT_EQ(utf8_from_units_z(text, 1, 3, z, 4), -1);
}

TEST(Utf8ToUnits, WidthsCapacityAndTruncatedInput) {
  const uint8_t smile[] = {0xF0, 0x9F, 0x98, 0x80};
  uint16_t u16[4] = {};
  uint32_t u32[4] = {};
  EXPECT_EQ(utf8_to_units(smile, 4, u16, 2, sizeof u16), 1);
  EXPECT_EQ(u16[0], 0xF600);  // low 16 bits, no pair
  EXPECT_EQ(utf8_to_units(smile, 4, u32, 4, sizeof u32), 1);
  EXPECT_EQ(u32[0], 0x1F600u);
  const uint8_t c3[] = {0xC3};
  EXPECT_EQ(utf8_to_units(c3, 1, u32, 4, sizeof u32), -1);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(utf8_to_units(abc, 3, u32, 4, 8), -1);      // room for two
  EXPECT_EQ(utf8_to_units(abc, 3, nullptr, 4, 8), -1);  // counting obeys capacity
  EXPECT_EQ(utf8_to_units(abc, 3, nullptr, 4, 12), 3);
  EXPECT_EQ(utf8_to_units(abc, 0, nullptr, 4, 0), 0);
}

TEST(Utf8Count, StopsAtTerminatorOrInvalidSequence) {
  EXPECT_EQ(utf8_count_chars("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(utf8_count_chars(""), 0u);
  EXPECT_EQ(utf8_count_chars("ab\x80zz"), 2u);
  EXPECT_EQ(utf8_count_chars("ab\xE2\x82"), 2u);  // cut short by the terminator
}

TEST(Utf16, CodePointsAndPairs) {
  char16_t out[2];
  EXPECT_EQ(utf16_from_code_point(0x41, out), 1);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(utf16_from_code_point(0x1F600, out), 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(utf16_from_code_point(0x10FFFF, out), 2);
  EXPECT_EQ(out[0], 0xDBFF);
  EXPECT_EQ(out[1], 0xDFFF);

  uint32_t v;
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(utf16_decode_char(&v, pair), 2);
  EXPECT_EQ(v, 0x1F600u);
  const char16_t lone_high[] = {0xD800, 0};
  EXPECT_EQ(utf16_decode_char(&v, lone_high), 1);
  EXPECT_EQ(v, 0xD800u);
  const char16_t lone_low[] = {0xDC00, 0x41, 0};
  EXPECT_EQ(utf16_decode_char(&v, lone_low), 1);
  EXPECT_EQ(v, 0xDC00u);

  const char16_t text[] = {0x41, 0xD83D, 0xDE00, 0xDC00, 0xD800, 0};
  EXPECT_EQ(utf16_count_chars(text), 4u);
}

struct UnitSource {
  std::vector<int> units;
  size_t pos = 0;
  static int next(void* ctx) {
    auto* s = static_cast<UnitSource*>(ctx);
    return s->pos < s->units.size() ? s->units[s->pos++] : -1;
  }
};

TEST(Utf16, ReaderReportsEnd) {
  uint32_t v;
  UnitSource pair{{0xD83D, 0xDE00}};
  EXPECT_EQ(utf16_read_char(&v, UnitSource::next, &pair), 1);
  EXPECT_EQ(v, 0x1F600u);
  UnitSource cut{{0xD83D}};
  EXPECT_EQ(utf16_read_char(&v, UnitSource::next, &cut), -1);
}

TEST(Utf16ToUtf32, TerminatorAndCapacity) {
  char32_t out[4] = {9, 9, 9, 9};
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(utf16_to_utf32(out, 4, pair), 1u);
  EXPECT_EQ(out[0], 0x1F600u);
  EXPECT_EQ(out[1], 0u);
  const char16_t low[] = {0xDC00, 0};
  EXPECT_EQ(utf16_to_utf32(out, 4, low), 1u);
  EXPECT_EQ(out[0], 0xDC00u);
  EXPECT_EQ(out[1], 0u);
  const char16_t high[] = {0xD800, 0};
  EXPECT_EQ(utf16_to_utf32(out, 4, high), 1u);
  EXPECT_EQ(out[0], 0xD800u);
  EXPECT_EQ(out[1], 0u);
  // full: no terminator, nothing past capacity
  char32_t two[3] = {9, 9, 9};
  const char16_t abc[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(utf16_to_utf32(two, 2, abc), 2u);
  EXPECT_EQ(two[1], U'b');
  EXPECT_EQ(two[2], 9u);
}

class WidenTest : public ::testing::Test {
 protected:
  void SetUp() override { ap_set_return_point(); }
  // The code raised by a call, or 0.
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (const ApSignal& s) {
      return s.code;
    }
    return 0;
  }
};

TEST_F(WidenTest, FourByteCharactersWithAndWithoutPairs) {
  const uint32_t src[] = {0x41, 0x1F600, 0};
  char16_t dst[8] = {};
  EXPECT_EQ(widen_to_utf16(dst, 8, src, 3, 9, 1), 4u);
  EXPECT_EQ(dst[0], 0x41);
  EXPECT_EQ(dst[1], 0xD83D);
  EXPECT_EQ(dst[2], 0xDE00);
  EXPECT_EQ(dst[3], 0);
  char16_t again[8] = {};
  EXPECT_EQ(raised([&] { widen_to_utf16(again, 8, src, 3, 9, 0); }), 11);
  EXPECT_EQ(again[1], 0xD83D);  // the pair was stored before the raise
  EXPECT_EQ(again[2], 0xDE00);
  // BMP text needs no pairs
  const uint32_t bmp[] = {0xE9, 0xFFFF};
  EXPECT_EQ(widen_to_utf16(dst, 8, bmp, 2, 9, 0), 2u);
  EXPECT_EQ(dst[1], 0xFFFF);
}

TEST_F(WidenTest, PairNeedsTwoUnitsOfRoom) {
  const uint32_t smile[] = {0x1F600};
  char16_t dst[2] = {7, 7};
  EXPECT_EQ(widen_to_utf16(dst, 1, smile, 1, 9, 1), 0u);
  EXPECT_EQ(dst[0], 7);
}

TEST_F(WidenTest, NarrowTypesAndCapacity) {
  const uint8_t bytes[] = {0x41, 0xE9};
  char16_t dst[4] = {};
  EXPECT_EQ(widen_to_utf16(dst, 4, bytes, 2, 0, 0), 2u);
  EXPECT_EQ(dst[0], 0x41);
  EXPECT_EQ(dst[1], 0xE9);
  EXPECT_EQ(widen_to_utf16(dst, 1, bytes, 2, 7, 0), 1u);
  const char16_t units[] = {0xD83D, 0xDE00, 0x42};
  EXPECT_EQ(widen_to_utf16(dst, 4, units, 3, 8, 0), 3u);  // copied as they are
  EXPECT_EQ(dst[2], 0x42);
  EXPECT_EQ(raised([&] { widen_to_utf16(dst, 4, bytes, 2, 5, 1); }), 11);
}

TEST(Utf16UnitsNeeded, ByType) {
  EXPECT_EQ(utf16_units_needed(nullptr, 9, 10), 20u);
  EXPECT_EQ(utf16_units_needed(nullptr, 5, 10), 0u);
  EXPECT_EQ(utf16_units_needed(nullptr, 7, 10), 10u);
  EXPECT_EQ(utf16_units_needed(nullptr, 8, 10), 10u);
  EXPECT_EQ(utf16_units_needed(nullptr, 0, 10), 10u);
}

TEST(Utf8RoundTrip, SeededValuesOfEveryLength) {
  std::mt19937 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    int bits = 1 + int(rng() % 31);
    uint32_t v = uint32_t(rng()) & ((1u << bits) - 1);
    uint8_t buf[7] = {};
    int n = utf8_encode_char(v, buf);
    ASSERT_GT(n, 0) << std::hex << v;
    uint32_t back = 0;
    ASSERT_EQ(utf8_decode_char_n(&back, buf, uint64_t(n)), n) << std::hex << v;
    ASSERT_EQ(back, v) << std::hex << v;
  }
}

}  // namespace

TEST(Utf8AppendUtf16, PairsAndStrayBytes) {
  std::u16string out = u"x";
  utf8_append_utf16(out, std::string_view("a\xC3\xA9\xF0\x9F\x98\x80\xFF" "b", 9));
  EXPECT_EQ(out, std::u16string(u"xa\u00e9\U0001F600\u00ffb"));  // a stray byte stands for itself
  utf8_append_utf16(out, std::string_view("\xE2\x82", 2));        // a cut sequence: two stray bytes
  EXPECT_EQ(out.substr(out.size() - 2), std::u16string(u"\u00e2\u0082"));
}

// Whole texts with scalar values only: what is not one becomes U+FFFD, one
// replacement for a lead byte and the continuation bytes it announces.
TEST(Utf8ToUtf16, ScalarValuesAndReplacement) {
  struct Case {
    std::string_view bytes;
    std::u16string_view units;
  };
  const Case cases[] = {
      {"a\xC3\xA4\xE2\x88\xA7\xF0\x9F\x98\x80", u"a\u00e4\u2227\U0001F600"},
      // invalid lead byte; a sequence that the end cuts short
      {"\xFF" "a\xC3", u"\uFFFDa\uFFFD"},
      // overlong, surrogate and out-of-range values: one replacement each
      {"\xC0\x80", u"\uFFFD"},
      {"\xED\xA0\x80z", u"\uFFFDz"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},
      // a sequence cut by a byte that is no continuation keeps that byte
      {"\xE2\x82" "a", u"\uFFFDa"},
      // a five-byte lead leads no scalar value: it and each continuation alone
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_to_utf16(c.bytes), c.units) << testing::PrintToString(c.bytes);
}

TEST(Utf16ToUtf8, PairsLoneSurrogatesAndTheExactForm) {
  struct Case {
    std::u16string units;
    std::string_view replaced;  // utf16_to_utf8
    bool exact;                 // utf16_to_utf8_exact succeeds (then gives `replaced`)
  };
  const Case cases[] = {
      {u"a\u00e4\U0001F600", "a\xC3\xA4\xF0\x9F\x98\x80", true},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD", false},  // high at the end
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD", false},  // low alone
      {std::u16string{char16_t(0xD800), u'a'}, "\xEF\xBF\xBD" "a", false},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // reversed pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.units), c.replaced);
    std::string out = "kept";
    EXPECT_EQ(utf16_to_utf8_exact(c.units, out), c.exact);
    EXPECT_EQ(out, c.exact ? std::string(c.replaced) : "kept");
  }
}
