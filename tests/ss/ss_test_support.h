// Helpers of the ss tests: building argument blocks, calling cmd_ss in process
// and reading its result or the APL error it raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"
#include "commands/commands.h"
#include "commands/regex.h"

namespace ss_test {

// A character vector of the given element type (0, 7, 8 or 9).
inline Pocket* chars(const std::u32string& s, unsigned type = ET_CHAR32) {
  const uint64_t n = s.size();
  Pocket* p = mkarray(type, 1, &n);
  void* d = arraystart(p);
  for (size_t i = 0; i < s.size(); ++i) {
    switch (ELTYPE_PROPS[type].bytes) {
      case 1: static_cast<uint8_t*>(d)[i] = uint8_t(s[i]); break;
      case 2: static_cast<uint16_t*>(d)[i] = uint16_t(s[i]); break;
      default: static_cast<uint32_t*>(d)[i] = uint32_t(s[i]); break;
    }
  }
  return p;
}

inline Pocket* nested(std::initializer_list<Pocket*> items) {
  const uint64_t n = items.size();
  Pocket* p = mkarray(ET_NESTED, 1, &n);
  size_t i = 0;
  for (Pocket* it : items) array_items(p)[i++] = it;
  return p;
}

// A bit vector (rank 1) or, with scalar set, a bit scalar of the first value.
inline Pocket* bits(std::initializer_list<int> v, bool scalar = false) {
  const uint64_t n = v.size();
  Pocket* p = scalar ? mkarray(ET_BIT, 0, nullptr) : mkarray(ET_BIT, 1, &n);
  uint8_t* d = static_cast<uint8_t*>(arraystart(p));
  d[0] = 0;
  int i = 0;
  for (int b : v) d[0] |= uint8_t(b ? 0x80 >> i : 0), ++i;
  return p;
}

inline Pocket* int8_scalar(int8_t v) {
  Pocket* p = mkarray(ET_INT8, 0, nullptr);
  *static_cast<int8_t*>(arraystart(p)) = v;
  return p;
}

struct Outcome {
  int error = 0;                  // APL error raised, 0 when none
  unsigned type = 0;              // result element type
  std::vector<int64_t> numbers;   // int8 / int32 results
  std::u32string text;            // four-byte character result
  bool operator==(const Outcome&) const = default;
};

// Calls cmd_ss and frees every block afterwards (the loop's job in worbex).
inline Outcome run_ss(Pocket* left, Pocket* right) {
  Outcome out;
  Pocket* result = nullptr;
  try {
    result = cmd_ss(left, right);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    out.error = s.code;
  }
  if (result) {
    out.type = pocket_type(result);
    const uint64_t n = array_count_dims(result);
    const void* d = arraystart(result);
    for (uint64_t i = 0; i < n; ++i) {
      if (out.type == ET_INT8) out.numbers.push_back(static_cast<const int8_t*>(d)[i]);
      else if (out.type == ET_INT32) out.numbers.push_back(static_cast<const int32_t*>(d)[i]);
      else if (out.type == ET_CHAR32) out.text.push_back(char32_t(static_cast<const uint32_t*>(d)[i]));
    }
    if (result != right) array_free(result);
  }
  array_free(left);
  array_free(right);
  return out;
}

inline Outcome search(const std::u32string& text, const std::u32string& pattern, Pocket* left = nullptr) {
  return run_ss(left, nested({chars(text), chars(pattern)}));
}

inline Outcome replace(const std::u32string& text, const std::u32string& pattern, const std::u32string& with,
                       Pocket* left = nullptr) {
  return run_ss(left, nested({chars(text), chars(pattern), chars(with)}));
}

inline Outcome positions(std::initializer_list<int64_t> v) {
  Outcome o;
  o.type = v.size() ? ET_INT32 : ET_INT8;
  o.numbers = v;
  return o;
}
inline Outcome mask(std::initializer_list<int64_t> v) {
  Outcome o;
  o.type = ET_INT8;
  o.numbers = v;
  return o;
}
inline Outcome text(const std::u32string& s) {
  Outcome o;
  o.type = ET_CHAR32;
  o.text = s;
  return o;
}
inline Outcome error(int code) {
  Outcome o;
  o.error = code;
  return o;
}

inline std::string show(const std::u32string& s) {
  std::string r;
  for (char32_t c : s) {
    if (c >= 32 && c < 127) r.push_back(char(c));
    else r += "<U+" + std::to_string(uint32_t(c)) + ">";
  }
  return r;
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{error " << o.error << ", type " << o.type << ", numbers";
  for (auto v : o.numbers) *os << ' ' << v;
  *os << ", text '" << show(o.text) << "'}";
}

// Fresh engine state for each test: no program compiled yet.
class SsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_error_callback(nullptr);  // a raise throws ApSignal by itself
    ap_set_return_point();
    regex_program_release();
    regex_anchored = 0;
  }
  void TearDown() override { regex_program_release(); }
};

}  // namespace ss_test
