// Small 32-bit and 16-bit string functions (see astring.h). Tested by
// tests/strings/astring_test.cpp.
#include "strings/astring.h"

#include "strings/gstring.h"
#include "strings/tcompare.h"

namespace {
// Provides stateless helpers that copy, case-map, classify and compare short strings, and pick a
// default file extension. The ASCII comparisons share aasciiupper for mapping and order_signed for
// ordering, whereas astrcmp compares raw unsigned values. The two extension functions apply the
// same rule to 32-bit and 16-bit names.
const char32_t empty32[1] = {0};
const char16_t empty16[1] = {0};

// Characters with the top bit set count as negative, so 0x80000000 sorts before 0 here but after
// it in astrcmp.
int order_signed(char32_t a, char32_t b) {
  const int32_t x = int32_t(a), y = int32_t(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
}  // namespace

const char32_t name_char_extras[40] = {
    0x002E, 0x2395, 0x005F, 0x2206, 0x2359, 0x00AF, 0x00C0, 0x00C4, 0x00C5, 0x00C6, 0x00C9, 0x00D1, 0x00D6,
    0x00D8, 0x00DC, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA,
    0x00EB, 0x00ED, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F4, 0x00F6, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC,
    0};

// The caller must end the copy itself, using the returned count: "abc" with n = 2 writes two units
// and returns 2.
uint32_t gstrncpyn(char16_t* dst, const char16_t* src, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  return i;
}

void astrtolower(char32_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] <= 0xFFFF) p[i] = char32_t(gtolower(unsigned(p[i])));
}

void astrtoupper(char32_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] <= 0xFFFF) p[i] = char32_t(gtoupper(unsigned(p[i])));
}

// The start affects only the extra set, not the ranges tested first: '.' is element 0, so it
// passes with start 0 and fails with start 1.
int aisnamechar_from(char32_t c, int32_t start) {
  if (c >= U'0' && c <= U'9') return 1;
  if (c >= U'a' && c <= U'z') return 1;
  if (c >= 0x24B6 && c <= 0x24CF) return 1;
  if (c >= U'A' && c <= U'Z') return 1;
  // The set has 39 characters and its terminator: a start outside it would
  // search memory that is not the set.
  if (start < 0 || start > 39) return 0;
  return tstrchr(name_char_extras + start, 9, uint32_t(c)) != nullptr ? 1 : 0;
}

int aisnamechar(char32_t c) { return aisnamechar_from(c, 0); }

char32_t aasciiupper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

void astrasciiupper(char32_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) p[i] = aasciiupper(p[i]);
}

int amemicmp_ascii(const char32_t* a, const char32_t* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    // Mapping goes to upper case, which decides the order against characters between the two
    // cases: 'a' becomes 0x41 and sorts before '_' at 0x5F.
    const int r = order_signed(aasciiupper(a[i]), aasciiupper(b[i]));
    if (r) return r;
  }
  return 0;
}

int astricmp_ascii(const char32_t* a, const char32_t* b) {
  for (;; ++a, ++b) {
    // If only one string has ended, its 0 differs from the other's character and the loop returns,
    // so neither pointer runs past its terminator: "ab" against "abc" gives -1.
    if (*a == 0 && *b == 0) return 0;
    const int r = order_signed(aasciiupper(*a), aasciiupper(*b));
    if (r) return r;
  }
}

int astrcmp(const char32_t* a, const char32_t* b) {
  for (;; ++a, ++b) {
    if (*a == 0 && *b == 0) return 0;
    if (*a != *b) return *a < *b ? -1 : 1;
  }
}

int amemcmp_lowbyte(const void* a, const void* b, uint64_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (uint64_t i = 0; i < n; ++i)
    if (x[4 * i] != y[4 * i]) return x[4 * i] < y[4 * i] ? -1 : 1;
  return 0;
}

const char32_t* adefext(const char32_t* name, const char32_t* ext) {
  const void* slash = tstrrchr(name, 9, U'/');
  const void* backslash = tstrrchr(name, 9, U'\\');
  const void* dot = tstrrchr(name, 9, U'.');
  // An absent separator counts as lower than any position.
  if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) return empty32;
  return ext;
}

const char16_t* gdefext(const char16_t* name, const char16_t* ext) {
  const char16_t* slash = gstrrchr(name, u'/');
  const char16_t* backslash = gstrrchr(name, u'\\');
  const char16_t* dot = gstrrchr(name, u'.');
  if (dot && (!slash || dot > slash) && (!backslash || dot > backslash)) return empty16;
  return ext;
}
