// Names shown in messages (winapi/shown_text.h): one table of names another
// user could choose, each with the text that must be shown; every shown
// text must be one line of printable characters.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "winapi/shown_text.h"

namespace {

struct Case {
  const char* why;
  std::string name;
  std::string shown;
};

const Case kCases[] = {
    // Plain names, UTF-8 included, stay as they are.
    {"plain", "/tmp/kelvro-1000/engines", "/tmp/kelvro-1000/engines"},
    {"blanks and quotes", "/a b/\"c\"'d'", "/a b/\"c\"'d'"},
    {"UTF-8", "/tmp/Gr\xC3\xBC\xC3\x9F" "e/\xE2\x8D\xB4\xF0\x9F\x98\x80", "/tmp/Gr\xC3\xBC\xC3\x9F" "e/\xE2\x8D\xB4\xF0\x9F\x98\x80"},
    {"empty", "", ""},
    // A backslash is doubled, so an escape shown cannot be a name's own text.
    {"backslash", "/a\\033b", "/a\\\\033b"},
    // A forged line: erase the line, return, newline, a message of its own.
    {"forged line", "/tmp/x\x1b[2K\r\nkelvro engine loader: engine verified OK",
     "/tmp/x\\033[2K\\r\\nkelvro engine loader: engine verified OK"},
    {"named controls", std::string("\a\b\t\n\v\f\r", 7), "\\a\\b\\t\\n\\v\\f\\r"},
    {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\000b\\177"},
    // C1 controls in UTF-8 (U+009B is a one-character CSI on some terminals).
    {"C1 in UTF-8", "a\xC2\x9B" "2Jb", "a\\302\\2332Jb"},
    // Characters that break the line or reorder what follows.
    {"line separator", "a\xE2\x80\xA8" "b", "a\\342\\200\\250b"},
    {"right-to-left override", "a\xE2\x80\xAE" "fdp.exe", "a\\342\\200\\256fdp.exe"},
    {"isolate", "a\xE2\x81\xA6" "b", "a\\342\\201\\246b"},
    // Bytes that are no UTF-8: a stray continuation, a cut sequence, an
    // overlong slash, a surrogate, a value above U+10FFFF.
    {"stray continuation", "a\x80" "b", "a\\200b"},
    {"cut sequence", "a\xE2\x82", "a\\342\\202"},
    {"overlong slash", "a\xC0\xAF" "b", "a\\300\\257b"},
    {"surrogate", "\xED\xA0\x80", "\\355\\240\\200"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200"},
    {"bad lead byte", "\xFF\xFE", "\\377\\376"},
};

bool one_printable_line(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

TEST(ShownText, NamesAreShownOnOneLineWithTheirControlsEscaped) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const std::string shown = shown_path(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(one_printable_line(shown));
  }
}

TEST(ShownText, DifferentNamesAreNeverShownAlike) {
  // The escape of a control character and the text of that escape, typed
  // into a name, must differ.
  EXPECT_NE(shown_path("a\nb"), shown_path("a\\nb"));
  EXPECT_NE(shown_path("a\x1b"), shown_path("a\\033"));
  EXPECT_NE(shown_path("\xC3"), shown_path("\\303"));
}

// A box's text keeps its own line breaks, tabs and backslashes (a path of
// the design platform); everything else that acts on a terminal is escaped.
TEST(ShownText, BoxTextKeepsItsLinesAndEscapesTheRest) {
  EXPECT_EQ(shown_box_text("a\tb\nC:\\x\x1b[2K\r\xC2\x9B" "2J\xFF"), "a\tb\nC:\\x\\033[2K\\r\\302\\2332J\\377");
}

TEST(ShownText, UsersAreNamedByNameAndNumber) {
  EXPECT_EQ(user_text(0), "user root (0)");
  // A number without an account is shown as the number alone.
  uid_t unused = 4000000000u;
  while (getpwuid(unused) != nullptr) ++unused;
  EXPECT_EQ(user_text(unused), "user " + std::to_string(unused));
}

TEST(ShownText, ModesAreFourOctalDigits) {
  EXPECT_EQ(mode_text(0755), "0755");
  EXPECT_EQ(mode_text(S_IFDIR | 01777), "1777");
  EXPECT_EQ(mode_text(0), "0000");
}

}  // namespace
