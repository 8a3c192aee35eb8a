// Tests of the element-type conversion matrix (commands/conv_matrix.*).
//
// The first test walks all 196 cells with a one-element and an empty source
// of each element type and checks the exact result block or the exact error.
// The expected cell codes are written out here independently of the table in
// the code; expected values come from a small reference that builds the
// target block from the source sample's value (decimal values from their
// text, through strtod128, so that the decimal cells are checked against a
// route that does not use the converters' own calls).
// The later tests cover the bit order, sign and zero extension, float
// specials, the decimal range edges, the type-13 cells, block alignment and
// the stand-alone forms.
#include "commands/conv_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "decimal/decf.h"

namespace {

class ConvMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ap_set_return_point();
    ap_install_error_handler();
  }
  void TearDown() override { set_error_callback(nullptr); }
};

PocketPtr make(unsigned type, std::vector<uint64_t> shape) {
  return PocketPtr(mkarray(type, unsigned(shape.size()), shape.data()));
}

// Runs a converter; returns the result, or the APL error number in *code.
PocketPtr run(conv_fn fn, const Pocket* src, int* code) {
  *code = 0;
  try {
    return PocketPtr(fn(src));
  } catch (const ApSignal& s) {
    *code = s.code;
    return nullptr;
  }
}

apldecf128 dec(const char* text) { return strtod128(text, nullptr); }

// The sample value of each source type, as the reference sees it.
struct Sample {
  bool numeric;        // bits, integers, float64, decimal: convertible values
  double value;        // numeric value (or character code)
  const char* text;    // decimal text of the value
};
const Sample kSample[ET_COUNT] = {
    {false, 65, nullptr},        // 0 older one-byte character 'A'
    {true, 1, "1"},              // 1 bit 1
    {true, -1, "-1"},            // 2 int8
    {true, -300, "-300"},        // 3 int16
    {true, -70000, "-70000"},    // 4 int32
    {true, -1.5, "-1.5"},        // 5 float64
    {false, 0, nullptr},         // 6 nested (one int32 scalar item)
    {false, 200, nullptr},       // 7 one-byte character above 127
    {false, 0xFFFE, nullptr},    // 8 two-byte character
    {false, 0x10FFFF, nullptr},  // 9 four-byte character
    {false, 1.5, nullptr},       // 10 complex 1.5 - 2i
    {false, 0, nullptr},         // 11 sixteen bytes of a pattern
    {true, -7, "-7"},            // 12 decimal128
    {false, 0, nullptr},         // 13 sixteen bytes (the decimal -7)
};

// A one-element (rank 1) or empty (shape 0) source of each type.
PocketPtr sample_block(unsigned type, bool empty) {
  PocketPtr b = make(type, {empty ? 0u : 1u});
  if (empty) return b;
  void* d = arraystart(b.get());
  const double v = kSample[type].value;
  switch (type) {
    case ET_CHAR0:
    case ET_CHAR8: *static_cast<uint8_t*>(d) = uint8_t(v); break;
    case ET_BIT: *static_cast<uint8_t*>(d) = 0x80; break;
    case ET_INT8: *static_cast<int8_t*>(d) = int8_t(v); break;
    case ET_INT16: *static_cast<int16_t*>(d) = int16_t(v); break;
    case ET_INT32: *static_cast<int32_t*>(d) = int32_t(v); break;
    case ET_FLOAT: *static_cast<double*>(d) = v; break;
    case ET_NESTED: array_items(b.get())[0] = mkarray(ET_INT32, 0, nullptr); break;
    case ET_CHAR16: *static_cast<uint16_t*>(d) = uint16_t(v); break;
    case ET_CHAR32: *static_cast<uint32_t*>(d) = uint32_t(v); break;
    case ET_COMPLEX: {
      const double c[2] = {1.5, -2.0};
      std::memcpy(d, c, 16);
      break;
    }
    case ET_SIXTEEN:
      for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(d)[i] = uint8_t(0xA0 + i);
      break;
    case ET_DECF:
    case ET_DECF2: {
      const apldecf128 x = dec("-7");
      std::memcpy(d, &x, 16);
      break;
    }
  }
  return b;
}

