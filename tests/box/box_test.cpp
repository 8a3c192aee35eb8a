// In-process tests of the box command (commands/box.*): cmd_box is called
// directly, with the command loop's argument slots pointing at local block
// variables as the loop's do; an APL error is caught as ApSignal.
//
// One table holds the cases by direction and element type (defaults, given
// delimiters and fills, leading, repeated and trailing delimiters, all-fill
// rows, floats with -0 and NaN, type unification, decimals and the other
// 16-byte types), a second table the errors with the checks in their order.
// Further tests cover the slot hand-over, direct calls without slots, and a
// seeded comparison against a small reference splitter and joiner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "commands/box.h"
#include "commands/commands.h"
#include "decimal/decf.h"

namespace {

// Inputs and expected blocks share this constant, so a NaN copied through box passes the byte
// comparison, although == on it is false even against itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An array as the tests write it: element values (character codes for the
// character types, 0/1 for bits) or decimal texts for types 12 and 13.
struct Arr {
  unsigned type = 0;
  // One length per axis, rows before columns. An empty shape is a scalar, for which count_of gives
  // 1 element.
  std::vector<uint64_t> shape;
  // Elements row by row. There may be fewer than the shape asks for: build leaves the remaining
  // simple elements zero, which is how the type 11 cases get by with no values at all.
  std::vector<double> data;
  std::vector<std::string> dec;
};

// The shape comes from the number of values, so {5, -1, 6} becomes a vector of length 3. Values
// must fit the element type, because build casts each double and an out-of-range cast to an
// integer is undefined.
Arr vec(unsigned type, std::vector<double> data) {
  return Arr{type, {data.size()}, data, {}};
}
Arr mat(unsigned type, uint64_t rows, uint64_t cols, std::vector<double> data) {
  return Arr{type, {rows, cols}, data, {}};
}
Arr scalar(unsigned type, double v) { return Arr{type, {}, {v}, {}}; }
// Each code point becomes one element, also above U+FFFF: no surrogate pairs are made, so such
// characters belong in char32 arrays.
Arr text(unsigned type, std::u32string s) {
  return vec(type, std::vector<double>(s.begin(), s.end()));
}
// The width is taken from the first row and the others are not checked against it. Rows must be
// padded to equal length by hand: {U"ab", U"c "} gives shape 2 x 2 with the codes 97, 98, 99, 32.
Arr text_mat(unsigned type, std::vector<std::u32string> rows) {
  Arr a{type, {rows.size(), rows.empty() ? 0 : rows[0].size()}, {}, {}};
  for (const auto& r : rows) a.data.insert(a.data.end(), r.begin(), r.end());
  return a;
}
// Fills dec and leaves data empty. The decimal branches of build index dec directly, so arrays of
// types 12 and 13 with elements have to be made here.
Arr decs(unsigned type, std::vector<std::string> texts) {
  return Arr{type, {texts.size()}, {}, texts};
}
Arr empty(unsigned type, std::vector<uint64_t> shape) { return Arr{type, shape, {}, {}}; }

// The product starts at 1, so an empty shape counts one element, and a zero on one axis makes the
// whole count 0: {3, 0} holds nothing though it has three rows.
uint64_t count_of(const std::vector<uint64_t>& shape) {
  uint64_t n = 1;
  for (uint64_t d : shape) n *= d;
  return n;
}

// Turns an Arr into a real block that the caller owns and releases with array_free, unless the
// block is handed to cmd_box through a slot and replaced there.
Pocket* build(const Arr& a) {
  Pocket* p = mkarray(a.type, unsigned(a.shape.size()), a.shape.data());
  if (p == nullptr) return nullptr;
  // Two words and one word per axis precede the data, so the rest of nwords is the data area. A
  // matrix of 10 words has 10 - 2 - 2 = 6 data words.
  const uint64_t data_words = p->nwords - 2 - a.shape.size();
  // Clearing comes first because the bit case below only sets bits with |=, the complex case
  // writes only the real part, and short value lists rely on zero for the rest. Nested blocks keep
  // the item slots mkarray gave them.
  if (a.type != ET_NESTED) std::memset(arraystart(p), 0, size_t(data_words) * 8);
  void* d = arraystart(p);
  const uint64_t n = count_of(a.shape);
  // Stops at the shape's count or when both value lists are used up, whichever comes first, so a
  // type without a case below can be built with no values.
  for (uint64_t i = 0; i < n && (i < a.data.size() || i < a.dec.size()); ++i) {
    const double v = i < a.data.size() ? a.data[i] : 0;
    switch (a.type) {
      case ET_CHAR0:
      case ET_CHAR8: static_cast<uint8_t*>(d)[i] = uint8_t(v); break;
      case ET_BIT:
        // Bits are packed from the high end of each byte: element 10 goes to byte 1 with mask 0x80
        // >> 2 = 0x20.
        if (v != 0) static_cast<uint8_t*>(d)[i / 8] |= uint8_t(0x80 >> (i % 8));
        break;
      case ET_INT8: static_cast<int8_t*>(d)[i] = int8_t(v); break;
      case ET_INT16: static_cast<int16_t*>(d)[i] = int16_t(v); break;
      case ET_INT32: static_cast<int32_t*>(d)[i] = int32_t(v); break;
      case ET_FLOAT: static_cast<double*>(d)[i] = v; break;
      case ET_CHAR16: static_cast<uint16_t*>(d)[i] = uint16_t(v); break;
      case ET_CHAR32: static_cast<uint32_t*>(d)[i] = uint32_t(v); break;
      // A complex element is two doubles. The imaginary part at 2 * i + 1 stays at the zero
      // written above.
      case ET_COMPLEX: static_cast<double*>(d)[2 * i] = v; break;
      case ET_DECF:
      case ET_DECF2: {
        const apldecf128 x = strtod128(a.dec[i].c_str(), nullptr);
        // Copying the 16 bytes avoids a typed store, so the data area need not be aligned for the
        // decimal type.
        std::memcpy(static_cast<uint8_t*>(d) + 16 * i, &x, 16);
        break;
      }
      default: break;
    }
  }
  return p;
}

// Compares a result block with the expected array: type, shape and the bytes
// of every element (floats bit for bit, so -0.0 and NaN are told apart).
void expect_block(const Pocket* got, const Arr& want) {
  // An ASSERT here leaves only this function; the calling test carries on. The fatal checks on
  // type, rank and axes must precede the memcmp, which would otherwise compare areas of different
  // size or layout.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(pocket_kind(got), unsigned(KIND_SIMPLE));
  ASSERT_EQ(pocket_type(got), want.type);
  ASSERT_EQ(pocket_rank(got), want.shape.size());
  for (size_t i = 0; i < want.shape.size(); ++i) ASSERT_EQ(pocket_dims(got)[i], want.shape[i]) << "axis " << i;
  // The expected block goes through the same build as the inputs, so both sides of the memcmp have
  // the same encoding. It is made after the last fatal check, so no early return can skip the
  // array_free at the end.
  Pocket* w = build(want);
  const uint64_t n = count_of(want.shape);
  // Bits round up to whole bytes: 9 elements take (9 + 7) / 8 = 2. Other types take their size
  // from the property table.
  const size_t bytes = want.type == ET_BIT ? size_t((n + 7) / 8) : size_t(n * ELTYPE_PROPS[want.type].bytes);
  EXPECT_EQ(0, std::memcmp(arraystart(got), arraystart(w), bytes));
  if (want.type == ET_FLOAT || want.type == ET_INT16 || want.type == ET_INT32 || want.type == ET_INT8) {
    // Runs only when the bytes differ, and then lists every element, equal ones too, so that the
    // failure shows the whole result beside the expected values.
    for (uint64_t i = 0; i < n && std::memcmp(arraystart(got), arraystart(w), bytes) != 0; ++i) {
      double g = 0;
      if (want.type == ET_FLOAT) g = static_cast<const double*>(arraystart(got))[i];
      if (want.type == ET_INT32) g = static_cast<const int32_t*>(arraystart(got))[i];
      if (want.type == ET_INT16) g = static_cast<const int16_t*>(arraystart(got))[i];
      if (want.type == ET_INT8) g = static_cast<const int8_t*>(arraystart(got))[i];
      ADD_FAILURE() << "element " << i << ": got " << g << " want " << want.data[i];
    }
  } else if (want.type == ET_CHAR8 || want.type == ET_CHAR16 || want.type == ET_CHAR32 || want.type == ET_CHAR0) {
    // Characters are listed as decimal codes, so blanks, control codes and codes outside ASCII
    // stay readable in a failure message.
    std::string g, e;
    for (uint64_t i = 0; i < n; ++i) {
      const unsigned sz = ELTYPE_PROPS[want.type].bytes;
      uint32_t c = 0;
      // Copies 1, 2 or 4 bytes into the low end of a zeroed 32-bit value, which yields the
      // element's code on a little-endian machine.
      std::memcpy(&c, static_cast<const uint8_t*>(arraystart(got)) + i * sz, sz);
      g.append(std::to_string(c)).push_back(' ');
      e.append(std::to_string(uint32_t(want.data[i]))).push_back(' ');
    }
    EXPECT_EQ(g, e);
  }
  array_free(w);
}

// Calls cmd_box the way the command loop does: the slots point at the loop's
// block variables, and whatever they hold afterwards is freed.
struct LoopCall {
  // This member is itself the variable the slot points at. When box converts the argument, the new
  // block's address appears here, and the destructor frees that one.
  Pocket* left = nullptr;
  Pocket* right = nullptr;
  Pocket* result = nullptr;
  int error = 0;

