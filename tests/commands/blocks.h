// Test helpers for the command handlers: building argument blocks, reading
// results back, and calling a handler while catching the APL error it raises.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"

// Owns a block (and its items) for the length of a test.
struct BlockPtr {
  Pocket* p = nullptr;
  BlockPtr() = default;
  explicit BlockPtr(Pocket* q) : p(q) {}
  ~BlockPtr() { array_free(p); }
  BlockPtr(const BlockPtr&) = delete;
  BlockPtr& operator=(const BlockPtr&) = delete;
  Pocket* get() const { return p; }
  Pocket* release() {
    Pocket* q = p;
    p = nullptr;
    return q;
  }
};

// A block of `type` and `shape` whose data words are zeroed first (so padding
// bytes are defined), then filled with `values` at the type's width (as
// numbers for float64).
inline Pocket* make_block(unsigned type, std::vector<uint64_t> shape, const std::vector<uint64_t>& values) {
  Pocket* p = mkarray(type, uint32_t(shape.size()), shape.data());
  EXPECT_NE(p, nullptr);
  uint64_t* words = pocket_words(p);
  for (uint64_t w = 2 + shape.size(); w < p->nwords; ++w) words[w] = 0;
  void* data = arraystart(p);
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == ET_FLOAT) {
      static_cast<double*>(data)[i] = double(values[i]);
      continue;
    }
    switch (ELTYPE_PROPS[type].bytes) {
      case 1: static_cast<uint8_t*>(data)[i] = uint8_t(values[i]); break;
      case 2: static_cast<uint16_t*>(data)[i] = uint16_t(values[i]); break;
      case 4: static_cast<uint32_t*>(data)[i] = uint32_t(values[i]); break;
      default: static_cast<uint64_t*>(data)[i] = values[i]; break;
    }
  }
  return p;
}

// A character vector of `type` holding the units of `text`.
inline Pocket* make_text(unsigned type, const std::u32string& text) {
  std::vector<uint64_t> values(text.begin(), text.end());
  return make_block(type, {text.size()}, values);
}

// A nested vector holding `items` (taken over; null leaves a slot empty).
inline Pocket* make_nested(std::initializer_list<Pocket*> items) {
  uint64_t n = items.size();
  Pocket* p = mkarray(ET_NESTED, 1, &n);
  EXPECT_NE(p, nullptr);
  size_t i = 0;
  for (Pocket* item : items) array_items(p)[i++] = item;
  return p;
}

// The elements of a simple block as unsigned values (characters, integers).
inline std::vector<uint64_t> values_of(const Pocket* p) {
  std::vector<uint64_t> out;
  const void* data = arraystart(p);
  unsigned type = pocket_type(p);
  for (uint64_t i = 0, n = array_count_dims(p); i < n; ++i) {
    switch (type) {
      case ET_INT8: out.push_back(uint64_t(static_cast<const int8_t*>(data)[i])); break;
      case ET_INT16: out.push_back(uint64_t(static_cast<const int16_t*>(data)[i])); break;
      case ET_INT32: out.push_back(uint64_t(static_cast<const int32_t*>(data)[i])); break;
      case ET_FLOAT: out.push_back(uint64_t(static_cast<const double*>(data)[i])); break;
      case ET_CHAR0:
      case ET_CHAR8: out.push_back(static_cast<const uint8_t*>(data)[i]); break;
      case ET_CHAR16: out.push_back(static_cast<const uint16_t*>(data)[i]); break;
      case ET_CHAR32: out.push_back(static_cast<const uint32_t*>(data)[i]); break;
      default: ADD_FAILURE() << "values_of: type " << type; return out;
    }
  }
  return out;
}

inline std::u16string text16_of(const Pocket* p) {
  EXPECT_EQ(pocket_type(p), unsigned(ET_CHAR16));
  const char16_t* data = static_cast<const char16_t*>(arraystart(p));
  return std::u16string(data, data + array_count_dims(p));
}

inline std::vector<uint64_t> shape_of(const Pocket* p) {
  return std::vector<uint64_t>(pocket_dims(p), pocket_dims(p) + pocket_rank(p));
}

// Calls a handler; the APL error it raised, or 0 when it returned (*result set).
template <typename Handler>
int call_handler(Handler handler, Pocket* right, Pocket** result) {
  *result = nullptr;
  try {
    *result = handler(nullptr, right);
  } catch (const ApSignal& s) {
    return s.code;
  }
  return 0;
}

// Sets the command loop's return point so that raised errors reach the test.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ap_set_return_point(); }
};