// Bytes of one element of a target type holding the sample value of `from`.
std::vector<uint8_t> expected_element(unsigned from, unsigned to) {
  const Sample& s = kSample[from];
  std::vector<uint8_t> out;
  auto put = [&](const auto& x) {
    const auto* p = reinterpret_cast<const uint8_t*>(&x);
    out.assign(p, p + sizeof x);
  };
  switch (to) {
    case ET_INT8: put(int8_t(s.value)); break;
    case ET_INT16: put(int16_t(s.value)); break;
    case ET_INT32: put(int32_t(s.value)); break;
    case ET_FLOAT: put(s.value); break;
    case ET_CHAR16: put(uint16_t(s.value)); break;
    case ET_CHAR32: put(uint32_t(s.value)); break;
    case ET_COMPLEX: {
      const double c[2] = {s.value, 0.0};
      put(c);
      break;
    }
    case ET_DECF: put(dec(s.text)); break;
    default: ADD_FAILURE() << "no reference for target " << to;
  }
  return out;
}

// The cell codes, written out from the design independently of the code:
// '=' copy, 'a' error 11, 'u' error 16, 'v' a value conversion, 'T' into
// type 13, 'U' out of type 13.
const char* const kCells[ET_COUNT] = {
    //           1111
    // 0123456789 0123
    "=aaaaauuuuaaaa",  // 0
    "a=vvvvuaaavavT",  // 1
    "au=vvvuaaavavT",  // 2
    "auu=vvuaaavavT",  // 3
    "auuu=vuaaavavT",  // 4
    "auuuu=uaaavavT",  // 5
    "uuuuuuuuuuaaaa",  // 6
    "aaaaaau=vvaaaa",  // 7
    "aaaaaaua=vaaaa",  // 8
    "aaaaaauaa=aaaa",  // 9
    "auuuuuuaaa=aaa",  // 10
    "aaaaaaaaaaa=aa",  // 11
    "auuuuvuaaava=T",  // 12
    "auuuuUuaaauaU=",  // 13
};

char cell_code(unsigned from, unsigned to) { return kCells[from][to]; }

size_t element_bytes(unsigned type) { return ELTYPE_PROPS[type].bytes; }

void expect_copy(const Pocket* src, const Pocket* got) {
  ASSERT_EQ(got->nwords, src->nwords);
  EXPECT_EQ(0, std::memcmp(got, src, size_t(src->nwords) * 8));
  EXPECT_NE(got, src);
}

TEST_F(ConvMatrixTest, EveryCellWithOneElementAndEmptySources) {
  for (unsigned from = 0; from < ET_COUNT; ++from) {
    for (unsigned to = 0; to < ET_COUNT; ++to) {
      for (bool empty : {false, true}) {
        SCOPED_TRACE("cell " + std::to_string(from) + " -> " + std::to_string(to) + (empty ? " empty" : " one"));
        PocketPtr src = sample_block(from, empty);
        const std::vector<uint64_t> before(reinterpret_cast<uint64_t*>(src.get()),
                                           reinterpret_cast<uint64_t*>(src.get()) + src->nwords);
        int code = 0;
        PocketPtr got = run(conv_matrix[from][to], src.get(), &code);
        // A converter never changes its argument.
        EXPECT_EQ(0, std::memcmp(before.data(), src.get(), before.size() * 8));

        const char c = cell_code(from, to);
        if (c == 'a' || c == 'u') {
          EXPECT_EQ(code, c == 'a' ? 11 : 16);
          EXPECT_EQ(got, nullptr);
          continue;
        }
        if ((c == 'T' || c == 'U') && !empty) {
          EXPECT_EQ(code, 16);
          continue;
        }
        ASSERT_EQ(code, 0);
        ASSERT_NE(got, nullptr);
        if (c == '=') {
          expect_copy(src.get(), got.get());
          continue;
        }
        // Value conversions keep the shape; the type-13 cells hand back an
        // empty decimal128 block, and 13 to 5 an empty float64 block.
        const unsigned want_type = c == 'T' || (c == 'U' && to == ET_DECF) ? unsigned(ET_DECF) : to;
        EXPECT_EQ(pocket_type(got.get()), want_type);
        EXPECT_EQ(pocket_kind(got.get()), unsigned(KIND_SIMPLE));
        ASSERT_EQ(pocket_rank(got.get()), 1u);
        ASSERT_EQ(pocket_dims(got.get())[0], empty ? 0u : 1u);
        if (empty) continue;
        const std::vector<uint8_t> want = expected_element(from, to);
        ASSERT_EQ(want.size(), element_bytes(to));
        EXPECT_EQ(0, std::memcmp(arraystart(got.get()), want.data(), want.size()));
      }
    }
  }
}