  // The whole call happens in the constructor. The slots receive the addresses of this object's
  // members, so the object must stay where it is while cmd_box runs. A null argument pointer means
  // the argument is absent.
  LoopCall(const Arr* l, const Arr* r) {
    left = l ? build(*l) : nullptr;
    right = r ? build(*r) : nullptr;
    ap_left_slot = &left;
    ap_right_slot = &right;
    try {
      // If cmd_box throws, the assignment does not take place and result stays null, which the
      // error test checks. An error of 0 means that it returned normally.
      result = cmd_box(left, right);
    } catch (const ApSignal& s) {
      error = s.code;
    }
  }
  ~LoopCall() {
    // The slots are cleared first, because they are globals that would otherwise go on pointing
    // into a destroyed object.
    ap_left_slot = nullptr;
    ap_right_slot = nullptr;
    array_free(left);
    array_free(right);
    array_free(result);
  }
};

// Every test starts with the error handling set up, since the tests catch APL errors as C++
// exceptions, and ends with the global callback and slots cleared so that nothing leaks into the
// next test.
class BoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ap_set_return_point();
    ap_install_error_handler();
  }
  void TearDown() override {
    set_error_callback(nullptr);
    // Needed for tests that point the slots at their own local variables without a LoopCall; those
    // variables are gone once the test body returns.
    ap_left_slot = nullptr;
    ap_right_slot = nullptr;
  }
};

