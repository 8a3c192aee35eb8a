// Commands that shrink their result in place (mtol, dbr) leave its padding
// zero: the bytes after the last element in the last word cross the channel
// whole. Run with MALLOC_PERTURB_ set (see CMakeLists.txt), so that fresh heap
// memory is not zero by chance; the sanitizer build fills it on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commands/commands.h"

namespace {

// A character block of `type` holding `text`, each code unit widened.
PocketPtr text_block(unsigned type, uint32_t rank, const uint64_t* shape, const std::u32string& text) {
  PocketPtr p = array_new(type, rank, shape);
  const unsigned width = ELTYPE_PROPS[type].bytes;
  auto* out = static_cast<unsigned char*>(arraystart(p.get()));
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    std::memcpy(out + i * width, &c, width);  // little-endian: the low bytes
  }
  return p;
}

// The bytes of the last word after the last element.
std::string padding_of(const Pocket* p) {
  const uint64_t bytes = array_count(p) * ELTYPE_PROPS[pocket_type(p)].bytes;
  const auto* data = static_cast<const unsigned char*>(arraystart(p));
  const uint64_t end = (bytes + 7) / 8 * 8;
  return std::string(reinterpret_cast<const char*>(data + bytes), size_t(end - bytes));
}

const unsigned kCharTypes[] = {ET_CHAR8, ET_CHAR16, ET_CHAR32};

TEST(BlockPadding, MtolResultPaddingIsZero) {
  // Two rows of 12 with trailing blanks: room for 26 units, 7 written.
  for (unsigned type : kCharTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const uint64_t shape[] = {2, 12};
    PocketPtr right = text_block(type, 2, shape, U"ab          cde         ");
    PocketPtr result(cmd_mtol(nullptr, right.get()));
    ASSERT_EQ(array_count(result.get()), 7u);  // "ab" delimiter "cde" delimiter
    EXPECT_EQ(result->nwords, 3 + (7 * ELTYPE_PROPS[type].bytes + 7) / 8);
    EXPECT_EQ(padding_of(result.get()), std::string(padding_of(result.get()).size(), '\0'));
  }
}

TEST(BlockPadding, DbrResultPaddingIsZero) {
  for (unsigned type : kCharTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const std::u32string text = U"  one   two   three  ";
    const uint64_t n = text.size();
    PocketPtr right = text_block(type, 1, &n, text);
    Pocket* result = cmd_dbr(nullptr, right.get());
    ASSERT_EQ(result, right.get());
    ASSERT_EQ(array_count(result), 13u);  // "one two three"
    EXPECT_EQ(padding_of(result), std::string(padding_of(result).size(), '\0'));
  }
}

}  // namespace