// ---- Bits ---------------------------------------------------------------------

TEST_F(ConvMatrixTest, BitsAreReadMostSignificantFirstAcrossBytes) {
  PocketPtr bits = make(ET_BIT, {9});
  auto* d = static_cast<uint8_t*>(arraystart(bits.get()));
  d[0] = 0xB0;  // 1 0 1 1 0 0 0 0
  d[1] = 0x80;  // 1
  int code = 0;
  PocketPtr got = run(conv_matrix[ET_BIT][ET_INT8], bits.get(), &code);
  ASSERT_EQ(code, 0);
  const int8_t want[9] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(pocket_dims(got.get())[0], 9u);
  EXPECT_EQ(0, std::memcmp(arraystart(got.get()), want, 9));
}

TEST_F(ConvMatrixTest, BitsToEveryNumberKeepTheMatrixShape) {
  PocketPtr bits = make(ET_BIT, {2, 5});
  auto* d = static_cast<uint8_t*>(arraystart(bits.get()));
  d[0] = 0x5A;  // 0 1 0 1 1 0 1 0
  d[1] = 0xC0;  // 1 1
  const int want[10] = {0, 1, 0, 1, 1, 0, 1, 0, 1, 1};
  for (unsigned to : {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT, ET_COMPLEX, ET_DECF}) {
    SCOPED_TRACE(to);
    int code = 0;
    PocketPtr got = run(conv_matrix[ET_BIT][to], bits.get(), &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(pocket_rank(got.get()), 2u);
    EXPECT_EQ(pocket_dims(got.get())[0], 2u);
    EXPECT_EQ(pocket_dims(got.get())[1], 5u);
    const void* g = arraystart(got.get());
    for (int i = 0; i < 10; ++i) {
      switch (to) {
        case ET_INT8: EXPECT_EQ(static_cast<const int8_t*>(g)[i], want[i]); break;
        case ET_INT16: EXPECT_EQ(static_cast<const int16_t*>(g)[i], want[i]); break;
        case ET_INT32: EXPECT_EQ(static_cast<const int32_t*>(g)[i], want[i]); break;
        case ET_FLOAT: EXPECT_EQ(static_cast<const double*>(g)[i], want[i]); break;
        case ET_COMPLEX:
          EXPECT_EQ(static_cast<const double*>(g)[2 * i], want[i]);
          EXPECT_EQ(static_cast<const double*>(g)[2 * i + 1], 0.0);
          break;
        case ET_DECF: {
          // The decimal values 0 and 1 with exponent 0.
          const apldecf128 w = dec(want[i] ? "1" : "0");
          EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(g) + 16 * i, &w, 16));
          break;
        }
      }
    }
  }
}

// ---- Integers, characters, floats ----------------------------------------------