struct Case {
  const char* name;
  // Absent means that box is called without a left argument and chooses its defaults. When
  // present, its first element is the delimiter and an optional second one the fill.
  std::optional<Arr> left;
  Arr right;
  Arr want;
};

// Shorthands for the table.
const unsigned C0 = ET_CHAR0, B1 = ET_BIT, I8 = ET_INT8, I16 = ET_INT16, I32 = ET_INT32, F64 = ET_FLOAT,
               C7 = ET_CHAR8, C8 = ET_CHAR16, C9 = ET_CHAR32;

// A vector is cut at each delimiter, so n delimiters give n + 1 rows, as wide as the longest
// piece, with shorter ones padded. "a,bcd" with ",*" gives the pieces "a" and "bcd", hence 2 x 3
// with rows "a**" and "bcd". With ",," every piece is empty and the result is 3 x 0.
const std::vector<Case>& cases() {
  // A matrix loses the trailing fill of each row and gets the delimiter between rows. One-byte
  // types with delimiter and fill both 4 or both 32 write no delimiter after an empty row: "ab", "
  // ", "cd" gives "ab cd", while the char16 path gives "ab  cd" and a comma delimiter "ab,,cd".
  static const std::vector<Case> table = {
      // ---- vector to matrix, one-byte path ----
      {"given delimiter", text(C7, U","), text(C7, U"ab,c"), text_mat(C7, {U"ab", U"c "})},
      {"trailing delimiter gives a row of fill", text(C7, U","), text(C7, U"ab,c,"),
       text_mat(C7, {U"ab", U"c ", U"  "})},
      {"leading delimiter gives a first row of fill", text(C7, U","), text(C7, U",ab"), text_mat(C7, {U"  ", U"ab"})},
      {"repeated delimiters give rows of fill", text(C7, U","), text(C7, U"a,,b"),
       text_mat(C7, {U"a", U" ", U"b"})},
      {"only delimiters give rows of width 0", text(C7, U","), text(C7, U",,"), empty(C7, {3, 0})},
      {"default splits type 7 at blanks", std::nullopt, text(C7, U"ab c"), text_mat(C7, {U"ab", U"c "})},
      {"default splits type 0 at 4", std::nullopt, vec(C0, {97, 98, 4, 99}), mat(C0, 2, 2, {97, 98, 99, 4})},
      {"default splits int8 at 0", std::nullopt, vec(I8, {1, -2, 0, 3}), mat(I8, 2, 2, {1, -2, 3, 0})},
      {"delimiter and fill", text(C7, U",*"), text(C7, U"a,bcd"), text_mat(C7, {U"a**", U"bcd"})},
      {"scalar left", scalar(C7, ';'), text(C7, U"x;yz"), text_mat(C7, {U"x ", U"yz"})},
      {"scalar right", std::nullopt, scalar(C7, 'q'), text_mat(C7, {U"q"})},
      {"scalar right equal to the delimiter", text(C7, U","), scalar(C7, ','), empty(C7, {2, 0})},
      {"bits without left become int8", std::nullopt, vec(B1, {1, 1, 0, 1}), mat(I8, 2, 2, {1, 1, 1, 0})},
      {"bits both sides become int8", vec(B1, {0}), vec(B1, {1, 0, 0, 1, 1}),
       mat(I8, 3, 2, {1, 0, 0, 0, 1, 1})},
      {"int8 with fill", vec(I8, {-1, 9}), vec(I8, {5, -1, 6, 7}), mat(I8, 2, 2, {5, 9, 6, 7})},
      // ---- vector to matrix, per-type path ----
      {"int16 given delimiter", vec(I16, {-1}), vec(I16, {5, -1, 7, 7, -1}), mat(I16, 3, 2, {5, 0, 7, 7, 0, 0})},
      {"int16 default", std::nullopt, vec(I16, {300, 0, -300, 1}), mat(I16, 2, 2, {300, 0, -300, 1})},
      {"int32 delimiter and fill", vec(I32, {70000, 9}), vec(I32, {1, 70000, 2, 3}), mat(I32, 2, 2, {1, 9, 2, 3})},
      {"int32 compares all four bytes", vec(I32, {65536}), vec(I32, {1, 0, 65536, 2}), mat(I32, 2, 2, {1, 0, 2, 0})},
      {"float default splits at 0.0 and -0.0", std::nullopt, vec(F64, {1.5, 0.0, 2, -0.0, 3}),
       mat(F64, 3, 1, {1.5, 2, 3})},
      {"float -0.0 delimiter splits at 0.0", vec(F64, {-0.0, 7}), vec(F64, {1, 0.0, 2, 3}),
       mat(F64, 2, 2, {1, 7, 2, 3})},
      {"float NaN delimiter never splits", vec(F64, {kNaN}), vec(F64, {1, kNaN, 2}), mat(F64, 1, 3, {1, kNaN, 2})},
      {"float keeps -0.0 and NaN elements", vec(F64, {9}), vec(F64, {-0.0, kNaN, 9, 4}),
       mat(F64, 2, 2, {-0.0, kNaN, 4, 0.0})},
      {"char16 default", std::nullopt, text(C8, U"a\u263A b"), text_mat(C8, {U"a\u263A", U"b "})},
      {"char16 delimiter and fill", text(C8, U"\u2014_"), text(C8, U"ab\u2014c"), text_mat(C8, {U"ab", U"c_"})},
      {"char32 default", std::nullopt, text(C9, U"\U0001F600 xy"), text_mat(C9, {U"\U0001F600 ", U"xy"})},
      // ---- unification ----
      {"int16 left widens an int8 right", vec(I16, {-1}), vec(I8, {1, -1, 2}), mat(I16, 2, 1, {1, 2})},
      {"int16 left above int8 range", vec(I16, {1000}), vec(I8, {4, 5}), mat(I16, 1, 2, {4, 5})},
      {"bit left with int32 right", vec(B1, {0}), vec(I32, {5, 0, 6, 7}), mat(I32, 2, 2, {5, 0, 6, 7})},
      {"bit left with int8 right", vec(B1, {1}), vec(I8, {2, 1, 3}), mat(I8, 2, 1, {2, 3})},
      {"int8 left with float right", vec(I8, {0}), vec(F64, {1, 0, 2}), mat(F64, 2, 1, {1, 2})},
      {"float left widens an int32 right", vec(F64, {2.5}), vec(I32, {1, 2, 3}), mat(F64, 1, 3, {1, 2, 3})},
      {"bits right with float left", vec(F64, {0}), vec(B1, {1, 0, 1}), mat(F64, 2, 1, {1, 1})},
      {"char8 left widened to char16", text(C7, U","), text(C8, U"a,b"), text_mat(C8, {U"a", U"b"})},
      {"char8 left widened to char32", text(C7, U",#"), text(C9, U"\U00010000,bc"),
       text_mat(C9, {U"\U00010000#", U"bc"})},
      {"char32 left widens a char16 right", text(C9, U","), text(C8, U"a,b"), text_mat(C9, {U"a", U"b"})},
      {"char16 left widened to char32", text(C8, U"\u00E9"), text(C9, U"x\u00E9y"), text_mat(C9, {U"x", U"y"})},
      // ---- matrix to vector, one-byte path ----
      {"blank row writes no delimiter", std::nullopt, text_mat(C7, {U"ab", U"  ", U"cd"}), text(C7, U"ab cd")},
      {"trailing fill removed", text(C7, U","), text_mat(C7, {U"ab  ", U"c   "}), text(C7, U"ab,c")},
      {"delimiter and fill round trip", text(C7, U",*"), text_mat(C7, {U"a**", U"bcd"}), text(C7, U"a,bcd")},
      {"delimiter other than fill keeps empty rows", text(C7, U","), text_mat(C7, {U"ab", U"  ", U"cd"}),
       text(C7, U"ab,,cd")},
      {"fill other than 4 or 32 keeps empty rows", text(C7, U"**"), text_mat(C7, {U"ab", U"**", U"cd"}),
       text(C7, U"ab**cd")},
      {"type 0 rows of 4", std::nullopt, mat(C0, 3, 2, {97, 4, 4, 4, 98, 99}), vec(C0, {97, 4, 98, 99})},
      {"last row all blank keeps the delimiter before it", std::nullopt, text_mat(C7, {U"ab", U"  "}),
       text(C7, U"ab ")},
      {"first row all blank writes no delimiter", std::nullopt, text_mat(C7, {U"  ", U"ab"}), text(C7, U"ab")},
      {"single blank row", std::nullopt, text_mat(C7, {U"   "}), empty(C7, {0})},
      {"int8 fill 0 keeps empty rows", std::nullopt, mat(I8, 3, 2, {1, 2, 0, 0, 3, 0}), vec(I8, {1, 2, 0, 0, 3})},
      {"int8 delimiter and fill 32", vec(I8, {32, 32}), mat(I8, 3, 2, {5, 32, 32, 32, 7, 8}), vec(I8, {5, 32, 7, 8})},
      {"bits matrix becomes an int8 vector", std::nullopt, mat(B1, 2, 2, {1, 0, 1, 1}), vec(I8, {1, 0, 1, 1})},
      {"fill inside a row is kept", text(C7, U","), text_mat(C7, {U"a b ", U"cd  "}), text(C7, U"a b,cd")},
      // ---- matrix to vector, per-type path ----
      {"char16 keeps the delimiter after a blank row", std::nullopt, text_mat(C8, {U"ab", U"  ", U"cd"}),
       text(C8, U"ab  cd")},
      {"char32 delimiter and fill", text(C9, U";."), text_mat(C9, {U"\U0001F600.", U"..", U"zz"}),
       text(C9, U"\U0001F600;;zz")},
      {"int16 matrix", vec(I16, {-5}), mat(I16, 2, 3, {1, 2, 0, 3, 0, 0}), vec(I16, {1, 2, -5, 3})},
      {"int32 matrix with all-fill row", std::nullopt, mat(I32, 3, 2, {0, 0, 4, 0, 70000, 5}),
       vec(I32, {0, 4, 0, 70000, 5})},
      {"float -0.0 counts as the fill 0.0", std::nullopt, mat(F64, 2, 2, {1.5, -0.0, 2, 0.0}),
       vec(F64, {1.5, 0.0, 2})},
      {"float NaN fill matches nothing", vec(F64, {9, kNaN}), mat(F64, 1, 2, {1, kNaN}), vec(F64, {1, kNaN})},
      {"float fill -0.0 strips 0.0", vec(F64, {8, -0.0}), mat(F64, 2, 2, {3, 0.0, 0.0, 0.0}), vec(F64, {3, 8})},
      // ---- empty right argument: returns before any conversion ----
      {"empty vector gives 0 x 0", std::nullopt, empty(C7, {0}), empty(C7, {0, 0})},
      {"empty matrix gives an empty vector", std::nullopt, empty(I32, {0, 3}), empty(I32, {0})},
      {"empty rows of width 0 give an empty vector", text(C7, U","), empty(C7, {4, 0}), empty(C7, {0})},
      {"empty bits keep their type", std::nullopt, empty(B1, {0}), empty(B1, {0, 0})},
      {"empty right ignores an inconvertible left", text(C7, U","), empty(I32, {0}), empty(I32, {0, 0})},
      {"empty decimal right", std::nullopt, empty(ET_DECF, {0}), empty(ET_DECF, {0, 0})},
      {"empty complex right", vec(I8, {1}), empty(ET_COMPLEX, {2, 0}), empty(ET_COMPLEX, {0})},
  };
  return table;
}

