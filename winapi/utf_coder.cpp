// The one UTF-8 / UTF-16 coder (see utf_coder.h).
//
// Decoding runs the table in order with one accumulator: the lead byte is
// tried against row 1; each time it does not belong to a row one continuation
// byte is shifted in and the next row is tried, and the row that matches masks
// the accumulator with its maximum. The whole-text conversions are loops over
// the character coders. Cost: O(1) per character, O(n) per text.
// Tested by tests/utf/utf_test.cpp.
#include "winapi/utf_coder.h"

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

// The length a lead byte announces (1-6), or 0 for a byte that leads nothing.
int announced_length(uint8_t b0) {
  for (int row = 0; row < 6; ++row)
    if ((b0 & utf8_table[row].lead_mask) == utf8_table[row].lead_value) return row + 1;
  return 0;
}

// One scalar value from at most `length` (> 0) bytes: bytes consumed (at
// least 1) and the value, or U+FFFD for what is not a scalar value.
int decode_scalar(uint32_t* out, const uint8_t* bytes, uint64_t length) {
  uint32_t v;
  const int n = utf8_decode_char_n(&v, bytes, length);
  if (n > 0 && n <= 4 && v <= 0x10FFFF && !utf16_is_surrogate(v)) {
    *out = v;
    return n;
  }
  *out = 0xFFFD;
  const int announced = announced_length(bytes[0]);
  if (announced < 2 || announced > 4) return 1;
  int j = 1;
  while (j < announced && uint64_t(j) < length && is_continuation(bytes[j])) ++j;
  return j;
}

void put_utf8(std::string& out, uint32_t value) {
  uint8_t seq[6];
  out.append(reinterpret_cast<const char*>(seq), size_t(utf8_encode_char(value, seq)));
}

void put_utf16(std::u16string& out, uint32_t value) {
  char16_t units[2];
  out.append(units, size_t(utf16_from_code_point(value, units)));
}

// Calls on_char(value, lone) for each character of a UTF-16 text: a pair
// (high then low) is one value; any other surrogate unit is `lone`.
template <class OnChar>
void for_each_utf16_char(std::u16string_view s, OnChar on_char) {
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t u = s[i];
    if (utf16_is_high_surrogate(u) && i + 1 < s.size() && utf16_is_low_surrogate(s[i + 1])) {
      on_char(utf16_pair_value(u, s[++i]), false);
    } else {
      on_char(u, utf16_is_surrogate(u));
    }
  }
}

}  // namespace

int utf8_encode_char(uint32_t value, uint8_t* buf) {
  int row = 0;
  while (row < 6 && utf8_table[row].maximum < value) ++row;
  if (row == 6) return -1;
  const Utf8Row& r = utf8_table[row];
  int n = 0;
  buf[n++] = uint8_t(r.lead_value | (value >> r.shift));
  for (int s = int(r.shift) - 6; s >= 0; s -= 6) buf[n++] = uint8_t(0x80 | ((value >> s) & 0x3F));
  return n;
}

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
  if (utf16_is_high_surrogate(u) && units[1] != 0) {
    *out = utf16_pair_value(u, units[1]);
    return 2;
  }
  *out = u;
  return 1;
}

int utf16_read_char(uint32_t* out, Utf16UnitReader reader, void* context) {
  int u = reader(context);
  if (u < 0) return -1;
  if (utf16_is_high_surrogate(uint32_t(u))) {
    int lo = reader(context);
    if (lo < 0) return -1;
    *out = utf16_pair_value(uint32_t(u), uint32_t(lo));
  } else {
    *out = uint32_t(u);
  }
  return 1;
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
    put_utf16(out, v);
    i += uint64_t(n);
  }
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (uint64_t i = 0; i < bytes.size();) {
    uint32_t v;
    i += uint64_t(decode_scalar(&v, p + i, bytes.size() - i));
    put_utf16(out, v);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for_each_utf16_char(units, [&](uint32_t v, bool lone) { put_utf8(out, lone ? 0xFFFD : v); });
  return out;
}

bool utf16_to_utf8_exact(std::u16string_view units, std::string& out) {
  bool ok = true;
  for_each_utf16_char(units, [&](uint32_t, bool lone) { ok = ok && !lone; });
  if (ok) out = utf16_to_utf8(units);
  return ok;
}