TEST_F(ConvMatrixTest, IntegersWidenBySignExtensionAndConvertExactly) {
  PocketPtr i8 = make(ET_INT8, {3});
  const int8_t v8[3] = {-1, -128, 127};
  std::memcpy(arraystart(i8.get()), v8, 3);
  PocketPtr i16 = make(ET_INT16, {2});
  const int16_t v16[2] = {-32768, 32767};
  std::memcpy(arraystart(i16.get()), v16, 4);
  PocketPtr i32 = make(ET_INT32, {2});
  const int32_t v32[2] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  std::memcpy(arraystart(i32.get()), v32, 8);

  struct Case {
    const Pocket* src;
    unsigned from;
    std::vector<double> values;
  };
  const Case cases[] = {
      {i8.get(), ET_INT8, {-1, -128, 127}},
      {i16.get(), ET_INT16, {-32768, 32767}},
      {i32.get(), ET_INT32, {-2147483648.0, 2147483647.0}},
  };
  for (const Case& c : cases) {
    for (unsigned to = c.from + 1; to <= ET_FLOAT; ++to) {
      SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(to));
      int code = 0;
      PocketPtr got = run(conv_matrix[c.from][to], c.src, &code);
      ASSERT_EQ(code, 0);
      const void* g = arraystart(got.get());
      for (size_t i = 0; i < c.values.size(); ++i) {
        double v = 0;
        if (to == ET_INT16) v = static_cast<const int16_t*>(g)[i];
        if (to == ET_INT32) v = static_cast<const int32_t*>(g)[i];
        if (to == ET_FLOAT) v = static_cast<const double*>(g)[i];
        EXPECT_EQ(v, c.values[i]) << i;
      }
    }
    // Complex and decimal128 take the same values.
    int code = 0;
    PocketPtr cx = run(conv_matrix[c.from][ET_COMPLEX], c.src, &code);
    ASSERT_EQ(code, 0);
    PocketPtr dx = run(conv_matrix[c.from][ET_DECF], c.src, &code);
    ASSERT_EQ(code, 0);
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(static_cast<const double*>(arraystart(cx.get()))[2 * i], c.values[i]);
      EXPECT_EQ(static_cast<const double*>(arraystart(cx.get()))[2 * i + 1], 0.0);
      const apldecf128 w = dec(std::to_string(int64_t(c.values[i])).c_str());
      EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(arraystart(dx.get())) + 16 * i, &w, 16)) << c.values[i];
    }
  }
}

TEST_F(ConvMatrixTest, CharactersWidenByZeroExtension) {
  PocketPtr c8 = make(ET_CHAR8, {3});
  const uint8_t v8[3] = {0, 200, 255};
  std::memcpy(arraystart(c8.get()), v8, 3);
  PocketPtr c16 = make(ET_CHAR16, {2});
  const uint16_t v16[2] = {0x8000, 0xFFFF};
  std::memcpy(arraystart(c16.get()), v16, 4);
  int code = 0;
  PocketPtr a = run(conv_matrix[ET_CHAR8][ET_CHAR16], c8.get(), &code);
  ASSERT_EQ(code, 0);
  PocketPtr b = run(conv_matrix[ET_CHAR8][ET_CHAR32], c8.get(), &code);
  ASSERT_EQ(code, 0);
  PocketPtr c = run(conv_matrix[ET_CHAR16][ET_CHAR32], c16.get(), &code);
  ASSERT_EQ(code, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<const uint16_t*>(arraystart(a.get()))[i], v8[i]);
    EXPECT_EQ(static_cast<const uint32_t*>(arraystart(b.get()))[i], v8[i]);
  }
  EXPECT_EQ(static_cast<const uint32_t*>(arraystart(c.get()))[0], 0x8000u);
  EXPECT_EQ(static_cast<const uint32_t*>(arraystart(c.get()))[1], 0xFFFFu);
}

TEST_F(ConvMatrixTest, FloatToComplexCopiesSpecialsBitForBit) {
  const double v[4] = {-0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::denorm_min()};
  PocketPtr f = make(ET_FLOAT, {4});
  std::memcpy(arraystart(f.get()), v, sizeof v);
  int code = 0;
  PocketPtr got = run(conv_matrix[ET_FLOAT][ET_COMPLEX], f.get(), &code);
  ASSERT_EQ(code, 0);
  const auto* g = static_cast<const double*>(arraystart(got.get()));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0, std::memcmp(&g[2 * i], &v[i], 8)) << i;
    EXPECT_EQ(0, std::memcmp(&g[2 * i + 1], "\0\0\0\0\0\0\0\0", 8)) << i;  // +0.0
  }
}

