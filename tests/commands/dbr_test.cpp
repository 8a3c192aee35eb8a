// dbr: squeezing blanks in place in every character width, the new dimension
// and word count, scalars passed through, and the errors in their order.
#include "commands/commands.h"
#include "tests/commands/blocks.h"

namespace {

using DbrTest = HandlerTest;

struct SqueezeCase {
  std::u32string in;
  std::u32string out;
};
const SqueezeCase kSqueezeCases[] = {
    // leading, inner and trailing runs
    {U"  a   b  ", U"a b"},
    {U"a b c", U"a b c"},
    {U"   ", U""},
    {U"", U""},
    {U" x", U"x"},
    {U"x ", U"x"},
    {U"x", U"x"},
    {U"ab  cd   ef", U"ab cd ef"},
    // only the blank 32 counts: tabs and other controls stay
    {U"\t a \t", U"\t a \t"},
};

TEST_F(DbrTest, SqueezesInPlaceInEveryWidth) {
  for (unsigned type : {unsigned(ET_CHAR0), unsigned(ET_CHAR8), unsigned(ET_CHAR16), unsigned(ET_CHAR32)}) {
    const uint64_t width = ELTYPE_PROPS[type].bytes;
    for (const SqueezeCase& c : kSqueezeCases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " input length " << c.in.size());
      BlockPtr right(make_text(type, c.in));
      Pocket* result;
      ASSERT_EQ(call_handler(cmd_dbr, right.get(), &result), 0);
      EXPECT_EQ(result, right.get());
      EXPECT_EQ(pocket_type(result), type);
      EXPECT_EQ(shape_of(result), std::vector<uint64_t>{c.out.size()});
      EXPECT_EQ(values_of(result), std::vector<uint64_t>(c.out.begin(), c.out.end()));
      EXPECT_EQ(result->nwords, (c.out.size() * width + 31) / 8);
    }
  }
}

// In the wider forms a character whose low byte is 32 is not a blank.
TEST_F(DbrTest, WideCharactersWithALowByteOf32AreNotBlanks) {
  struct Row {
    unsigned type;
    std::vector<uint64_t> in, out;
  } rows[] = {
      {ET_CHAR16, {0x120, 32, 32, 0x2020, 32}, {0x120, 32, 0x2020}},
      {ET_CHAR32, {32, 0x10020, 32, 32, 0x20}, {0x10020}},
  };
  for (const Row& r : rows) {
    BlockPtr right(make_block(r.type, {r.in.size()}, r.in));
    Pocket* result;
    ASSERT_EQ(call_handler(cmd_dbr, right.get(), &result), 0);
    EXPECT_EQ(values_of(result), r.out);
  }
}

TEST_F(DbrTest, ScalarsPassUnchanged) {
  for (unsigned type : {unsigned(ET_CHAR8), unsigned(ET_INT32), unsigned(ET_FLOAT)}) {
    BlockPtr scalar(make_block(type, {}, {32}));
    const uint64_t nwords = scalar.get()->nwords;
    Pocket* result;
    ASSERT_EQ(call_handler(cmd_dbr, scalar.get(), &result), 0);
    EXPECT_EQ(result, scalar.get());
    EXPECT_EQ(result->nwords, nwords);
    EXPECT_EQ(values_of(result), std::vector<uint64_t>{32});
  }
}

TEST_F(DbrTest, Errors) {
  Pocket* result;
  BlockPtr numbers(make_block(ET_INT32, {3}, {1, 2, 3}));
  EXPECT_EQ(call_handler(cmd_dbr, numbers.get(), &result), 11);
  BlockPtr matrix(make_block(ET_CHAR8, {2, 2}, {'a', ' ', ' ', 'b'}));
  EXPECT_EQ(call_handler(cmd_dbr, matrix.get(), &result), 4);
  BlockPtr numeric_matrix(make_block(ET_INT32, {2, 2}, {}));
  EXPECT_EQ(call_handler(cmd_dbr, numeric_matrix.get(), &result), 4);  // rank is checked before type
  // Nested arguments are refused before any item slot is read, empty slots included.
  BlockPtr nested(make_nested({nullptr, make_text(ET_CHAR8, U" a ")}));
  EXPECT_EQ(call_handler(cmd_dbr, nested.get(), &result), 11);
  uint64_t one = 1;
  BlockPtr nested_matrix(mkarray(ET_NESTED, 1, &one));
  EXPECT_EQ(call_handler(cmd_dbr, nested_matrix.get(), &result), 11);
}

}  // namespace
