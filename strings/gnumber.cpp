// Number conversions of the wide-string layer (see gnumber.h).
//
// The integer parsers are one routine: skip blanks, read a sign and a base
// prefix, accumulate digits in 64 bits (saturating once past any 32-bit
// limit), then clamp to the 32-bit signed or unsigned range with errno ERANGE.
// The double parser copies the ASCII run that can belong to a number into a
// narrow buffer and reads it with strtod_l under the C locale, so that the
// process locale never changes the decimal point.
//
// Tested by tests/strings/gnumber_test.cpp.
#include "strings/gnumber.h"

#include <cerrno>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

bool is_blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int digit_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

struct ParsedInteger {
  uint64_t magnitude = 0;  // saturated at 2^33: beyond every 32-bit limit
  bool negative = false;
  bool any_digit = false;
  const char16_t* end = nullptr;
};

ParsedInteger parse_integer(const char16_t* cp, int base) {
  ParsedInteger r;
  r.end = cp;
  if (base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return r;
  }
  const char16_t* p = cp;
  while (is_blank(*p)) ++p;
  if (*p == u'-' || *p == u'+') r.negative = (*p++ == u'-');
  const bool has_hex_prefix = p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digit_value(p[2]) < 16;
  if ((base == 0 || base == 16) && has_hex_prefix) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = (*p == u'0') ? 8 : 10;
  }
  constexpr uint64_t kSaturated = uint64_t(1) << 33;
  for (int d; (d = digit_value(*p)) < base; ++p) {
    r.any_digit = true;
    r.magnitude = r.magnitude * uint64_t(base) + uint64_t(d);
    if (r.magnitude > kSaturated) r.magnitude = kSaturated;
  }
  if (r.any_digit) r.end = p;
  return r;
}

void store_end(const char16_t** ep, const ParsedInteger& r) {
  if (ep) *ep = r.end;
}

locale_t c_numeric_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

}  // namespace

int32_t gstrtol(const char16_t* cp, const char16_t** ep, int base) {
  const ParsedInteger r = parse_integer(cp, base);
  store_end(ep, r);
  if (!r.negative && r.magnitude > 0x7FFFFFFFu) {
    errno = ERANGE;
    return INT32_MAX;
  }
  if (r.negative && r.magnitude > 0x80000000u) {
    errno = ERANGE;
    return INT32_MIN;
  }
  return r.negative ? int32_t(-int64_t(r.magnitude)) : int32_t(r.magnitude);
}

uint32_t gstrtoul(const char16_t* cp, const char16_t** ep, int base) {
  const ParsedInteger r = parse_integer(cp, base);
  store_end(ep, r);
  if (r.magnitude > 0xFFFFFFFFu) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  const uint32_t v = uint32_t(r.magnitude);
  return r.negative ? uint32_t(0u - v) : v;
}

uint64_t gstrtoumax(const char16_t* cp, const char16_t** ep, int base) { return gstrtoul(cp, ep, base); }

int32_t gatol(const char16_t* cp) { return gstrtol(cp, nullptr, 10); }
int32_t gatoi(const char16_t* cp) { return gstrtol(cp, nullptr, 10); }

double gstrtod(const char16_t* cp, const char16_t** ep) {
  const char16_t* p = cp;
  while (is_blank(*p)) ++p;
  // The longest run of units that can belong to a number, narrowed.
  std::string narrow;
  for (const char16_t* q = p; *q; ++q) {
    const char16_t c = *q;
    const bool numeric = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         c == u'.' || c == u'+' || c == u'-';
    if (!numeric) break;
    narrow.push_back(char(c));
  }
  char* nend = nullptr;
  locale_t loc = c_numeric_locale();
  const double v = loc != locale_t(0) ? strtod_l(narrow.c_str(), &nend, loc) : strtod(narrow.c_str(), &nend);
  const size_t used = size_t(nend - narrow.c_str());
  if (ep) *ep = used ? p + used : cp;
  return v;
}

namespace {
char16_t* write_digits(uint32_t value, bool minus, char16_t* str, int radix) {
  char16_t tmp[33];
  int n = 0;
  do {
    const uint32_t d = value % uint32_t(radix);
    tmp[n++] = char16_t(d < 10 ? u'0' + d : u'a' + d - 10);
    value /= uint32_t(radix);
  } while (value);
  char16_t* out = str;
  if (minus) *out++ = u'-';
  while (n) *out++ = tmp[--n];
  *out = 0;
  return str;
}
}  // namespace

char16_t* gitoa(int32_t value, char16_t* str, int radix) {
  if (radix < 2 || radix > 36) {
    str[0] = 0;
    return str;
  }
  if (radix == 10 && value < 0) return write_digits(0u - uint32_t(value), true, str, radix);
  return write_digits(uint32_t(value), false, str, radix);
}

char16_t* gltoa(int32_t value, char16_t* str, int radix) { return gitoa(value, str, radix); }
