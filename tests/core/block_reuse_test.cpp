// Large blocks kept for reuse: which freed blocks are kept, which requests
// they serve, the bounds, and array blocks reusing them.
#include "core/block_reuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/pocket.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

class BlockReuseTest : public ::testing::Test {
 protected:
  void SetUp() override { block_memory_trim(); }
  void TearDown() override { block_memory_trim(); }
};

TEST_F(BlockReuseTest, AFreedBlockServesTheNextRequestItFits) {
  struct Case {
    size_t freed;
    size_t asked;
    bool reused;
  } cases[] = {
      {8 * MiB, 8 * MiB, true},      // the same size again
      {8 * MiB, 5 * MiB, true},      // smaller, at least half
      {8 * MiB, 3 * MiB, false},     // less than half: would waste the rest
      {8 * MiB, 16 * MiB, false},    // does not fit (its usable size may exceed 8 MiB a little)
      {3 * MiB, 3 * MiB, false},     // too small to be kept at all
      {64 * MiB, 64 * MiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freed / MiB << " MiB freed, " << c.asked / MiB << " MiB asked");
    block_memory_trim();
    void* first = block_memory_allocate(c.freed);
    ASSERT_NE(first, nullptr);
    block_memory_release(first);
    EXPECT_EQ(block_memory_kept_count(), c.freed >= BLOCK_REUSE_MIN_BYTES ? 1u : 0u);
    void* second = block_memory_allocate(c.asked);
    ASSERT_NE(second, nullptr);
    // (A block that was not kept went back to malloc, which may hand out the
    // same address again: only a kept block's address says anything.)
    if (c.freed >= BLOCK_REUSE_MIN_BYTES) {
      EXPECT_EQ(second == first, c.reused);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
    std::memset(second, 1, c.asked);  // the whole request is usable
    block_memory_release(second);
  }
}

TEST_F(BlockReuseTest, KeepsAtMostFourBlocksAndTheByteBoundOldestGoingFirst) {
  std::vector<void*> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(block_memory_allocate(4 * MiB));
  for (void* b : blocks) block_memory_release(b);
  EXPECT_EQ(block_memory_kept_count(), BLOCK_REUSE_MAX_BLOCKS);
  // The newest are kept: asking four times gets four of the last four back.
  std::vector<void*> again;
  for (size_t i = 0; i < BLOCK_REUSE_MAX_BLOCKS; ++i) again.push_back(block_memory_allocate(4 * MiB));
  for (void* a : again) EXPECT_NE(std::find(blocks.begin() + 2, blocks.end(), a), blocks.end());
  for (void* a : again) block_memory_release(a);

  block_memory_trim();
  void* big[3];
  for (void*& b : big) b = block_memory_allocate(100 * MiB);
  for (void* b : big) block_memory_release(b);
  EXPECT_LE(block_memory_kept_bytes(), BLOCK_REUSE_MAX_BYTES);
  EXPECT_EQ(block_memory_kept_count(), 2u);
}

TEST_F(BlockReuseTest, ARepeatedLargeArrayGetsTheFreedBlockBack) {
  const uint64_t n = 64 * MiB;
  Pocket* a = mkarray(ET_CHAR8, 1, &n);
  ASSERT_NE(a, nullptr);
  std::memset(arraystart(a), 'x', size_t(n));
  array_free(a);
  Pocket* b = mkarray(ET_CHAR8, 1, &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, a);
  EXPECT_EQ(array_count(b), n);
  array_free(b);
  // Small arrays are never kept.
  const uint64_t small = 100;
  block_memory_trim();
  array_free(mkarray(ET_CHAR8, 1, &small));
  EXPECT_EQ(block_memory_kept_count(), 0u);
}

}  // namespace
