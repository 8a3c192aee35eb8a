// UTF transcoding of the string library: runs of units, counts, UTF-32
// output and widening, built on the character coder of winapi/utf_coder.h.
// Cost: O(1) per character, O(n) per text.
// Tested by tests/utf/utf_test.cpp.
#include "strings/utf.h"

#include <cstring>

#include "core/error.h"

namespace {
// Stands in for the capacity when utf8_from_units only counts: a total of exactly this many bytes
// is still returned, one more gives -1.
constexpr uint64_t kCountingLimit = 268435456;

// The index counts units, not bytes. The default case reads four bytes, so the caller must have
// rejected sizes other than 1, 2 and 4 first, as utf8_from_units does.
uint32_t unit_at(const void* units, int size, uint64_t i) {
  switch (size) {
    case 1: return static_cast<const uint8_t*>(units)[i];
    case 2: return static_cast<const uint16_t*>(units)[i];
    default: return static_cast<const uint32_t*>(units)[i];
  }
}
}  // namespace

int64_t utf8_from_units(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity) {
  if (size != 1 && size != 2 && size != 4) return -1;
  const uint64_t limit = buffer ? capacity : kCountingLimit;
  uint64_t pos = 0;
  uint8_t seq[6];
  for (uint64_t i = 0; i < count; ++i) {
    int n = utf8_encode_char(unit_at(units, size, i), seq);
    // Tested before the copy, so a sequence is never split: with limit 4 and pos 3, a two-byte
    // sequence gives -1 and leaves the three bytes already written.
    if (n < 0 || pos + uint64_t(n) > limit) return -1;
    if (buffer) std::memcpy(buffer + pos, seq, size_t(n));
    pos += uint64_t(n);
  }
  return int64_t(pos);
}

int64_t utf8_from_units_z(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity) {
  // Both tests must precede the call: a null buffer would switch it to counting mode, and capacity
  // - 1 would wrap for 0. The byte held back is for the terminator.
  if (!buffer || capacity == 0) return -1;
  int64_t n = utf8_from_units(units, size, count, buffer, capacity - 1);
  if (n < 0) return -1;
  buffer[n] = 0;
  return n + 1;
}

int64_t utf8_to_units(const uint8_t* bytes, uint64_t length, void* buffer, int size, uint64_t capacity) {
  if (size != 2 && size != 4) return -1;
  uint64_t in = 0, out = 0, chars = 0;
  while (in < length) {
    // Capacity is in bytes and is tested only while input remains, so a text that exactly fills
    // the buffer succeeds.
    if (out + uint64_t(size) > capacity) return -1;
    uint32_t v;
    int n = utf8_decode_char_n(&v, bytes + in, length - in);
    if (n < 0) return -1;
    if (buffer) {
      if (size == 2) {
        // Drops the high bits: 0x1F600 is stored as 0xF600.
        uint16_t u = uint16_t(v);
        std::memcpy(static_cast<uint8_t*>(buffer) + out, &u, 2);
      } else {
        std::memcpy(static_cast<uint8_t*>(buffer) + out, &v, 4);
      }
    }
    in += uint64_t(n);
    out += uint64_t(size);
    ++chars;
  }
  return int64_t(chars);
}

uint64_t utf8_count_chars(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t count = 0;
  for (;;) {
    uint32_t v;
    int n = utf8_decode_char(&v, p);
    if (n < 0 || v == 0) return count;
    ++count;
    p += n;
  }
}

uint64_t utf16_count_chars(const char16_t* text) {
  uint64_t count = 0;
  while (*text) {
    uint32_t v;
    // The step is the number of units decoded, so a pair moves two units but adds one to the
    // count.
    text += utf16_decode_char(&v, text);
    ++count;
  }
  return count;
}

uint64_t utf16_to_utf32(char32_t* dst, uint64_t capacity, const char16_t* src) {
  uint64_t stored = 0;
  // A result equal to capacity means no terminator was stored: "abc" gives 3 for capacity 3 or 4,
  // but only 4 leaves room for the 0.
  while (stored < capacity) {
    if (*src == 0) {
      dst[stored] = 0;
      return stored;
    }
    uint32_t v;
    src += utf16_decode_char(&v, src);
    dst[stored++] = char32_t(v);
  }
  return stored;
}

uint64_t widen_to_utf16(char16_t* dst, uint64_t capacity, const void* src, uint64_t count, unsigned type,
                        int pairs_allowed) {
  switch (type) {
    case 0:
    case 7: {
      const uint8_t* s = static_cast<const uint8_t*>(src);
      uint64_t n = min_count(count, capacity);
      for (uint64_t i = 0; i < n; ++i) dst[i] = char16_t(s[i]);
      return n;
    }
    case 8: {
      uint64_t n = min_count(count, capacity);
      gmemcpy(dst, static_cast<const char16_t*>(src), n);
      return n;
    }
    case 9: {
      const uint32_t* s = static_cast<const uint32_t*>(src);
      uint64_t out = 0;
      for (uint64_t i = 0; i < count && out < capacity; ++i) {
        char16_t pair[2];
        int n = utf16_from_code_point(s[i], pair);
        if (n == 2) {
          // Runs before the pairs_allowed test, so a pair that meets a single free unit ends the
          // conversion without raising, even when pairs are not allowed.
          if (capacity - out < 2) break;
          dst[out++] = pair[0];
          dst[out++] = pair[1];
          if (!pairs_allowed) ap_error11();
        } else {
          dst[out++] = pair[0];
        }
      }
      return out;
    }
    default:
      ap_error11();
  }
}

uint64_t utf16_units_needed(const void*, unsigned type, uint64_t count) {
  switch (type) {
    case 0:
    case 7:
    case 8: return count;
    case 9: return 2 * count;
    default: return 0;
  }
}

char16_t* gmemcpy(char16_t* dst, const char16_t* src, uint64_t n) {
  // memcpy requires valid pointers even for zero bytes, hence the test.
  if (n) std::memcpy(dst, src, size_t(n) * 2);
  return dst;
}