TEST_F(BoxTest, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Turns the optional into the pointer LoopCall expects, with null for an absent left argument.
    LoopCall call(c.left ? &*c.left : nullptr, &c.right);
    // Fatal, because there is no result to compare after an error; the cases further down the
    // table are then not run.
    ASSERT_EQ(call.error, 0);
    expect_block(call.result, c.want);
  }
}

struct ErrorCase {
  const char* name;
  std::optional<Arr> left;
  std::optional<Arr> right;  // nullopt: absent
  // In the table, 4 stands for a rank that is too high, 5 for a left argument without one or two
  // elements, 11 for absent, nested or unmixable arguments, and 16 for type pairs or unified types
  // that box does not handle.
  int error;
};

Arr nested_vec(uint64_t n) { return Arr{ET_NESTED, {n}, {}, {}}; }

// Several rows carry two faults at once, and the code tells which check came first. A nested right
// argument of rank 3 gives 11, not 4, so nesting is checked before rank. Changing the order of the
// checks in box breaks these rows even if each check still works.
TEST_F(BoxTest, ErrorsInTheOrderOfTheChecks) {
  const Arr rank3 = Arr{C7, {1, 1, 1}, {65}, {}};
  const Arr nested_rank3 = Arr{ET_NESTED, {1, 1, 2}, {}, {}};
  const ErrorCase table[] = {
      // right argument first
      {"absent right", std::nullopt, std::nullopt, 11},
      {"absent right before a bad left", vec(I8, {1, 2, 3}), std::nullopt, 11},
      {"nested right (null item slots)", std::nullopt, nested_vec(2), 11},
      {"nested right before its rank", std::nullopt, nested_rank3, 11},
      {"empty nested right", std::nullopt, nested_vec(0), 11},
      {"right of rank 3", std::nullopt, rank3, 4},
      {"right rank before nested left", nested_vec(1), rank3, 4},
      // then the left argument
      {"nested left", nested_vec(1), text(C7, U"ab"), 11},
      {"nested left before its count", nested_vec(3), text(C7, U"ab"), 11},
      {"left of rank 2", mat(C7, 1, 1, {44}), text(C7, U"ab"), 4},
      {"left rank before its count", mat(C7, 3, 1, {44, 45, 46}), text(C7, U"ab"), 4},
      {"left of three elements", text(C7, U",*#"), text(C7, U"ab"), 5},
      {"left without elements", empty(C7, {0}), text(C7, U"ab"), 5},
      {"left count checked before the empty right returns", empty(C7, {0}), empty(C7, {0}), 5},
      // then unification through the matrix
      {"character left, numeric right", text(C7, U","), vec(I32, {1, 2}), 11},
      {"numeric left, character right", vec(I32, {1}), text(C7, U"ab"), 11},
      {"bit left, character right", vec(B1, {1}), text(C8, U"ab"), 11},
      {"type 0 left, type 7 right", vec(C0, {4}), text(C7, U"ab"), 16},
      {"type 7 left, type 0 right", text(C7, U","), vec(C0, {97}), 16},
      {"bits with type 0", vec(B1, {1}), vec(C0, {97}), 11},
      {"complex left with int32 right", Arr{ET_COMPLEX, {1}, {0}, {}}, vec(I32, {1, 2}), 16},
      // unified types without box operations
      {"decimal right alone", std::nullopt, decs(ET_DECF, {"1", "0", "2"}), 16},
      {"decimal left converts an int32 right, then 16", decs(ET_DECF, {"0"}), vec(I32, {1, 0, 2}), 16},
      {"float left with decimal right", vec(F64, {0}), decs(ET_DECF, {"1.5"}), 16},
      {"bits right with decimal left", decs(ET_DECF, {"1"}), vec(B1, {1, 0}), 16},
      {"complex right alone", std::nullopt, Arr{ET_COMPLEX, {2}, {1, 2}, {}}, 16},
      {"int8 left with complex right", vec(I8, {0}), Arr{ET_COMPLEX, {2}, {1, 2}, {}}, 16},
      {"type 11 on both sides", Arr{ET_SIXTEEN, {1}, {}, {}}, Arr{ET_SIXTEEN, {2}, {}, {}}, 16},
      {"type 11 left with int32 right", Arr{ET_SIXTEEN, {1}, {}, {}}, vec(I32, {1}), 11},
      {"type 13 left with float right", decs(ET_DECF2, {"1"}), vec(F64, {1, 2}), 16},
      {"int32 left with type 13 right", vec(I32, {1}), decs(ET_DECF2, {"1"}), 16},
      {"decimal right with type 13 left", decs(ET_DECF2, {"1"}), decs(ET_DECF, {"1"}), 16},
  };
  for (const ErrorCase& c : table) {
    SCOPED_TRACE(c.name);
    LoopCall call(c.left ? &*c.left : nullptr, c.right ? &*c.right : nullptr);
    // EXPECT rather than ASSERT, so one wrong code does not hide the rows after it.
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(call.result, nullptr);
  }
}