// Results of the 16-byte types keep their data on a 16-byte boundary, for an
// odd rank (the block is placed one word into its allocation) and an even one.
TEST_F(ConvMatrixTest, SixteenByteResultsAreAlignedForOddAndEvenRanks) {
  for (std::vector<uint64_t> shape : {std::vector<uint64_t>{3}, std::vector<uint64_t>{1, 3}, std::vector<uint64_t>{}}) {
    PocketPtr i8 = make(ET_INT8, shape);
    std::memset(arraystart(i8.get()), 0x7F, 3);
    for (unsigned to : {ET_COMPLEX, ET_DECF}) {
      int code = 0;
      PocketPtr got = run(conv_matrix[ET_INT8][to], i8.get(), &code);
      ASSERT_EQ(code, 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(arraystart(got.get())) % 16, 0u) << shape.size();
      EXPECT_EQ(pocket_rank(got.get()), shape.size());
      PocketPtr copy = run(conv_matrix[to][to], got.get(), &code);
      ASSERT_EQ(code, 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(arraystart(copy.get())) % 16, 0u) << shape.size();
    }
  }
}

// ---- Decimal ---------------------------------------------------------------------

TEST_F(ConvMatrixTest, FloatToDecimalTakesTheShortestDigits) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0.1, "0.1"}, {1e23, "1E+23"}, {-0.0, "0"}, {-1.5, "-1.5"}, {123456789.0, "123456789"},
  };
  PocketPtr f = make(ET_FLOAT, {std::size(cases)});
  for (size_t i = 0; i < std::size(cases); ++i) static_cast<double*>(arraystart(f.get()))[i] = cases[i].in;
  int code = 0;
  PocketPtr got = run(conv_matrix[ET_FLOAT][ET_DECF], f.get(), &code);
  ASSERT_EQ(code, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const apldecf128 w = dec(cases[i].want);
    EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(arraystart(got.get())) + 16 * i, &w, 16)) << cases[i].want;
  }
}

TEST_F(ConvMatrixTest, DecimalToFloatAndComplexOverTheDoubleRange) {
  struct Case {
    const char* in;
    std::optional<double> want;  // nullopt: error 11 (the double is infinite)
  };
  const Case cases[] = {
      {"-7", -7.0},
      {"0.1", 0.1},
      {"1E-400", 0.0},  // too small: 0.0
      {"1E+400", std::nullopt},
      {"-1E+400", std::nullopt},
      {"Infinity", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::numeric_limits<double>::quiet_NaN()},  // passes unchanged
  };
  for (const Case& c : cases) {
    for (unsigned to : {ET_FLOAT, ET_COMPLEX}) {
      SCOPED_TRACE(std::string(c.in) + " to " + std::to_string(to));
      PocketPtr d = make(ET_DECF, {});
      const apldecf128 x = dec(c.in);
      std::memcpy(arraystart(d.get()), &x, 16);
      int code = 0;
      PocketPtr got = run(conv_matrix[ET_DECF][to], d.get(), &code);
      if (!c.want) {
        EXPECT_EQ(code, 11);
        continue;
      }
      ASSERT_EQ(code, 0);
      const auto* g = static_cast<const double*>(arraystart(got.get()));
      if (std::isnan(*c.want)) {
        EXPECT_TRUE(std::isnan(g[0]));
      } else {
        EXPECT_EQ(g[0], *c.want);
      }
      if (to == ET_COMPLEX) {
        EXPECT_EQ(g[1], 0.0);
      }
    }
  }
}

