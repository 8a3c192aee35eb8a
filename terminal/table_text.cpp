// Small text routines of the table loaders. See table_text.h.
#include "terminal/table_text.h"

#include <string>

#include "terminal/table_parse.h"

namespace {

char32_t other_case(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  return c;
}

// Whether the last four characters of s[0, n) are ext, in its own case or
// with every letter in the other case.
bool ends_with_extension(const char32_t* s, size_t n, const char32_t* ext) {
  if (n < 4) return false;
  const char32_t* tail = s + n - 4;
  bool same = true, swapped = true;
  for (size_t i = 0; i < 4; ++i) {
    same = same && tail[i] == ext[i];
    swapped = swapped && tail[i] == other_case(ext[i]);
  }
  return same || swapped;
}

}  // namespace

const char32_t* table_path_without_extension(const char32_t* path, const char32_t* ext) {
  static char32_t buffer[kTableNameUnits];
  const size_t n = std::char_traits<char32_t>::length(path);
  if (n >= kTableNameUnits) {
    buffer[0] = 0;
    return buffer;
  }
  for (size_t i = 0; i < n; ++i) buffer[i] = path[i] == U'\\' ? U'/' : path[i];
  const bool strip = std::char_traits<char32_t>::length(ext) == 4 && ends_with_extension(buffer, n, ext);
  buffer[strip ? n - 4 : n] = 0;
  return buffer;
}

void table_close_gap(char32_t* s, size_t at, size_t count) {
  const size_t n = std::char_traits<char32_t>::length(s);
  if (at >= n) return;
  if (count > n - at) count = n - at;
  std::char_traits<char32_t>::move(s + at, s + at + count, n - at - count + 1);
}
