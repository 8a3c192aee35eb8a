// avx: relabelling one-byte text in place versus a new int16 result, the
// result type of each width, shapes carried over, and the type errors.
#include <cmath>

#include "commands/commands.h"
#include "tests/commands/blocks.h"

namespace {

using AvxTest = HandlerTest;

TEST_F(AvxTest, AsciiTextIsRelabelledInPlace) {
  for (unsigned type : {unsigned(ET_CHAR0), unsigned(ET_CHAR8)}) {
    SCOPED_TRACE(type);
    BlockPtr right(make_text(type, U"AB"));
    const uint64_t header_before = right.get()->header;
    Pocket* result;
    ASSERT_EQ(call_handler(cmd_avx, right.get(), &result), 0);
    EXPECT_EQ(result, right.get());  // the same block
    EXPECT_EQ(pocket_type(result), unsigned(ET_INT8));
    EXPECT_EQ(result->header & ~uint64_t(0xF00), header_before & ~uint64_t(0xF00));  // kind and rank kept
    EXPECT_EQ(values_of(result), (std::vector<uint64_t>{65, 66}));
    EXPECT_EQ(shape_of(result), std::vector<uint64_t>{2});
  }
}

TEST_F(AvxTest, EmptyAndScalarOneByteTextStayInPlace) {
  BlockPtr empty(make_text(ET_CHAR8, U""));
  Pocket* result;
  ASSERT_EQ(call_handler(cmd_avx, empty.get(), &result), 0);
  EXPECT_EQ(result, empty.get());
  EXPECT_EQ(pocket_type(result), unsigned(ET_INT8));
  EXPECT_EQ(shape_of(result), std::vector<uint64_t>{0});

  BlockPtr scalar(make_block(ET_CHAR8, {}, {'z'}));
  ASSERT_EQ(call_handler(cmd_avx, scalar.get(), &result), 0);
  EXPECT_EQ(result, scalar.get());
  EXPECT_EQ(pocket_rank(result), 0u);
  EXPECT_EQ(values_of(result), std::vector<uint64_t>{'z'});
}

TEST_F(AvxTest, HighByteGivesANewInt16Block) {
  // A 2x2 matrix with 200 in it; every byte comes out unsigned.
  BlockPtr right(make_block(ET_CHAR8, {2, 2}, {'a', 200, 255, 0}));
  Pocket* raw;
  ASSERT_EQ(call_handler(cmd_avx, right.get(), &raw), 0);
  BlockPtr result(raw);
  ASSERT_NE(raw, right.get());
  EXPECT_EQ(pocket_type(raw), unsigned(ET_INT16));
  EXPECT_EQ(pocket_kind(raw), unsigned(KIND_SIMPLE));
  EXPECT_EQ(shape_of(raw), (std::vector<uint64_t>{2, 2}));
  EXPECT_EQ(values_of(raw), (std::vector<uint64_t>{'a', 200, 255, 0}));
  EXPECT_EQ(pocket_type(right.get()), unsigned(ET_CHAR8));  // the argument is left alone
}

// The one high byte of a long text decides the result wherever it lies: in
// the first word, at a word's edge, in the middle of a 32-byte block, or in
// the tail after the last whole word.
TEST_F(AvxTest, OneHighByteAnywhereInALongTextGivesInt16) {
  constexpr uint64_t kLength = 1003;
  for (uint64_t at : {uint64_t(0), uint64_t(7), uint64_t(8), uint64_t(47), uint64_t(999), kLength - 1}) {
    SCOPED_TRACE(at);
    std::vector<uint64_t> codes(kLength, 'q');
    codes[at] = 128;
    BlockPtr right(make_block(ET_CHAR8, {kLength}, codes));
    Pocket* raw;
    ASSERT_EQ(call_handler(cmd_avx, right.get(), &raw), 0);
    BlockPtr result(raw);
    ASSERT_NE(raw, right.get());
    EXPECT_EQ(pocket_type(raw), unsigned(ET_INT16));
    EXPECT_EQ(values_of(raw), codes);
  }
}

TEST_F(AvxTest, WiderCharactersGiveWiderNumbers) {
  struct Row {
    unsigned type;
    std::vector<uint64_t> codes;
    unsigned result_type;
  } rows[] = {
      {ET_CHAR16, {0, 65, 0x8000, 0xFFFF}, ET_INT32},                     // no sign from the top bit
      {ET_CHAR32, {8743, 0x10FFFF, 0xFFFFFFFFull, 0x80000000ull}, ET_FLOAT},  // exact up to 2^32 - 1
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    BlockPtr right(make_block(r.type, {1, r.codes.size()}, r.codes));
    Pocket* raw;
    ASSERT_EQ(call_handler(cmd_avx, right.get(), &raw), 0);
    BlockPtr result(raw);
    EXPECT_NE(raw, right.get());
    EXPECT_EQ(pocket_type(raw), r.result_type);
    EXPECT_EQ(shape_of(raw), (std::vector<uint64_t>{1, r.codes.size()}));
    EXPECT_EQ(values_of(raw), r.codes);
  }
  BlockPtr one(make_text(ET_CHAR32, U"\u2227"));
  Pocket* raw;
  ASSERT_EQ(call_handler(cmd_avx, one.get(), &raw), 0);
  BlockPtr result(raw);
  EXPECT_EQ(static_cast<const double*>(arraystart(raw))[0], 8743.0);
}

TEST_F(AvxTest, OtherTypesAreError11) {
  for (unsigned type : {unsigned(ET_BIT), unsigned(ET_INT8), unsigned(ET_INT32), unsigned(ET_FLOAT),
                        unsigned(ET_COMPLEX), unsigned(ET_DECF)}) {
    SCOPED_TRACE(type);
    BlockPtr right(make_block(type, {2}, {}));
    Pocket* result;
    EXPECT_EQ(call_handler(cmd_avx, right.get(), &result), 11);
  }
  // A nested argument, even one with an empty slot, is refused by its type.
  BlockPtr nested(make_nested({make_text(ET_CHAR8, U"x"), nullptr}));
  Pocket* result;
  EXPECT_EQ(call_handler(cmd_avx, nested.get(), &result), 11);
}

}  // namespace