// An infinite element after good ones: error 11 and nothing leaks (the
// sanitizer build checks that the partly built result is freed).
TEST_F(ConvMatrixTest, AnInfiniteElementLateInTheBlockFreesThePartialResult) {
  PocketPtr d = make(ET_DECF, {3});
  const apldecf128 v[3] = {dec("1"), dec("2"), dec("9E+999")};
  std::memcpy(arraystart(d.get()), v, sizeof v);
  for (unsigned to : {ET_FLOAT, ET_COMPLEX}) {
    int code = 0;
    PocketPtr got = run(conv_matrix[ET_DECF][to], d.get(), &code);
    EXPECT_EQ(code, 11);
    EXPECT_EQ(got, nullptr);
  }
}

// ---- Type 13 ----------------------------------------------------------------------

TEST_F(ConvMatrixTest, TypeThirteenCellsRaise16ForAnyElementAndPassEmptyBlocks) {
  const unsigned into[] = {ET_BIT, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT, ET_DECF};
  for (unsigned from : into) {
    SCOPED_TRACE(from);
    PocketPtr full = make(from, {2, 2});
    std::memset(arraystart(full.get()), 0, size_t(full->nwords - 4) * 8);
    int code = 0;
    PocketPtr got = run(conv_matrix[from][ET_DECF2], full.get(), &code);
    EXPECT_EQ(code, 16);
    PocketPtr empty = make(from, {3, 0});
    got = run(conv_matrix[from][ET_DECF2], empty.get(), &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(pocket_type(got.get()), unsigned(ET_DECF));
    ASSERT_EQ(pocket_rank(got.get()), 2u);
    EXPECT_EQ(pocket_dims(got.get())[0], 3u);
    EXPECT_EQ(pocket_dims(got.get())[1], 0u);
  }
  for (unsigned to : {ET_FLOAT, ET_DECF}) {
    PocketPtr full = make(ET_DECF2, {2});
    const apldecf128 v[2] = {dec("1"), dec("2")};
    std::memcpy(arraystart(full.get()), v, sizeof v);
    int code = 0;
    PocketPtr got = run(conv_matrix[ET_DECF2][to], full.get(), &code);
    EXPECT_EQ(code, 16);
    PocketPtr empty = make(ET_DECF2, {0, 4});
    got = run(conv_matrix[ET_DECF2][to], empty.get(), &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(pocket_type(got.get()), to);
    EXPECT_EQ(array_count(got.get()), 0u);
  }
}

// ---- Arguments the cells do not take ------------------------------------------------

TEST_F(ConvMatrixTest, ABlockOfAnotherTypeOrKindIsRefusedWith11) {
  PocketPtr i32 = make(ET_INT32, {4});  // read as int8 it would be mis-sized
  std::memset(arraystart(i32.get()), 0, 16);
  PocketPtr nested = make(ET_NESTED, {1});
  int code = 0;
  EXPECT_EQ(run(conv_matrix[ET_INT8][ET_INT16], i32.get(), &code), nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(run(conv_matrix[ET_CHAR8][ET_CHAR32], i32.get(), &code), nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(run(conv_matrix[ET_INT32][ET_INT32], nested.get(), &code), nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(run(conv_matrix[ET_INT8][ET_FLOAT], nullptr, &code), nullptr);
  EXPECT_EQ(code, 11);
  EXPECT_EQ(run(conv_copy, nullptr, &code), nullptr);
  EXPECT_EQ(code, 11);
}

// ---- Stand-alone forms ------------------------------------------------------------

TEST_F(ConvMatrixTest, DoubleClassAndInfinityTest) {
  struct Case {
    double x;
    int cls;
    int inf;
  };
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {std::numeric_limits<double>::denorm_min(), 1, 0},
      {-2.5, 2, 0},
      {std::numeric_limits<double>::max(), 2, 0},
      {std::numeric_limits<double>::quiet_NaN(), 3, 0},
      {std::numeric_limits<double>::infinity(), 4, 1},
      {-std::numeric_limits<double>::infinity(), 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(double_class(c.x), c.cls) << c.x;
    EXPECT_EQ(double_is_infinite(c.x), c.inf) << c.x;
  }
}

TEST_F(ConvMatrixTest, AllocResultRecordsTheBlockAndItsCount) {
  const uint64_t dims[2] = {3, 5};
  void* first = conv_alloc_result(ET_INT16, 2, dims);
  PocketPtr owned(conv_result);
  ASSERT_NE(conv_result, nullptr);
  EXPECT_EQ(first, arraystart(conv_result));
  EXPECT_EQ(conv_count, 15u);
  EXPECT_EQ(pocket_type(conv_result), unsigned(ET_INT16));

  // A size that cannot be allocated raises 10, with or without the call-back.
  const uint64_t huge[2] = {uint64_t(1) << 32, uint64_t(1) << 32};
  for (bool callback : {true, false}) {
    if (callback) {
      ap_install_error_handler();
    } else {
      set_error_callback(nullptr);
    }
    int code = 0;
    try {
      conv_alloc_result(ET_INT32, 2, huge);
    } catch (const ApSignal& s) {
      code = s.code;
    }
    EXPECT_EQ(code, 10) << callback;
  }
}

// The report's length follows its format; a report of 256 units or more does
// not fit the buffer (the sanitizer build catches a write past it).
TEST_F(ConvMatrixTest, AssertReportFormatsIntoItsBuffer) {
  const std::u16string long_text(300, u'x');
  struct Case {
    const char* hazard;
    std::u16string test, file;
    int line;
    int units;
  } cases[] = {
      {"short report", u"n > 0", u"box.cpp", 42, 40},   // " n > 0 failed in file box.cpp at line 42"
      {"negative line", u"", u"", -7, 28},              // "  failed in file  at line -7"
      {"255 units fit", std::u16string(224, u't'), u"f", 1234, 255},
      {"256 units do not", std::u16string(225, u't'), u"f", 1234, -1},
      {"a text longer than the buffer", long_text, u"f", 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(assert_report(c.test.c_str(), c.file.c_str(), c.line), c.units) << c.hazard;
}

// The diagonal copy allocates as many words as the block claims: a claim no
// allocation can meet raises 10, with or without the call-back (without one
// the allocation itself answers null).
TEST_F(ConvMatrixTest, CopyOfABlockTooLargeToAllocateRaises10) {
  Pocket claim{uint64_t(1) << 61, KIND_SIMPLE | uint64_t(ET_INT32) << 8};
  for (bool callback : {true, false}) {
    if (callback) {
      ap_install_error_handler();
    } else {
      set_error_callback(nullptr);
    }
    int code = 0;
    PocketPtr got = run(conv_copy, &claim, &code);
    EXPECT_EQ(got, nullptr) << callback;
    EXPECT_EQ(code, 10) << callback;
  }
}

TEST_F(ConvMatrixTest, ThenToTypeThirteenRunsTheFirstStepThenRaises) {
  PocketPtr i16 = make(ET_INT16, {1});
  *static_cast<int16_t*>(arraystart(i16.get())) = 5;
  int code = 0;
  try {
    PocketPtr b(conv_then_to_type13(i16.get(), conv_matrix[ET_INT16][ET_DECF]));
  } catch (const ApSignal& s) {
    code = s.code;
  }
  EXPECT_EQ(code, 16);
  PocketPtr empty = make(ET_INT16, {0});
  PocketPtr got(conv_then_to_type13(empty.get(), conv_matrix[ET_INT16][ET_DECF]));
  EXPECT_EQ(pocket_type(got.get()), unsigned(ET_DECF));
  EXPECT_EQ(array_count(got.get()), 0u);
  // A failing first step raises its own error.
  PocketPtr c8 = make(ET_CHAR8, {1});
  code = 0;
  try {
    PocketPtr b(conv_then_to_type13(c8.get(), conv_matrix[ET_CHAR8][ET_DECF]));
  } catch (const ApSignal& s) {
    code = s.code;
  }
  EXPECT_EQ(code, 11);
}

}  // namespace
