// The word-at-a-time search for the first byte of 128 or more, against a
// byte-at-a-time reference over every start alignment, lengths around the
// word and block sizes, and every position of the first high byte.
#include "commands/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint64_t reference(const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] >= 128) return i;
  return n;
}

// The run lies inside a buffer whose bytes before and after it are all high:
// a search that read outside the run would report one of them.
struct ByteRun {
  std::vector<uint8_t> buffer;
  uint8_t* p;
  ByteRun(unsigned offset, uint64_t n, uint8_t fill) : buffer(64 + offset + n + 64, 0xFF) {
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
    p = buffer.data() + ((64 - base % 64) % 64) + offset;  // `offset` past a 64-byte boundary
    std::memset(p, fill, n);
  }
};

TEST(FirstHighByte, EveryAlignmentLengthAndPosition) {
  const uint64_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 39, 40, 63, 64, 65, 95, 96, 97, 200};
  // The bytes of a run without a high one: zero, the highest low byte, and
  // text; the high byte put in: the lowest and the highest.
  const uint8_t fills[] = {0x00, 0x7F, 'a'};
  const uint8_t highs[] = {0x80, 0xFF};
  for (unsigned offset = 0; offset < 8; ++offset) {
    for (uint64_t n : lengths) {
      for (uint8_t fill : fills) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << n << ", fill " << int(fill));
        ByteRun none(offset, n, fill);
        ASSERT_EQ(first_high_byte(none.p, n), n) << "no high byte";
        for (uint8_t high : highs) {
          for (uint64_t at = 0; at < n; ++at) {
            ByteRun one(offset, n, fill);
            one.p[at] = high;
            ASSERT_EQ(first_high_byte(one.p, n), at) << "one high byte " << int(high) << " at " << at;
            // A later high byte, in the same word or the next block, changes nothing.
            for (uint64_t later : {at + 1, at + 7, at + 33}) {
              if (later >= n) continue;
              one.p[later] = high;
              ASSERT_EQ(first_high_byte(one.p, n), at) << "and another at " << later;
            }
          }
        }
      }
    }
  }
}

// Long runs: the first high byte near the end of a mebibyte, in the last
// tail byte, and none at all; all agree with the reference.
TEST(FirstHighByte, LongRunsAgreeWithTheReference) {
  const uint64_t n = (uint64_t(1) << 20) + 5;
  for (unsigned offset : {0u, 3u}) {
    for (uint64_t at : {n, n - 1, n - 6, n - 40, uint64_t(12345), uint64_t(0)}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", high byte at " << at);
      ByteRun r(offset, n, 'x');
      if (at < n) r.p[at] = 0x80;
      EXPECT_EQ(first_high_byte(r.p, n), reference(r.p, n));
      EXPECT_EQ(first_high_byte(r.p, n), at);
    }
  }
}

}  // namespace
