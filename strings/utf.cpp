// UTF transcoding: the six-row UTF-8 table and the coders built on it.
//
// Decoding runs the table in order with one accumulator: the lead byte is
// tried against row 1; each time it does not belong to a row one continuation
// byte is shifted in and the next row is tried, and the row that matches masks
// the accumulator with its maximum. Cost: O(1) per character, O(n) per text.
// Tested by tests/utf/utf_test.cpp.
#include "strings/utf.h"

#include <cstring>

#include "core/error.h"

const Utf8Row utf8_table[7] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
    {0, 0, 0, 0, 0},
};

namespace {
constexpr uint64_t kCountingLimit = 268435456;

bool is_continuation(unsigned b) { return (b & 0xC0) == 0x80; }

// The decoding loop over any byte source. `next` returns the next byte, or a
// value above 255 when there is none.
template <class Next>
int decode_with(uint32_t* out, unsigned b0, Next next) {
  uint64_t acc = b0;
  for (int row = 0; row < 6; ++row) {
    const Utf8Row& r = utf8_table[row];
    if ((b0 & r.lead_mask) == r.lead_value) {
      uint32_t v = uint32_t(acc & r.maximum);
      if (v < r.minimum) return -1;
      *out = v;
      return row + 1;
    }
    unsigned b = next();
    if (b > 255 || !is_continuation(b)) return -1;
    acc = (acc << 6) | (b & 0x3F);
  }
  return -1;
}

int encode_into(uint32_t value, uint8_t* buf) {
  int row = 0;
  while (row < 6 && utf8_table[row].maximum < value) ++row;
  if (row == 6) return -1;
  const Utf8Row& r = utf8_table[row];
  int n = 0;
  buf[n++] = uint8_t(r.lead_value | (value >> r.shift));
  for (int s = int(r.shift) - 6; s >= 0; s -= 6) buf[n++] = uint8_t(0x80 | ((value >> s) & 0x3F));
  return n;
}

uint32_t unit_at(const void* units, int size, uint64_t i) {
  switch (size) {
    case 1: return static_cast<const uint8_t*>(units)[i];
    case 2: return static_cast<const uint16_t*>(units)[i];
    default: return static_cast<const uint32_t*>(units)[i];
  }
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
uint32_t combine_pair(uint32_t hi, uint32_t lo) { return (((hi & ~0xD800u) << 10) | (lo & ~0xDC00u)) + 0x10000; }
}  // namespace

int utf8_encode_char(uint32_t value, uint8_t* buf) { return encode_into(value, buf); }

int utf8_decode_char(uint32_t* out, const uint8_t* bytes) {
  const uint8_t* p = bytes + 1;
  return decode_with(out, bytes[0], [&p]() -> unsigned { return *p++; });
}

int utf8_decode_char_n(uint32_t* out, const uint8_t* bytes, uint64_t length) {
  if (length == 0) return -1;
  uint64_t i = 1;
  return decode_with(out, bytes[0], [&]() -> unsigned { return i < length ? bytes[i++] : 256u; });
}

int utf8_read_char(uint32_t* out, Utf8ByteReader reader, void* context) {
  unsigned b0 = reader(context);
  if (b0 > 255) return -1;
  return decode_with(out, b0, [&]() -> unsigned { return reader(context) & 0xFF; });
}

int64_t utf8_from_units(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity) {
  if (size != 1 && size != 2 && size != 4) return -1;
  const uint64_t limit = buffer ? capacity : kCountingLimit;
  uint64_t pos = 0;
  uint8_t seq[6];
  for (uint64_t i = 0; i < count; ++i) {
    int n = encode_into(unit_at(units, size, i), seq);
    if (n < 0 || pos + uint64_t(n) > limit) return -1;
    if (buffer) std::memcpy(buffer + pos, seq, size_t(n));
    pos += uint64_t(n);
  }
  return int64_t(pos);
}

int64_t utf8_from_units_z(const void* units, int size, uint64_t count, uint8_t* buffer, uint64_t capacity) {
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
    if (out + uint64_t(size) > capacity) return -1;
    uint32_t v;
    int n = utf8_decode_char_n(&v, bytes + in, length - in);
    if (n < 0) return -1;
    if (buffer) {
      if (size == 2) {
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

int utf16_from_code_point(uint32_t value, char16_t out[2]) {
  if (value < 0x10000) {
    out[0] = char16_t(value);
    return 1;
  }
  uint32_t v = value - 0x10000;
  out[0] = char16_t(0xD800 | ((v >> 10) & 0x3FF));
  out[1] = char16_t(0xDC00 | (v & 0x3FF));
  return 2;
}

int utf16_decode_char(uint32_t* out, const char16_t* units) {
  uint32_t u = units[0];
  if (is_high_surrogate(u) && units[1] != 0) {
    *out = combine_pair(u, units[1]);
    return 2;
  }
  *out = u;
  return 1;
}

int utf16_read_char(uint32_t* out, Utf16UnitReader reader, void* context) {
  int u = reader(context);
  if (u < 0) return -1;
  if (is_high_surrogate(uint32_t(u))) {
    int lo = reader(context);
    if (lo < 0) return -1;
    *out = combine_pair(uint32_t(u), uint32_t(lo));
  } else {
    *out = uint32_t(u);
  }
  return 1;
}

uint64_t utf16_count_chars(const char16_t* text) {
  uint64_t count = 0;
  while (*text) {
    uint32_t v;
    text += utf16_decode_char(&v, text);
    ++count;
  }
  return count;
}

uint64_t utf16_to_utf32(char32_t* dst, uint64_t capacity, const char16_t* src) {
  uint64_t stored = 0;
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
  if (n) std::memcpy(dst, src, size_t(n) * 2);
  return dst;
}

void utf8_append_utf16(std::u16string& out, std::string_view bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t len = bytes.size();
  uint64_t i = 0;
  while (i < len) {
    uint32_t v;
    int n = utf8_decode_char_n(&v, p + i, len - i);
    if (n < 0) {
      v = p[i];
      n = 1;
    }
    char16_t units[2];
    out.append(units, size_t(utf16_from_code_point(v, units)));
    i += uint64_t(n);
  }
}
