// UTF-16 text helpers of the configuration modules (see config_text.h).
// Tested by tests/config/config_test.cpp.
#include "platform/config_text.h"

namespace cfgtext {

// Measures, views, copies and widens terminated texts for the configuration code. A null source is
// treated as empty throughout, so view and from_ascii need no check by their callers.
size_t length(const char16_t* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

std::u16string_view view(const char16_t* s) { return std::u16string_view(s ? s : u"", length(s)); }

size_t copy(char16_t* dst, size_t capacity, std::u16string_view src) {
  if (capacity == 0) return 0;
  // With capacity 4, "abcde" is stored as "abc" and 3 is returned.
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = 0;
  return n;
}

std::u16string from_ascii(const char* s) {
  std::u16string out;
  if (s)
    while (*s) out.push_back(char16_t(static_cast<unsigned char>(*s++)));
  return out;
}

}  // namespace cfgtext