// Blocks whose header says nested by kind or names no element type are
// refused before anything reads their data or item slots.
TEST_F(BoxTest, HeadersThatAreNotSimpleArraysAreRefusedWith11) {
  // The first two patches are kinds, held in the low four bits of the header; the other two are
  // element types 14 and 15, held in bits 8 to 11.
  for (uint64_t patch : {uint64_t(KIND_NESTED), uint64_t(KIND_OBJREF), uint64_t(14) << 8, uint64_t(15) << 8}) {
    SCOPED_TRACE(patch);
    for (bool on_left : {false, true}) {
      const Arr good = vec(I32, {1, 2});
      Pocket* l = build(vec(I32, {1}));
      Pocket* r = build(good);
      Pocket* bad = on_left ? l : r;
      // The true header is put back before the block is freed, so array_free gets the block as
      // build made it.
      const uint64_t saved = bad->header;
      // The patch's size selects the field: kinds are below 16, while 14 << 8 is 3584. The mask
      // clears just that field and leaves the rest of the header alone.
      if (patch < 16) bad->header = (bad->header & ~uint64_t(0xF)) | patch;
      else bad->header = (bad->header & ~uint64_t(0xF00)) | patch;
      int error = 0;
      try {
        // Should box accept the bad header after all, its result is still freed and error stays 0,
        // which fails the check below.
        array_free(cmd_box(l, r));
      } catch (const ApSignal& s) {
        error = s.code;
      }
      EXPECT_EQ(error, 11) << on_left;
      bad->header = saved;
      array_free(l);
      array_free(r);
    }
  }
}

