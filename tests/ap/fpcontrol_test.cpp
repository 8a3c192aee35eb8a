// Floating-point control: MXCSR handling and the in-place narrowing of floats.
#include "ap/fpcontrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal. The memcpy avoids reading
// a double through an integer pointer.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(FpControl, ResetAndClearFlags) {
  // MXCSR belongs to the thread, so it is put back at the end or later tests would run with
  // changed flags.
  const uint32_t saved = fp_get_mxcsr();
  fp_set_mxcsr(0x1F80 | 0x3F);  // every sticky flag set
  // Clears only divide-by-zero (0x04) and overflow (0x08): 0x3F without 0x0C is 0x33. The
  // exception masks in 0x1F80 stay set.
  fp_clear_zero_overflow();
  EXPECT_EQ(fp_get_mxcsr(), 0x1F80u | 0x33u);
  fp_reset_mxcsr();
  EXPECT_EQ(fp_get_mxcsr(), 0x1F80u);
  fp_set_mxcsr(saved);
}

TEST(FpControl, X87SaveRestoreKeepsControlWord) {
  uint16_t before, after;
  __asm__ volatile("fnstcw %0" : "=m"(before));
  x87_save();
  x87_restore();
  __asm__ volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(before, after);
}

struct DemoteCase {
  const char* hazard;
  std::vector<double> in;
  // 0: every element fits and was narrowed. 1: some element has a fraction or is out of range. 2:
  // a NaN or infinity is present, which wins over 1 even when it follows a fraction.
  int result;
  std::vector<int32_t> ints;  // when result is 0
};

TEST(FpDemote, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DemoteCase cases[] = {
      {"all whole", {1.0, -2.0, 3.0}, 0, {1, -2, 3}},
      {"fraction in the middle", {1.0, 2.5, 3.0}, 1, {}},
      {"negative zero then fraction", {-0.0, 1.5}, 1, {}},
      {"outside the 32-bit range", {2147483648.0}, 1, {}},
      {"lowest int32 fits", {-2147483648.0}, 0, {INT32_MIN}},
      {"NaN after a whole element", {1.0, nan}, 2, {}},
      {"infinity first", {inf, 1.0}, 2, {}},
      {"NaN after a fraction", {1.5, nan}, 2, {}},
      {"empty", {}, 0, {}},
      {"long whole run", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"long run broken late", {1, 2, 3, 4, 5, 6, 7, 8, 9.5}, 1, {}},
  };
  for (const auto& c : cases) {
    // Narrowing overwrites its buffer, so it works on a copy and c.in stays as the reference.
    std::vector<double> v = c.in;
    EXPECT_EQ(fp_demote_to_int32(v.data(), v.size()), c.result) << c.hazard;
    if (c.result == 0) {
      std::vector<int32_t> got(c.ints.size());
      // The integers lie packed at the front of the buffer: three doubles take 24 bytes, their
      // int32 values the first 12. The guard keeps memcpy away from the possibly null data() of an
      // empty vector.
      if (!got.empty()) std::memcpy(got.data(), v.data(), got.size() * 4);
      EXPECT_EQ(got, c.ints) << c.hazard;
    } else {
      for (size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(c.in[i])) {
          EXPECT_TRUE(std::isnan(v[i])) << c.hazard;
        } else {
          // Floats are back; a negative zero became a positive zero.
          EXPECT_EQ(bits(v[i]), bits(c.in[i] == 0 ? 0.0 : c.in[i])) << c.hazard << " element " << i;
        }
      }
    }
  }
}

TEST(FpDemote, NegativeSubnormalKeepsItsSign) {
  // Top 16 bits 0x8000 but not zero: only an exact negative zero is changed.
  uint64_t sub = 0x8000000000000001ULL;
  double tiny;
  std::memcpy(&tiny, &sub, 8);
  // The leading 1.5 forces result 1, so the array must come back as doubles.
  std::vector<double> v{1.5, tiny, -0.0};
  EXPECT_EQ(fp_demote_to_int32(v.data(), v.size()), 1);
  EXPECT_EQ(bits(v[1]), sub);
  EXPECT_EQ(bits(v[2]), 0u);
}

TEST(FpSmall, CopyAndMin) {
  // The count is in 32-bit units, not bytes: 3 units are the 12 bytes compared below.
  uint32_t src[3] = {1, 2, 3}, dst[3] = {};
  EXPECT_EQ(copy_units32(dst, src, 3), dst);
  EXPECT_EQ(std::memcmp(src, dst, 12), 0);
  EXPECT_EQ(min_u64(5, 3), 3u);
}

}  // namespace
