// Shortest digits of a double (see dtoa.h), taken from std::to_chars.
//
// std::to_chars in scientific form with no precision writes the shortest
// digit string that reads back as the double, correctly rounded, as
// "d.ddde+XX"; dtoa keeps the digits and turns the exponent into the point
// position of 0.digits x 10^decpt. The sign, infinities, NaNs and zero are
// handled first, as the classic interface has them.
//
// Cost: one std::to_chars call (no heap, no lock). The result lives in a
// buffer of the calling thread.
//
// Tested by tests/decimal/dtoa_test.cpp against the big-integer reference.
#include "decimal/dtoa.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

// 17 digits, the point, "e-324" and the terminator fit with room to spare.
thread_local char result[32];

char* finish(const char* text, int length, char** rve) {
  std::memcpy(result, text, static_cast<std::size_t>(length) + 1);
  if (rve) *rve = result + length;
  return result;
}

}  // namespace

extern "C" char* dtoa(double dd, int /*mode*/, int /*ndigits*/, int* decpt, int* sign, char** rve) {
  std::uint64_t bits;
  std::memcpy(&bits, &dd, sizeof bits);
  *sign = static_cast<int>(bits >> 63);
  bits &= ~(std::uint64_t{1} << 63);
  if ((bits >> 52) == 0x7ff) {
    *decpt = 9999;
    return (bits << 12) == 0 ? finish("Infinity", 8, rve) : finish("NaN", 3, rve);
  }
  if (bits == 0) {
    *decpt = 1;
    return finish("0", 1, rve);
  }
  double magnitude;
  std::memcpy(&magnitude, &bits, sizeof magnitude);
  char text[sizeof result];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific);
  // text is "d[.ddd]e[+-]XX": the digits without the point, then the exponent.
  char* s = result;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') *s++ = *p;
  *s = 0;
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
  *decpt = exponent + 1;
  if (rve) *rve = s;
  return result;
}

extern "C" void freedtoa(char*) {}