// ---- Slots ------------------------------------------------------------------------

TEST_F(BoxTest, ConvertedArgumentsReplaceTheBlocksInTheLoopSlots) {
  struct SlotCase {
    const char* name;
    Arr left;
    Arr right;
    unsigned left_after;   // element type in the slot afterwards
    unsigned right_after;
  };
  // An argument is replaced only when the common type differs from its own: int16 with int8
  // changes the right slot alone, whereas bits on both sides change both, since box works on bits
  // as int8.
  const SlotCase table[] = {
      {"right converted", vec(I16, {-1}), vec(I8, {1, -1, 2}), I16, I16},
      {"left converted", vec(B1, {0}), vec(I32, {5, 0, 6}), I32, I32},
      {"both converted", vec(B1, {0}), vec(B1, {1, 0, 1}), I8, I8},
      {"nothing converted", text(C7, U","), text(C7, U"a,b"), C7, C7},
  };
  for (const SlotCase& c : table) {
    SCOPED_TRACE(c.name);
    LoopCall call(&c.left, &c.right);
    ASSERT_EQ(call.error, 0);
    ASSERT_NE(call.left, nullptr);
    ASSERT_NE(call.right, nullptr);
    // call.left is the slot's variable, so this reads the type of whatever block box left there.
    EXPECT_EQ(pocket_type(call.left), c.left_after);
    EXPECT_EQ(pocket_type(call.right), c.right_after);
    // The slot's block holds the converted values, element for element.
    EXPECT_EQ(array_count(call.right), count_of(c.right.shape));
  }
  // No left argument and a bits right: the right slot receives int8.
  const Arr bits = vec(B1, {1, 0, 1});
  LoopCall call(nullptr, &bits);
  ASSERT_EQ(call.error, 0);
  EXPECT_EQ(call.left, nullptr);
  expect_block(call.right, vec(I8, {1, 0, 1}));
}

