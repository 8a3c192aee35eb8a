// Array blocks: check order of mkarray, sizes, counts, alignment, freeing.
#include "core/pocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/allocation_failed.h"

namespace {
std::vector<int> reported;
void record(int code) { reported.push_back(code); }

struct PocketTest : ::testing::Test {
  void SetUp() override {
    reported.clear();
    set_error_callback(record);
  }
  void TearDown() override { set_error_callback(nullptr); }
};

TEST_F(PocketTest, EmptyNestedVectorKeepsPrototypeSlot) {
  uint64_t d = 0;
  Pocket* p = mkarray(ET_NESTED, 1, &d);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nwords, 4u);
  EXPECT_EQ(p->header, 0x617u);
  EXPECT_EQ(array_count(p), 1u);
  EXPECT_EQ(array_count_dims(p), 0u);
  EXPECT_EQ(array_items(p)[0], nullptr);
  array_free(p);
}

struct SizeCase {
  uint32_t type, rank;
  std::vector<uint64_t> shape;
  uint64_t words, count;
};

TEST_F(PocketTest, WordCountsByType) {
  const SizeCase cases[] = {
      {ET_CHAR8, 1, {0}, 3, 0},         // empty character vector: no data word
      {ET_BIT, 1, {65}, 5, 65},         // 65 bits need two words
      {ET_BIT, 0, {}, 3, 1},            // a bit scalar has one data word
      {ET_INT32, 0, {}, 3, 1},          // scalar: no dimension read
      {ET_INT16, 2, {3, 3}, 7, 9},      // 9 x 16 bits = 3 words
      {ET_FLOAT, 1, {5}, 8, 5},
      {ET_DECF, 1, {2}, 7, 2},
      {ET_COMPLEX, 3, {1, 1, 1}, 7, 1},
  };
  for (const auto& c : cases) {
    Pocket* p = mkarray(c.type, c.rank, c.shape.data());
    ASSERT_NE(p, nullptr) << c.type;
    EXPECT_EQ(p->nwords, c.words) << "type " << c.type << " rank " << c.rank;
    EXPECT_EQ(array_count(p), c.count);
    EXPECT_EQ(pocket_type(p), c.type);
    EXPECT_EQ(pocket_rank(p), c.rank);
    EXPECT_EQ(pocket_kind(p), c.type == ET_NESTED ? 7u : 15u);
    array_free(p);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(PocketTest, SixteenByteDataAlignedAtEveryRank) {
  for (uint32_t type : {ET_COMPLEX, ET_SIXTEEN, ET_DECF, ET_DECF2}) {
    for (uint32_t rank = 0; rank < 6; ++rank) {
      std::vector<uint64_t> shape(rank, 2);
      Pocket* p = mkarray(type, rank, shape.data());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(arraystart(p)) % 16, 0u) << type << " rank " << rank;
      array_free(p);
    }
  }
}

struct ErrorCase {
  const char* hazard;
  uint32_t type, rank;
  std::vector<uint64_t> shape;
  int code;  // 0: no error
};

TEST_F(PocketTest, CheckOrderAndLimits) {
  const uint64_t big = uint64_t(1) << 32;
  const ErrorCase cases[] = {
      {"type before rank", 14, 16, {}, 11},
      {"rank", 5, 16, {}, 4},
      {"element count overflows", ET_INT8, 2, {big, big}, 10},
      {"16-byte data words overflow", ET_DECF, 1, {uint64_t(1) << 62}, 10},
      {"8-byte data words overflow", ET_FLOAT, 1, {uint64_t(1) << 63}, 10},
      {"byte size of 8-byte data wraps", ET_FLOAT, 1, {uint64_t(1) << 61}, 10},
      {"byte size of 16-byte data wraps", ET_COMPLEX, 1, {uint64_t(1) << 60}, 10},
      {"zero after huge dimensions is empty", ET_INT32, 3, {big, big, 0}, 0},
  };
  for (const auto& c : cases) {
    reported.clear();
    Pocket* p = mkarray(c.type, c.rank, c.shape.data());
    if (c.code) {
      EXPECT_EQ(p, nullptr) << c.hazard;
      EXPECT_EQ(reported, std::vector<int>{c.code}) << c.hazard;
    } else {
      ASSERT_NE(p, nullptr) << c.hazard;
      EXPECT_EQ(array_count(p), 0u);
      EXPECT_TRUE(reported.empty()) << c.hazard;
      array_free(p);
    }
  }
}

TEST_F(PocketTest, PaddingAfterTheLastElementIsZero) {
  uint64_t three = 3;
  Pocket* p = mkarray(ET_CHAR8, 1, &three);
  ASSERT_EQ(p->nwords, 4u);
  EXPECT_EQ(pocket_words(p)[3], 0u);
  array_free(p);
}

TEST_F(PocketTest, NoCallbackReturnsNull) {
  set_error_callback(nullptr);
  EXPECT_EQ(mkarray(20, 0, nullptr), nullptr);
}

// alloc_array_block of a size that cannot be allocated (the byte count does
// not fit, or memory ran out): a host without a handler gets null, as from
// mkarray; with a handler installed the failure is raised. Either way the
// allocation failure is marked for array_allocation_failed_take.
TEST_F(PocketTest, RawBlockFailureRaisesOnlyWithAHandler) {
  struct Case {
    const char* hazard;
    uint64_t words;
    uint32_t type, rank;
  } cases[] = {
      {"byte size wraps", uint64_t(1) << 61, ET_INT8, 1},
      {"word count plus the 16-byte pad wraps", UINT64_MAX, ET_DECF, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hazard);
    array_allocation_failed_take();
    set_error_callback(nullptr);
    reported.clear();
    EXPECT_EQ(alloc_array_block(c.words, c.type, c.rank), nullptr);
    EXPECT_TRUE(array_allocation_failed_take());

    set_error_callback(record);
    int code = 0;
    try {
      alloc_array_block(c.words, c.type, c.rank);
    } catch (const ApSignal& s) {
      code = s.code;
    }
    EXPECT_EQ(code, 10);
    EXPECT_EQ(reported, std::vector<int>{10});
    EXPECT_TRUE(array_allocation_failed_take());
  }
}

TEST_F(PocketTest, RecursiveFreeIncludesPrototype) {
  uint64_t zero = 0, two = 2;
  Pocket* outer = mkarray(ET_NESTED, 1, &two);
  Pocket* empty = mkarray(ET_NESTED, 1, &zero);
  array_items(empty)[0] = mkarray(ET_CHAR8, 1, &zero);  // prototype item
  array_items(outer)[0] = empty;                         // item 1 stays null
  EXPECT_EQ(array_free(outer), nullptr);  // leak-checked by the sanitizer build
}

TEST_F(PocketTest, FreeIgnoresBlockThatIsNotAnArray) {
  uint64_t one = 1;
  Pocket* p = mkarray(ET_INT32, 1, &one);
  const uint64_t header = p->header;
  p->header &= ~uint64_t(0xF);
  EXPECT_EQ(array_free(p), nullptr);
  EXPECT_EQ(p->header & 0xF, 0u);  // still ours: nothing was released
  p->header = header;
  array_free(p);
}
}  // namespace

