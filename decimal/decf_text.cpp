// Text to decimal (8-bit and 16-bit) and the digit extraction used for
// printing (decf_cecvt / decf_acecvt).
//
// Parsing is decNumber's: the whole text must be one number in its syntax
// (no blanks, no trailing characters), otherwise a quiet NaN with the
// invalid-operation flag. There is no stopping position: *end receives begin.
// decNumber's syntax does not depend on the process's locale. 16-bit text is
// narrowed first, each unit above 255 becoming byte 255, which no number
// contains.
//
// decf_cecvt scans decQuad's text form: leading zeros are skipped, pp digits
// are copied (zero-filled past the mantissa), the next digit rounds the string
// half up, and the decimal-point position is counted from the integer digits
// and the exponent.
//
// Tested by tests/decimal/decf_text_test.cpp.
#include <cstdlib>
#include <cstring>

#include "decimal/decf_internal.h"

using namespace decf_detail;

extern "C" apldecf128 strtod128(const char* begin, char** end) {
  if (end != nullptr) *end = const_cast<char*>(begin);
  decQuad r;
  decQuadFromString(&r, begin, ctx());
  return av(r);
}

extern "C" apldecf128 wcstod128(const char16_t* begin, char16_t** end) {
  std::size_t n = 0;
  while (begin[n] != 0) ++n;
  char small[128];
  char* copy = n < sizeof small ? small : static_cast<char*>(std::malloc(n + 1));
  decQuad r;
  if (copy == nullptr) {
    // No room for the narrow copy: the text cannot be read.
    decQuadFromString(&r, "NaN", ctx());
    ctx()->status |= DEC_Invalid_operation;
  } else {
    for (std::size_t i = 0; i < n; ++i) copy[i] = static_cast<char>(begin[i] > 255 ? 255 : begin[i]);
    copy[n] = 0;
    decQuadFromString(&r, copy, ctx());
    if (copy != small) std::free(copy);
  }
  if (end != nullptr) *end = const_cast<char16_t*>(begin);
  return av(r);
}

namespace {
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

extern "C" char* decf_cecvt(apldecf128 x, int32_t pp, int32_t* decpt, int32_t* sign) {
  char* out = get_thread_context()->digit_buffer;
  if (pp < 1) pp = 1;
  if (pp > 35) pp = 35;
  decQuad q = dq(x);
  char text[DECQUAD_String];
  decQuadToString(&q, text);
  const char* p = text;
  *sign = 0;
  if (!is_digit(*p)) {
    *sign = 1;
    ++p;
  }
  if (!decQuadIsFinite(&q)) {
    // No digits to give for an infinity or a NaN.
    out[0] = 0;
    *decpt = 0;
    return out;
  }
  int c = 0;  // integer digits counted so far
  bool point = false, nonzero = false;
  int n = 0;
  while (n < pp) {
    char ch = *p;
    if (ch == '0' && !nonzero) {
      if (point) --c;
      ++p;
    } else if (is_digit(ch)) {
      out[n++] = ch;
      nonzero = true;
      if (!point) ++c;
      ++p;
    } else if (ch == '.' && !point) {
      point = true;
      ++p;
    } else {
      out[n++] = '0';  // 'E' or the end: zero fill
    }
  }
  if (*p == '.') {
    point = true;
    ++p;
  }
  out[n] = 0;
  if (*p >= '5' && *p <= '9') {
    int i = n - 1;
    while (i > 0 && out[i] == '9') out[i--] = '0';
    if (out[i] == '9') {
      out[i] = '1';
      ++c;
    } else {
      ++out[i];
    }
  }
  while (*p != 0 && *p != 'E') {
    if (*p == '.') {
      point = true;
    } else if (!point) {
      ++c;
    }
    ++p;
  }
  if (!nonzero) {
    *decpt = 1;
  } else {
    *decpt = c + (*p == 'E' ? static_cast<int32_t>(std::strtol(p + 1, nullptr, 10)) : 0);
  }
  return out;
}

extern "C" uint32_t* decf_acecvt(apldecf128 x, int32_t pp, int32_t* decpt, int32_t* sign) {
  if (pp > 34) pp = 34;
  if (pp < 1) pp = 1;
  const char* digits = decf_cecvt(x, pp, decpt, sign);
  uint32_t* out = get_thread_context()->text_buffer;
  int i = 0;
  for (; i < pp && digits[i] != 0; ++i) out[i] = static_cast<unsigned char>(digits[i]);
  out[i] = 0;
  return out;
}
