// Helpers shared by the decimal layer's tests: values from text, their text
// and encoding, and access to the calling thread's status flags.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "decimal/decf.h"
#include "decimal/decquad_compare.h"

namespace decf_test {

inline apldecf128 D(const char* text) { return strtod128(text, nullptr); }

inline std::string text_of(apldecf128 v) {
  decQuad q;
  std::memcpy(&q, &v, sizeof q);
  char buf[DECQUAD_String];
  decQuadToString(&q, buf);
  return buf;
}

inline bool same_bytes(apldecf128 a, apldecf128 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline uint32_t& status() { return get_thread_context()->context.status; }

// Clears the flags and restores the default rounding mode for each test.
struct CleanContext {
  CleanContext() {
    fe_dec_setround(DECF_ROUND_HALF_EVEN);
    status() = 0;
  }
  ~CleanContext() {
    fe_dec_setround(DECF_ROUND_HALF_EVEN);
    status() = 0;
  }
};

}  // namespace decf_test
