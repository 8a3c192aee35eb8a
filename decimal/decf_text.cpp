// Text to decimal (8-bit and 16-bit) and the digit extraction used for
// printing (decf_cecvt / decf_acecvt).
//
// Parsing is decNumber's: the whole text must be one number in its syntax
// (no blanks, no trailing characters), otherwise a quiet NaN with the
// invalid-operation flag. There is no stopping position: *end receives begin.
// A plain number (a sign, digits with at most one point, an exponent) of at
// most 34 significant digits whose value is normal (or zero) and needs no
// clamping is read straight into the binary coefficient (decf_binary.h);
// everything else goes to decNumber.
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

#include "decimal/decf_binary.h"
#include "decimal/decf_internal.h"

using namespace decf_detail;

namespace {
// The plain number that is the whole of text, as decNumber reads it; false
// for any other text and for a value that is subnormal, clamped, too long or
// out of range, which decNumber settles.
template <class Char>
bool read_plain(const Char* p, apldecf128& out) {
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  u128 coefficient = 0;
  int significant = 0, after_point = 0, digits = 0;
  bool point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') {
      ++digits;
      if (point) ++after_point;
      if (significant == 0 && *p == '0') continue;
      if (++significant > 34) return false;
      coefficient = coefficient * 10 + static_cast<unsigned>(*p - '0');
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  int32_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool minus = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!(*p >= '0' && *p <= '9')) return false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > 99999) return false;
    }
    if (minus) exponent = -exponent;
  }
  if (*p != 0) return false;
  exponent -= after_point;
  if (exponent < (coefficient == 0 ? kExponentLow : kExponentNormal) || exponent > kExponentHigh) return false;
  out = encode(negative, coefficient, exponent);
  return true;
}
}  // namespace

extern "C" apldecf128 strtod128(const char* begin, char** end) {
  if (end != nullptr) *end = const_cast<char*>(begin);
  apldecf128 fast;
  if (read_plain(begin, fast)) return fast;
  decQuad r;
  decQuadFromString(&r, begin, ctx());
  return av(r);
}

extern "C" apldecf128 wcstod128(const char16_t* begin, char16_t** end) {
  apldecf128 fast;
  if (read_plain(begin, fast)) {
    if (end != nullptr) *end = const_cast<char16_t*>(begin);
    return fast;
  }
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

extern "C" apldecf128* gstrtod128(apldecf128* out, const char16_t* begin, char16_t** end) {
  *out = wcstod128(begin, end);
  return out;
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