// A conversion that fails leaves the slots as they were.
TEST_F(BoxTest, AFailedConversionLeavesTheSlots) {
  const Arr l = text(C7, U",");
  const Arr r = vec(I32, {1, 2});
  LoopCall call(&l, &r);
  EXPECT_EQ(call.error, 11);
  // Both types are read after the error: the slots must still hold usable blocks, because the loop
  // would free them next.
  EXPECT_EQ(pocket_type(call.left), C7);
  EXPECT_EQ(pocket_type(call.right), I32);
}

// Called outside the loop (no slots, or slots holding other blocks), box
// leaves the caller's blocks untouched and frees its converted copies itself.
TEST_F(BoxTest, WithoutSlotsTheArgumentsAreUntouched) {
  // Stands for a slot whose content is not one of the arguments. It must still be null after the
  // call, which shows that box did not store its converted copy there.
  Pocket* other = nullptr;
  for (bool stale_slots : {false, true}) {
    SCOPED_TRACE(stale_slots);
    ap_left_slot = stale_slots ? &other : nullptr;
    ap_right_slot = stale_slots ? &other : nullptr;
    // Bits on both sides force a conversion of each argument, so there really are copies for box
    // to make and release.
    Pocket* l = build(vec(B1, {0}));
    Pocket* r = build(vec(B1, {1, 1, 0, 1}));
    // Saves every word of the block, header and shape included, so that a change anywhere in it is
    // noticed.
    const std::vector<uint64_t> lw(pocket_words(l), pocket_words(l) + l->nwords);
    const std::vector<uint64_t> rw(pocket_words(r), pocket_words(r) + r->nwords);
    Pocket* result = cmd_box(l, r);
    expect_block(result, mat(I8, 2, 2, {1, 1, 1, 0}));
    EXPECT_EQ(0, std::memcmp(lw.data(), l, lw.size() * 8));
    EXPECT_EQ(0, std::memcmp(rw.data(), r, rw.size() * 8));
    EXPECT_EQ(other, nullptr);
    array_free(result);
    array_free(l);
    array_free(r);
  }
}

// The same bits block passed as both arguments is converted once per side and
// freed once.
TEST_F(BoxTest, TheSameBlockOnBothSides) {
  Pocket* both = build(vec(B1, {1}));
  Pocket* l = both;
  Pocket* r = both;
  // Two separate variables hold the same address, as in a loop whose arguments share a block. Each
  // can then receive its own converted copy.
  ap_left_slot = &l;
  ap_right_slot = &r;
  Pocket* result = cmd_box(l, r);
  // The delimiter 1 equals the only element, so there are two empty pieces and a 2 x 0 result.
  expect_block(result, empty(I8, {2, 0}));
  EXPECT_NE(l, both);
  EXPECT_NE(r, both);
  EXPECT_NE(l, r);
  // The original block must not be freed here: box took it over when it replaced both slots. Only
  // the result and the two copies belong to the test.
  array_free(result);
  array_free(l);
  array_free(r);
}

// ---- Module pieces ----------------------------------------------------------------

TEST_F(BoxTest, ElementSizesAndWideTypeDefaults) {
  // Indexed by element type number. The entry for type 1 is -1, not a byte count, and the types
  // from 10 on give 0. The second loop ends at 15 because the header's type field has four bits.
  const int want[10] = {1, -1, 1, 2, 4, 8, 4, 1, 2, 4};
  for (unsigned t = 0; t < 10; ++t) EXPECT_EQ(box_element_size(t), want[t]) << t;
  for (unsigned t = 10; t < 16; ++t) EXPECT_EQ(box_element_size(t), 0) << t;
  // Without a left argument each wider type splits at its own default and
  // pads with it, in both directions.
  struct Default {
    unsigned type;
    double value;
  };
  for (Default d : {Default{I16, 0}, Default{I32, 0}, Default{F64, 0}, Default{C8, 32}, Default{C9, 32}}) {
    SCOPED_TRACE(d.type);
    // With default 32 the vector 1, 2, 32, 3 splits into 1, 2 and 3, and the short row is padded
    // to 3, 32. Joining strips that 32 and puts the delimiter back, so each direction is the
    // other's expected result.
    const Arr vector = vec(d.type, {1, 2, d.value, 3});
    const Arr matrix = mat(d.type, 2, 2, {1, 2, 3, d.value});
    const LoopCall to_matrix(nullptr, &vector);
    EXPECT_EQ(to_matrix.error, 0);
    expect_block(to_matrix.result, matrix);
    const LoopCall to_vector(nullptr, &matrix);
    EXPECT_EQ(to_vector.error, 0);
    expect_block(to_vector.result, vector);
  }
}

// ---- Seeded comparison with a reference ------------------------------------------