// array_shrink: dimension, word count and a zero tail after the last element,
// for bits and every character width, the stale bytes being all ones. `last`
// is the last word in use afterwards: bytes are in address order (the low
// bytes of the word), and a byte of bits keeps its first elements, which are
// its most significant bits.
TEST_F(PocketTest, ShrinkZeroesTheTailOfTheLastWord) {
  struct Case {
    uint32_t type;
    uint64_t from, to, words, last;
  } cases[] = {
      // Bits: a byte in part use keeps its high bits.
      {ET_BIT, 130, 70, 5, 0xFC},                   // 6 of the last word's bits
      {ET_BIT, 130, 75, 5, 0xE0FF},                 // a whole byte, then 3 bits
      {ET_BIT, 20, 1, 4, 0x80},                     // the first element only
      {ET_BIT, 200, 127, 5, 0xFEFFFFFFFFFFFFFF},   // 63 bits: all but the last
      {ET_BIT, 64, 64, 4, ~uint64_t(0)},            // a whole word: nothing to cut
      // Bytes and wider: the low bytes of the word.
      {ET_CHAR8, 20, 9, 5, 0xFF},
      {ET_CHAR16, 20, 5, 5, 0xFFFF},
      {ET_CHAR32, 9, 3, 5, 0xFFFFFFFF},
      {ET_INT32, 4, 4, 5, ~uint64_t(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " to " << c.to);
    Pocket* p = mkarray(c.type, 1, &c.from);
    ASSERT_NE(p, nullptr);
    std::memset(arraystart(p), 0xFF, size_t(p->nwords - 3) * 8);
    array_shrink(p, c.to);
    EXPECT_EQ(pocket_dims(p)[0], c.to);
    EXPECT_EQ(array_count(p), c.to);
    EXPECT_EQ(p->nwords, c.words);
    EXPECT_EQ(pocket_words(p)[p->nwords - 1], c.last);
    array_free(p);
  }
  // An empty result keeps no data word.
  uint64_t five = 5;
  Pocket* p = mkarray(ET_CHAR8, 1, &five);
  array_shrink(p, 0);
  EXPECT_EQ(p->nwords, 3u);
  EXPECT_EQ(array_count(p), 0u);
  array_free(p);
}
