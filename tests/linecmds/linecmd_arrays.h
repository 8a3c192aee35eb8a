// Test helpers for the line commands: building argument blocks from text,
// describing result blocks as one line, and running a handler the way the
// command loop does (catching the raised APL error).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"

namespace linecmd_test {

inline unsigned char_width(uint32_t t) { return t == ET_CHAR32 ? 4 : t == ET_CHAR16 ? 2 : 1; }

inline void store_char(void* base, uint32_t t, uint64_t i, uint32_t v) {
  switch (char_width(t)) {
    case 1: static_cast<uint8_t*>(base)[i] = uint8_t(v); break;
    case 2: static_cast<uint16_t*>(base)[i] = uint16_t(v); break;
    default: static_cast<uint32_t*>(base)[i] = v; break;
  }
}

inline uint32_t load_char(const void* base, uint32_t t, uint64_t i) {
  switch (char_width(t)) {
    case 1: return static_cast<const uint8_t*>(base)[i];
    case 2: return static_cast<const uint16_t*>(base)[i];
    default: return static_cast<const uint32_t*>(base)[i];
  }
}

// A character array of type t and the given shape holding the text in ravel order.
inline Pocket* char_array(uint32_t t, const std::vector<uint64_t>& shape, const std::u32string& text) {
  Pocket* p = mkarray(t, uint32_t(shape.size()), shape.data());
  for (size_t i = 0; i < text.size(); ++i) store_char(arraystart(p), t, i, uint32_t(text[i]));
  return p;
}
inline Pocket* char_vector(uint32_t t, const std::u32string& text) { return char_array(t, {text.size()}, text); }

inline Pocket* int_vector(const std::vector<int32_t>& v) {
  const uint64_t n = v.size();
  Pocket* p = mkarray(ET_INT32, 1, &n);
  if (n) memcpy(arraystart(p), v.data(), n * 4);
  return p;
}

// A nested vector of the given items (null allowed); an empty one keeps
// `prototype` in its one slot.
inline Pocket* nested_vector(const std::vector<Pocket*>& items, Pocket* prototype = nullptr) {
  const uint64_t n = items.size();
  Pocket* p = mkarray(ET_NESTED, 1, &n);
  if (n == 0) array_items(p)[0] = prototype;
  for (size_t i = 0; i < n; ++i) array_items(p)[i] = items[i];
  return p;
}

// "T<type>[dims]text" for a character array (characters outside 32..126 as
// {hex}); "T6[dims] (item;item)" for a nested one, "proto item" when empty.
inline std::string describe(const Pocket* p) {
  if (!p) return "null";
  std::string s = "T" + std::to_string(pocket_type(p)) + "[";
  for (unsigned i = 0; i < pocket_rank(p); ++i) s += (i ? " " : "") + std::to_string(pocket_dims(p)[i]);
  s += "]";
  if (pocket_type(p) == ET_NESTED) {
    if (array_count_dims(p) == 0) return s + " proto " + describe(array_items(p)[0]);
    s += " (";
    for (uint64_t i = 0; i < array_count(p); ++i) s += (i ? ";" : "") + describe(array_items(p)[i]);
    return s + ")";
  }
  if (!(ELTYPE_PROPS[pocket_type(p)].klass & ETC_CHAR)) return s + "<not characters>";
  for (uint64_t i = 0; i < array_count(p); ++i) {
    const uint32_t c = load_char(arraystart(p), pocket_type(p), i);
    if (c >= 32 && c <= 126) {
      s += char(c);
    } else {
      char hex[16];
      snprintf(hex, sizeof hex, "{%x}", c);
      s += hex;
    }
  }
  return s;
}

// describe() of a character vector of type t holding the text.
inline std::string describe_text(uint32_t t, const std::u32string& text) {
  Pocket* p = char_vector(t, text);
  std::string s = describe(p);
  array_free(p);
  return s;
}

using Handler = Pocket* (*)(Pocket*, Pocket*);
using Maker = std::function<Pocket*()>;

// Calls the handler as the command loop does and describes the outcome:
// the result, "same block" when the right argument came back, or "error N".
inline std::string run(Handler h, const Maker& left, const Maker& right) {
  Pocket* l = left ? left() : nullptr;
  Pocket* r = right ? right() : nullptr;
  std::string out;
  try {
    Pocket* res = h(l, r);
    if (res == r) {
      out = "same block";
    } else {
      out = describe(res);
      array_free(res);
    }
  } catch (const ApSignal& s) {
    out = "error " + std::to_string(s.code);
  }
  array_free(l);
  array_free(r);
  return out;
}

}  // namespace linecmd_test
