// The first byte of 128 or more, a word at a time. See byte_scan.h.
#include "commands/byte_scan.h"

#include <cstring>

namespace {

constexpr uint64_t kHigh = 0x8080808080808080ull;  // the high bit of every byte of a word

// The word at p (any alignment: a copy, which compiles to one load).
uint64_t word_at(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The words are little-endian: the lowest set bit is in the first byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the word's low byte");

}  // namespace

uint64_t first_high_byte(const uint8_t* p, uint64_t n) {
  uint64_t i = 0;
  // Up to the first 8-byte boundary, a byte at a time.
  for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 7) != 0; ++i)
    if (p[i] & 0x80) return i;
  // Thirty-two bytes at a time while no high bit shows; the words below then
  // find which byte it was.
  for (; n - i >= 32; i += 32)
    if ((word_at(p + i) | word_at(p + i + 8) | word_at(p + i + 16) | word_at(p + i + 24)) & kHigh) break;
  for (; n - i >= 8; i += 8)
    if (const uint64_t m = word_at(p + i) & kHigh) return i + uint64_t(__builtin_ctzll(m) >> 3);
  // The tail, shorter than a word.
  for (; i < n; ++i)
    if (p[i] & 0x80) return i;
  return n;
}
