// Test helper: character buffers of any of the five character element types,
// built from code values and read back, with a sentinel value beyond their
// content.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace typed_chars {

constexpr uint32_t kTypes[] = {0, 7, 8, 9, 10};

inline unsigned width_of(uint32_t type) { return type == 9 ? 4 : (type == 8 || type == 10) ? 2 : 1; }
inline uint64_t max_of(uint32_t type) { return width_of(type) == 4 ? 0xFFFFFFFFu : width_of(type) == 2 ? 0xFFFFu : 0xFFu; }

// A character buffer of any width, filled with a sentinel beyond its content.
struct Chars {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  // n characters, all set to the sentinel
  static Chars room(uint32_t t, size_t n) {
    Chars c;
    c.type = t;
    c.bytes.resize(n * width_of(t));
    for (size_t i = 0; i < n; ++i) c.set(i, 0xA5A5A5A5u);
    return c;
  }
  Chars() = default;
  Chars(uint32_t t, const std::vector<uint32_t>& values) : Chars(room(t, values.size())) {
    for (size_t i = 0; i < values.size(); ++i) set(i, values[i]);
  }
  void set(size_t i, uint32_t v) {
    switch (width_of(type)) {
      case 1: bytes[i] = uint8_t(v); break;
      case 2: { uint16_t u = uint16_t(v); memcpy(&bytes[2 * i], &u, 2); break; }
      default: memcpy(&bytes[4 * i], &v, 4); break;
    }
  }
  uint32_t at(size_t i) const {
    switch (width_of(type)) {
      case 1: return bytes[i];
      case 2: { uint16_t u; memcpy(&u, &bytes[2 * i], 2); return u; }
      default: { uint32_t v; memcpy(&v, &bytes[4 * i], 4); return v; }
    }
  }
  uint32_t sentinel() const { return uint32_t(0xA5A5A5A5u & max_of(type)); }
  void* data() { return bytes.data(); }
  // Address of element i, for checking the pointers searches return.
  void* addr(size_t i) { return bytes.data() + i * width_of(type); }
};

// A zero-terminated string of type t from ASCII text.
inline Chars text(uint32_t t, const char* s) {
  std::vector<uint32_t> v;
  for (; *s; ++s) v.push_back(static_cast<unsigned char>(*s));
  v.push_back(0);
  return Chars(t, v);
}

}  // namespace typed_chars
