// hex: the image of simple and nested blocks (item addresses masked where the
// expected text is written out, compared exactly where it is built from the
// blocks), the result length 17 x W - 1, depth-first order, and error 16 for
// blocks of another kind and for empty item slots.
#include <algorithm>
#include <cstdio>

#include "commands/commands.h"
#include "tests/commands/blocks.h"

namespace {

using HexTest = HandlerTest;

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c == 133 ? '|' : char(c));
  return out;
}

// The image that the result must equal, built independently: a block's words
// as "%016llX" joined by blanks, each item block introduced by '|' (133).
void reference(const Pocket* block, bool item, std::string* out) {
  const uint64_t* words = reinterpret_cast<const uint64_t*>(block);
  for (uint64_t w = 0; w < block->nwords; ++w) {
    char group[17];
    snprintf(group, sizeof group, "%016llX", static_cast<unsigned long long>(words[w]));
    if (w > 0 || item) *out += w > 0 ? ' ' : '|';
    *out += group;
  }
  if (pocket_kind(block) == KIND_NESTED)
    for (uint64_t i = 0, n = array_count(block); i < n; ++i) reference(array_items(block)[i], true, out);
}

std::string hex_of(Pocket* right) {
  Pocket* raw;
  EXPECT_EQ(call_handler(cmd_hex, right, &raw), 0);
  if (!raw) return "";
  BlockPtr result(raw);
  EXPECT_EQ(pocket_type(raw), unsigned(ET_CHAR16));
  EXPECT_EQ(pocket_rank(raw), 1u);
  return narrow(text16_of(raw));
}

// Replaces the 16-digit groups at the given positions (0-based, counting every
// group of the image) by "@" x 16.
std::string mask_groups(std::string s, std::initializer_list<int> groups) {
  for (int g : groups) s.replace(size_t(g) * 17, 16, std::string(16, '@'));
  return s;
}

TEST_F(HexTest, SimpleVectorOfThreeCharacters) {
  BlockPtr right(make_text(ET_CHAR8, U"abc"));
  std::string image = hex_of(right.get());
  EXPECT_EQ(image.size(), 67u);
  EXPECT_EQ(image,
            "0000000000000004 000000000000071F 0000000000000003 0000000000636261");
}

TEST_F(HexTest, ScalarAndMatrix) {
  BlockPtr scalar(make_block(ET_INT32, {}, {0xFFFFFFFF}));
  EXPECT_EQ(hex_of(scalar.get()), "0000000000000003 000000000000040F 00000000FFFFFFFF");
  BlockPtr matrix(make_block(ET_FLOAT, {1, 2}, {1, 2}));
  EXPECT_EQ(hex_of(matrix.get()),
            "0000000000000006 000000000000052F 0000000000000001 0000000000000002 "
            "3FF0000000000000 4000000000000000");
}

TEST_F(HexTest, NestedVectorShowsItemsAfterTheirMark) {
  BlockPtr right(make_nested({make_text(ET_CHAR8, U"a"), make_block(ET_INT8, {}, {5})}));
  std::string image = hex_of(right.get());
  // Outer: 5 words (count, header, dimension, two item addresses); items 4 and 3.
  EXPECT_EQ(image.size(), 17u * 12 - 1);
  EXPECT_EQ(mask_groups(image, {3, 4}),
            "0000000000000005 0000000000000617 0000000000000002 @@@@@@@@@@@@@@@@ @@@@@@@@@@@@@@@@"
            "|0000000000000004 000000000000071F 0000000000000001 0000000000000061"
            "|0000000000000003 000000000000020F 0000000000000005");
  std::string expected;
  reference(right.get(), false, &expected);
  EXPECT_EQ(image, expected);  // the addresses too
}

TEST_F(HexTest, DeepNestingIsDepthFirst) {
  BlockPtr right(make_nested({make_nested({make_text(ET_CHAR8, U"x"), make_nested({make_text(ET_CHAR16, U"y")})}),
                              make_text(ET_CHAR32, U"z")}));
  std::string image = hex_of(right.get());
  std::string expected;
  reference(right.get(), false, &expected);
  EXPECT_EQ(image, expected);
  // Five item blocks at depths 1 to 3, each introduced by the mark.
  EXPECT_EQ(std::count(image.begin(), image.end(), '|'), 5);
  EXPECT_NE(image.find("|0000000000000004 000000000000081F"), std::string::npos);  // the two-byte "y"
}

TEST_F(HexTest, EmptyNestedShowsItsPrototype) {
  uint64_t zero = 0;
  BlockPtr right(mkarray(ET_NESTED, 1, &zero));
  array_items(right.get())[0] = make_text(ET_CHAR8, U"");
  std::string image = hex_of(right.get());
  EXPECT_EQ(mask_groups(image, {3}),
            "0000000000000004 0000000000000617 0000000000000000 @@@@@@@@@@@@@@@@"
            "|0000000000000003 000000000000071F 0000000000000000");
}

TEST_F(HexTest, OtherKindsAndEmptySlotsAreError16) {
  Pocket* result;
  // An empty item slot at the top level or deeper: 16, never a dereference.
  BlockPtr top(make_nested({make_text(ET_CHAR8, U"a"), nullptr}));
  EXPECT_EQ(call_handler(cmd_hex, top.get(), &result), 16);
  BlockPtr deep(make_nested({make_nested({nullptr})}));
  EXPECT_EQ(call_handler(cmd_hex, deep.get(), &result), 16);
  uint64_t zero = 0;
  BlockPtr no_prototype(mkarray(ET_NESTED, 1, &zero));
  EXPECT_EQ(call_handler(cmd_hex, no_prototype.get(), &result), 16);

  // A block of kind 5 (an object reference) as the argument or as an item.
  BlockPtr reference_block(make_block(ET_INT32, {}, {0}));
  reference_block.get()->header = (reference_block.get()->header & ~uint64_t(0xF)) | KIND_OBJREF;
  EXPECT_EQ(call_handler(cmd_hex, reference_block.get(), &result), 16);
  Pocket* item = make_block(ET_INT32, {}, {0});
  BlockPtr holder(make_nested({item}));
  item->header = (item->header & ~uint64_t(0xF)) | KIND_OBJREF;
  EXPECT_EQ(call_handler(cmd_hex, holder.get(), &result), 16);
  // array_free leaves blocks of kind 5 alone: restore the kinds so that the holders free them.
  item->header = (item->header & ~uint64_t(0xF)) | KIND_SIMPLE;
  reference_block.get()->header = (reference_block.get()->header & ~uint64_t(0xF)) | KIND_SIMPLE;
}

}  // namespace
