// The string routines of the wide-string layer (see gstring.h): lengths,
// case, comparison, search, copy and fill over 16-bit and 32-bit strings.
//
// Every routine is one linear pass over its operands (gstrstr: length of s1
// times length of s2 at worst, as the C library's). No allocation except
// gstrdup.
//
// The bridge's build (KELVRO_WSTRING_BRIDGE) differs only in gstrcmp.
//
// Tested by tests/strings/gstring_test.cpp (both builds).
#include "strings/gstring.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

static_assert(sizeof(size_t) == 8, "counts are 64-bit");

// ---- lengths ---------------------------------------------------------------

size_t gstrlen(const char16_t* s) {
  const char16_t* p = s;
  while (*p) ++p;
  return size_t(p - s);
}

size_t astrlen(const char32_t* cp) {
  const char32_t* p = cp;
  while (*p) ++p;
  return size_t(p - cp);
}

size_t g32strlen(const char32_t* cp) { return astrlen(cp); }

// ---- classification and case -----------------------------------------------

namespace {

// Unicode letter classification needs a UTF-8 character-type locale; the
// process locale is never touched. Created once, kept for the process.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

// Latin-1 letters, used only when no UTF-8 locale exists on the machine.
bool latin1_alpha(unsigned c) {
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

inline char16_t fold_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char16_t fold_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

}  // namespace

int gisalpha(unsigned c) {
  c &= 0xFFFF;  // the argument is one UTF-16 unit
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? 1 : 0;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;  // half of a surrogate pair
  locale_t loc = unicode_ctype();
  if (loc == locale_t(0)) return latin1_alpha(c) ? 1 : 0;
  return iswalpha_l(wint_t(c), loc) ? 1 : 0;
}

int gisdigit(unsigned c) { return (c >= '0' && c <= '9') ? 1 : 0; }

unsigned gtolower(unsigned c) { return fold_lower(char16_t(c)); }
unsigned gtoupper(unsigned c) { return fold_upper(char16_t(c)); }

void gstrtolower(char16_t* cp) {
  for (; *cp; ++cp) *cp = fold_lower(*cp);
}

void gstrtoupper(char16_t* cp) {
  for (; *cp; ++cp) *cp = fold_upper(*cp);
}

// ---- comparison ------------------------------------------------------------

int gstrcmp(const char16_t* s1, const char16_t* s2) {
  while (*s1 == *s2 && *s1 != 0) {
    ++s1;
    ++s2;
  }
  if (*s1 == *s2) return 0;
#if KELVRO_WSTRING_BRIDGE
  // The bridge's build compares signed units: 0x8000-0xFFFF order before all
  // others (the terminator included).
  return int16_t(*s1) < int16_t(*s2) ? -1 : 1;
#else
  return *s1 < *s2 ? -1 : 1;  // char16_t is unsigned
#endif
}

int gstricmp(const char16_t* s0, const char16_t* s1) {
  char16_t a, b;
  for (;;) {
    a = *s0++;
    b = *s1++;
    if (a == 0 || b == 0) break;
    if (a == b) continue;
    a = fold_lower(a);
    b = fold_lower(b);
    if (a != b) break;
  }
  if (a == 0 && b == 0) return 0;
  return a < b ? -1 : 1;
}

int gstrncmp(const char16_t* s1, const char16_t* s2, size_t count) {
  for (; count > 0; --count, ++s1, ++s2) {
    if (*s1 != *s2) return *s1 < *s2 ? -1 : 1;
    if (*s1 == 0) break;
  }
  return 0;
}

int gstrnicmp(const char16_t* s0, const char16_t* s1, size_t count) {
  for (; count > 0; --count, ++s0, ++s1) {
    int a = fold_lower(*s0);
    int b = fold_lower(*s1);
    if (a != b) return a - b;
    if (a == 0) break;
  }
  return 0;
}

// ---- search ----------------------------------------------------------------

char16_t* gstrchr(const char16_t* s1, unsigned ch) {
  const char16_t c = char16_t(ch);
  for (;; ++s1) {
    if (*s1 == c) return const_cast<char16_t*>(s1);
    if (*s1 == 0) return nullptr;
  }
}

char16_t* gstrrchr(const char16_t* s1, unsigned ch) {
  const char16_t c = char16_t(ch);
  const char16_t* found = nullptr;
  for (;; ++s1) {
    if (*s1 == c) found = s1;
    if (*s1 == 0) return const_cast<char16_t*>(found);
  }
}

namespace {
bool in_set(char16_t c, const char16_t* set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}
}  // namespace

size_t gstrspn(const char16_t* s1, const char16_t* s2) {
  size_t n = 0;
  while (s1[n] && in_set(s1[n], s2)) ++n;
  return n;
}

size_t gstrcspn(const char16_t* s1, const char16_t* s2) {
  size_t n = 0;
  while (s1[n] && !in_set(s1[n], s2)) ++n;
  return n;
}

char16_t* gstrpbrk(const char16_t* s1, const char16_t* s2) {
  for (; *s1; ++s1)
    if (in_set(*s1, s2)) return const_cast<char16_t*>(s1);
  return nullptr;
}

char16_t* gstrstr(const char16_t* s1, const char16_t* s2) {
  if (*s2 == 0) return const_cast<char16_t*>(s1);
  for (; *s1; ++s1) {
    size_t i = 0;
    while (s2[i] && s1[i] == s2[i]) ++i;
    if (s2[i] == 0) return const_cast<char16_t*>(s1);
    if (s1[i] == 0) return nullptr;  // s1 ran out: no later match can fit
  }
  return nullptr;
}

char16_t* gmemchr(const char16_t* buf, unsigned ch, size_t count) {
  const char16_t c = char16_t(ch);
  for (size_t i = 0; i < count; ++i)
    if (buf[i] == c) return const_cast<char16_t*>(buf + i);
  return nullptr;
}

char32_t* amemchr(const char32_t* buf, char32_t ch, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (buf[i] == ch) return const_cast<char32_t*>(buf + i);
  return nullptr;
}

char16_t* gstrtok(char16_t* s1, const char16_t* s2, char16_t** ptr) {
  thread_local char16_t* position = nullptr;
  char16_t* s = s1 ? s1 : position;
  char16_t* token = nullptr;
  if (s) {
    s += gstrspn(s, s2);
    if (*s == 0) {
      position = nullptr;
    } else {
      token = s;
      s += gstrcspn(s, s2);
      if (*s) {
        *s = 0;
        position = s + 1;
      } else {
        position = nullptr;
      }
    }
  }
  if (ptr) *ptr = token;
  return token;
}

// ---- copy, append, fill ----------------------------------------------------

char16_t* gstrcpy(char16_t* s1, const char16_t* s2) {
  char16_t* d = s1;
  while ((*d++ = *s2++) != 0) {
  }
  return s1;
}

char16_t* gstrcat(char16_t* s1, const char16_t* s2) {
  gstrcpy(s1 + gstrlen(s1), s2);
  return s1;
}

char16_t* gstrncpy(char16_t* s1, const char16_t* s2, size_t count) {
  size_t i = 0;
  for (; i < count && s2[i]; ++i) s1[i] = s2[i];
  for (; i < count; ++i) s1[i] = 0;
  return s1;
}

char16_t* gstrncpy0(char16_t* dst, const char16_t* src, size_t len) {
  if (len == 0) return dst;
  gstrncpy(dst, src, len);
  dst[len - 1] = 0;
  return dst;
}

char16_t* gstrncat(char16_t* s1, const char16_t* s2, size_t count) {
  char16_t* d = s1 + gstrlen(s1);
  size_t i = 0;
  for (; i < count && s2[i]; ++i) d[i] = s2[i];
  d[i] = 0;
  return s1;
}

char16_t* gstrdup(const char16_t* s) {
  const size_t n = gstrlen(s);
  auto* copy = static_cast<char16_t*>(malloc((n + 2) * sizeof(char16_t)));
  if (!copy) return nullptr;
  memcpy(copy, s, (n + 1) * sizeof(char16_t));
  copy[n + 1] = 0;  // the spare unit
  return copy;
}

char16_t* gmemset(char16_t* dest, unsigned c, size_t count) {
  const char16_t v = char16_t(c);
  for (size_t i = 0; i < count; ++i) dest[i] = v;
  return dest;
}

char32_t* amemset(char32_t* dest, char32_t c, size_t count) {
  for (size_t i = 0; i < count; ++i) dest[i] = c;
  return dest;
}

char32_t* u32memset(char32_t* dest, char32_t c, size_t count) { return amemset(dest, c, count); }

size_t astrcpy(char32_t* dst, const char32_t* src) {
  size_t i = 0;
  while ((dst[i] = src[i]) != 0) ++i;
  return i + 1;
}

size_t astrncpy(char32_t* dst, const char32_t* src, size_t len) {
  size_t i = 0;
  for (; i < len && src[i]; ++i) dst[i] = src[i];
  for (; i < len; ++i) dst[i] = 0;
  return len;
}

size_t astrcat(char32_t* dst, const char32_t* src) {
  const size_t old = astrlen(dst);
  return old + astrcpy(dst + old, src);
}