// Reference splitter and joiner over values (comparison as the type defines
// it), written as plainly as possible.
struct Ref {
  // Set for types with one-byte elements. It matters to join alone, since only those types can
  // omit the delimiter after an empty row.
  bool one_byte;
  double delimiter;
  double fill;
  // Floats compare as doubles; the other values are exact small integers.
  bool same(double a, double b) const { return a == b; }
  Arr split(unsigned type, const std::vector<double>& v) const {
    // Starts with one empty row, so input without a delimiter gives one row, and a trailing
    // delimiter leaves a last row that is all fill.
    std::vector<std::vector<double>> rows(1);
    for (double x : v) {
      if (same(x, delimiter)) rows.emplace_back();
      else rows.back().push_back(x);
    }
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    Arr out{type, {rows.size(), width}, {}, {}};
    for (const auto& r : rows) {
      out.data.insert(out.data.end(), r.begin(), r.end());
      // Appends the missing elements: a row of 1 in a width of 3 gets 2 fills, and the longest row
      // gets none.
      out.data.insert(out.data.end(), width - r.size(), fill);
    }
    return out;
  }
  Arr join(unsigned type, uint64_t rows, uint64_t width, const std::vector<double>& m) const {
    Arr out{type, {0}, {}, {}};
    // Follows the one-byte rule: delimiter and fill must be equal, and that value 4 or 32. With
    // int8 and 0 for both, empty rows keep their delimiter.
    const bool drop = one_byte && delimiter == fill && (fill == 4 || fill == 32);
    for (uint64_t r = 0; r < rows; ++r) {
      // k ends as the row's length without trailing fill. Fill followed by another value is kept,
      // and a NaN fill matches nothing, so k then stays at width.
      uint64_t k = width;
      while (k > 0 && same(m[r * width + k - 1], fill)) --k;
      out.data.insert(out.data.end(), m.begin() + long(r * width), m.begin() + long(r * width + k));
      // Written between rows, so never after the last one. An empty last row therefore still
      // leaves the delimiter of the row before it: "ab", "  " gives "ab ".
      if (r + 1 < rows && !(drop && k == 0)) out.data.push_back(delimiter);
    }
    // The length is known only after all rows are joined; until then the shape holds a placeholder
    // 0.
    out.shape[0] = out.data.size();
    return out;
  }
};

TEST_F(BoxTest, RandomVectorsAndMatricesAgreeWithTheReference) {
  // The fixed seed and plain % instead of a library distribution make every run, on each standard
  // library, draw the same data, so a failing type and round can be repeated.
  std::mt19937_64 rng(0x5EED0B0C);
  struct TypeCase {
    unsigned type;
    std::vector<double> alphabet;  // the first is the delimiter, the second the fill
  };
  // The alphabets hold near misses of the delimiter, so a comparison that looks at part of an
  // element fails. 0x2015 shares the high byte of 0x2014 and 0x1014 the low byte; 65536 + 70000
  // agrees with 70000 in the low 16 bits, as do 0xFFFF and 0x1FFFF with 0x10FFFF. The float rows
  // add zeros of both signs and NaN.
  const TypeCase types[] = {
      {C7, {',', ' ', 'a', 'b', 200}},
      {C7, {' ', ' ', 'a', 'b'}},
      {C0, {4, 4, 97, 98}},
      {I8, {0, 0, 1, -1, 127}},
      {I8, {32, 32, 1, -128}},
      {I16, {-1, 7, 0, 300, -300}},
      {I32, {70000, 0, 1, -70000, 65536 + 70000}},
      {F64, {0.0, -0.0, 1.5, kNaN, -2.0}},
      {F64, {kNaN, 3.0, 0.0, -0.0, 1.0}},
      {C8, {0x2014, ' ', 'a', 0x2015, 0x1014}},
      {C9, {0x10FFFF, ' ', 'a', 0x1FFFF, 0xFFFF}},
  };
  for (const TypeCase& tc : types) {
    const Ref ref{ELTYPE_PROPS[tc.type].bytes == 1, tc.alphabet[0], tc.alphabet[1]};
    const Arr left = vec(tc.type, {tc.alphabet[0], tc.alphabet[1]});
    for (int round = 0; round < 60; ++round) {
      // Lengths run from 1 to 12. Zero is left out because box answers an empty vector with 0 x 0,
      // while the reference would give one row of width 0.
      std::vector<double> v(1 + rng() % 12);
      for (double& x : v) x = tc.alphabet[rng() % tc.alphabet.size()];
      SCOPED_TRACE("type " + std::to_string(tc.type) + " round " + std::to_string(round));
      const Arr right = vec(tc.type, v);
      LoopCall split(&left, &right);
      ASSERT_EQ(split.error, 0);
      const Arr want = ref.split(tc.type, v);
      expect_block(split.result, want);

      // Any matrix (not only what split produced) joins as the reference does.
      const uint64_t rows = 1 + rng() % 4, width = 1 + rng() % 4;
      // Rows and width are both 1 to 4. With width 0 box returns an empty vector, but the
      // reference could still write delimiters between the rows.
      std::vector<double> m(rows * width);
      for (double& x : m) x = tc.alphabet[rng() % tc.alphabet.size()];
      const Arr matrix = mat(tc.type, rows, width, m);
      // split is still alive here, and the slots now point at join's members instead. That does no
      // harm, since a LoopCall uses the slots only during its constructor.
      LoopCall join(&left, &matrix);
      ASSERT_EQ(join.error, 0);
      expect_block(join.result, ref.join(tc.type, rows, width, m));
    }
  }
}

}  // namespace
