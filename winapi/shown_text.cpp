// Names shown in messages (see winapi/shown_text.h).
// Tested by tests/winapi/shown_text_test.cpp.
#include "winapi/shown_text.h"

#include "winapi/utf_coder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

void put_octal(std::string& out, unsigned char byte) {
  char b[5];
  snprintf(b, sizeof b, "\\%03o", unsigned(byte));
  out += b;
}

// Length of the valid UTF-8 sequence at `s` (at most `left` bytes), its
// Unicode scalar value in *cp; 0 when the bytes there are not one (overlong
// forms, surrogates and values above U+10FFFF included).
size_t utf8_sequence(const unsigned char* s, size_t left, char32_t* cp) {
  uint32_t value = 0;
  const int n = utf8_decode_char_n(&value, s, left);
  if (n < 1 || n > 4 || value > 0x10FFFF || utf16_is_surrogate(value)) return 0;
  *cp = value;
  return size_t(n);
}

// Characters a terminal acts on rather than shows, or that move or break
// the line: C0, DEL, C1, the line and paragraph separators and the
// bidirectional marks, embeddings, overrides and isolates.
bool acts_on_display(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Escapes `text` as shown_path does; with `box`, line feeds and tabs stay
// and backslashes are not doubled.
std::string escaped(std::string_view text, bool box) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    const size_t n = utf8_sequence(s + at, text.size() - at, &c);
    if (n == 0) {
      put_octal(out, s[at++]);
      continue;
    }
    if (c == '\\' && !box) {
      out += "\\\\";
    } else if (box && (c == '\n' || c == '\t')) {
      out += char(c);
    } else if (acts_on_display(c)) {
      static constexpr const char* named[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
      if (c >= 7 && c <= 13)
        out += named[c - 7];
      else
        for (size_t i = 0; i < n; ++i) put_octal(out, s[at + i]);
    } else {
      out.append(text.data() + at, n);
    }
    at += n;
  }
  return out;
}

}  // namespace

std::string shown_path(std::string_view text) { return escaped(text, false); }

std::string shown_box_text(std::string_view text) { return escaped(text, true); }

std::string user_text(uid_t uid) {
  const std::string number = std::to_string(static_cast<unsigned long>(uid));
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
  passwd entry{}, *found = nullptr;
  int e;
  while ((e = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') return "user " + number;
  return "user " + shown_path(found->pw_name) + " (" + number + ")";
}

std::string mode_text(mode_t mode) {
  char b[8];
  snprintf(b, sizeof b, "%04o", unsigned(mode & 07777));
  return b;
}
