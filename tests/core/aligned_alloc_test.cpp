// aligned_alloc_errno: the block's alignment, the two failure numbers and the
// untouched output on failure.
#include "core/aligned_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

// Under AddressSanitizer an allocation it cannot serve returns its failure as
// the C library's would, instead of ending the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

TEST(AlignedAlloc, AlignmentAndFailureNumbers) {
  struct Case {
    const char* hazard;
    uint64_t alignment, size;
    int result;
  } cases[] = {
      {"small block", 16, 100, 0},
      {"page alignment", 4096, 10, 0},
      {"alignment above the page", uint64_t(1) << 20, 1, 0},
      {"empty block", 64, 0, 0},
      {"memory runs out", 64, uint64_t(1) << 62, 12},
      {"alignment not a power of two", 24, 100, 22},
      {"alignment below the pointer size", 4, 100, 22},
      {"alignment of zero", 0, 100, 22},
  };
  void* const untouched = reinterpret_cast<void*>(uintptr_t(0x1234));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hazard);
    void* out = untouched;
    EXPECT_EQ(aligned_alloc_errno(&out, c.alignment, c.size), c.result);
    if (c.result != 0) {
      EXPECT_EQ(out, untouched);
      continue;
    }
    EXPECT_NE(out, untouched);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out) % c.alignment, 0u);
    free(out);
  }
}

}  // namespace
