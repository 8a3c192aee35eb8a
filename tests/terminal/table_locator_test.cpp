// The table locator: names from the stream's configuration, the extension
// rule, path names, the directory list (ended by an empty element), the
// KELVRO fallback, the next file of a name, over-long names; and the small
// text routines of the loaders.
#include "terminal/table_locator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "terminal/table_text.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Runs keytab_locate_input over files and environment variables that each test lays out, and
// compares the path it gives back. The fixture opens a regular file and the slave side of a
// pseudo-terminal, so a case can act as either kind of stream through tty_current_stream. The
// locator remembers between calls where its last search stopped, in table_locator_state; a call
// with a null name and a null result clears that memory and has to precede a fresh search. The
// TableText tests use none of this and call the text routines directly.
class Locator : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVRO_REGISTRY_FILE", (folder.root() / "no_registry.sqlite").c_str(), 1);
    for (const char* name : kNames) unsetenv(name);
    file_stream = ::open((folder.root() / "stream").c_str(), O_RDWR | O_CREAT, 0600);
    // A pseudo-terminal gives the test a real terminal descriptor wherever it runs. grantpt and
    // unlockpt must come before the slave is opened, and the master stays open because closing it
    // would hang up the slave.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    pty_master = master;
    tty_stream = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty_stream, 0);
    keytab_locate_input(nullptr, nullptr, 0);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
    // These names end in a descriptor number, APLK7 for descriptor 7, so they are known only at
    // run time and cannot stand in kNames.
    for (int fd : {file_stream, tty_stream}) unsetenv(("APLK" + std::to_string(fd)).c_str());
    unsetenv("KELVRO_REGISTRY_FILE");
    // If an assertion stopped SetUp early, some of these are still -1; close then merely fails
    // with EBADF.
    for (int fd : {file_stream, tty_stream, pty_master}) ::close(fd);
    tty_current_stream = 0;
  }
  // The path is converted to a std::string of its own within the return expression, while the
  // local buffer still exists.
  std::string locate(const char16_t* name, int first_existing = 0) {
    char16_t result[kTableNameUnits];
    return to_narrow(keytab_locate_input(name, result, first_existing));
  }
  std::string at(const std::string& relative) const { return (folder.root() / relative).string(); }

  static constexpr const char* kNames[] = {"APLKEYS", "KELVRO", "APLK", "TERM"};
  Folder folder;
  int file_stream = -1, tty_stream = -1, pty_master = -1;
};

TEST_F(Locator, NamesExtensionsPathsAndDirectories) {
  folder.write("a/file.QKY", "1\n");
  folder.write("b/us.QKY", "22\n");
  folder.write("b/us.kb", "333\n");
  folder.write("k/aplkeys/us.QKY", "4444\n");
  folder.write("b/xterm.QKY", "1\n");
  folder.write("b/WIN.QKY", "1\n");
  folder.write("b/vt.QKY", "1\n");
  const std::string list = at("a") + ";" + at("b");
  struct Row {
    const char* what;
    bool terminal;
    const char16_t* name;  // null: the stream's own table
    std::vector<std::pair<std::string, std::string>> env;  // "APLK#" is the stream's own
    std::string expected;
  };
  // An expected path need not exist: with no hit the answer is the last candidate formed. Only a
  // dot after the last separator counts as an extension, so dir.x/us still gains .QKY. A name with
  // a separator or a colon skips the directory list. In the last row the 300-character directory
  // gives a candidate that is too long, which is passed over in favour of b.
  const Row rows[] = {
      {"own name, second directory", false, nullptr, {{"APLK#", "us"}, {"APLKEYS", list}}, at("b/us.QKY")},
      {"a file stream without a name", false, nullptr, {{"APLKEYS", list}, {"APLK", "vt"}}, at("a/file.QKY")},
      {"a terminal: APLK", true, nullptr, {{"APLKEYS", list}, {"APLK", "vt"}, {"TERM", "xterm"}}, at("b/vt.QKY")},
      {"a terminal: TERM", true, nullptr, {{"APLKEYS", list}, {"TERM", "xterm"}}, at("b/xterm.QKY")},
      {"a terminal: the built-in TERM", true, nullptr, {{"APLKEYS", list}}, at("b/WIN.QKY")},
      {"own extension kept", false, u"us.kb", {{"APLKEYS", list}}, at("b/us.kb")},
      {"a dot before the last slash", false, u"dir.x/us", {{"APLKEYS", list}}, "dir.x/us.QKY"},
      {"a dot before the last backslash", false, u"dir.x\\us", {{"APLKEYS", list}}, "dir.x\\us.QKY"},
      {"a colon makes a path", false, u"c:us", {{"APLKEYS", list}}, "c:us.QKY"},
      {"an empty element ends the list", false, u"us", {{"APLKEYS", at("a") + ";;" + at("b")}}, at("a/us.QKY")},
      {"nothing found: the last candidate", false, u"gone", {{"APLKEYS", list}}, at("b/gone.QKY")},
      {"no list: KELVRO", false, u"us", {{"KELVRO", at("k")}}, at("k/aplkeys/us.QKY")},
      {"a name of 260 units", false, u"", {{"APLKEYS", list}}, ""},
      {"a candidate of 260 units", false, u"us",
       {{"APLKEYS", std::string(300, 'd') + ";" + at("b")}}, at("b/us.QKY")},
  };
  // 256 units plus the four of ".QKY" make 260, which is too long and gives an empty path. The row
  // with the empty name stands for this string.
  const std::u16string long_name(256, u'n');
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const char* name : kNames) unsetenv(name);
    for (int fd : {file_stream, tty_stream}) unsetenv(("APLK" + std::to_string(fd)).c_str());
    // Chosen before the variables are set, because "APLK#" is completed with this number.
    tty_current_stream = r.terminal ? tty_stream : file_stream;
    // The binding copies each pair, so name can be rewritten although the row is const.
    for (auto [name, value] : r.env) {
      if (name == "APLK#") name = "APLK" + std::to_string(tty_current_stream);
      setenv(name.c_str(), value.c_str(), 1);
    }
    // Without this reset a row asking for "us" could go on from the previous row's hit instead of
    // starting at the first directory.
    keytab_locate_input(nullptr, nullptr, 0);
    const char16_t* name = r.name && !*r.name ? long_name.c_str() : r.name;
    EXPECT_EQ(locate(name), r.expected);
  }
}

TEST_F(Locator, TheNextFileOfANameAndTheFirstExisting) {
  // Different sizes: two files of one size and write time would be one file
  // to a path identity.
  folder.write("a/t.QKY", "1\n");
  folder.write("b/t.QKY", "22\n");
  folder.write("c/t.QKY", "333\n");
  // The third directory holds no t.QKY, so the search has to step over it to reach c.
  setenv("APLKEYS", (at("a") + ";" + at("b") + ";" + at("nofile") + ";" + at("c")).c_str(), 1);
  EXPECT_EQ(locate(u"t"), at("a/t.QKY"));
  EXPECT_EQ(locate(u"t"), at("b/t.QKY"));
  EXPECT_EQ(locate(u"t", 1), at("a/t.QKY")) << "the first existing, from the first directory";
  EXPECT_EQ(locate(u"t"), at("c/t.QKY")) << "the first-existing query moved nothing";
  // Counting from zero, a is 0, b is 1, nofile is 2 and c is 3.
  EXPECT_EQ(table_locator_state.start, 3u);
  EXPECT_EQ(locate(u"t"), at("c/t.QKY")) << "none left: the last candidate formed";
  // The reset clears both the start position and the identity of the last file; only then does the
  // same name lead back to a.
  keytab_locate_input(nullptr, nullptr, 0);
  EXPECT_EQ(table_locator_state.start, 0u);
  EXPECT_EQ(table_locator_state.last.words[0], 0u);
  EXPECT_EQ(locate(u"t"), at("a/t.QKY"));
}

TEST(TableText, PathWithoutExtension) {
  struct Row {
    const char32_t* path;
    // The extension goes when it is all upper or all lower case, but the mixed "us.Qky" keeps it.
    // Backslashes turn into slashes whether or not an extension is removed.
    const char32_t* expected;
  } rows[] = {
      {U"dir\\sub\\us.QKY", U"dir/sub/us"}, {U"us.qky", U"us"},       {U"us.Qky", U"us.Qky"},
      {U"us.QTL", U"us.QTL"},               {U".QKY", U""},           {U"QKY", U"QKY"},
      {U"a/b\\c", U"a/b/c"},
  };
  for (const Row& r : rows) EXPECT_EQ(std::u32string(table_path_without_extension(r.path, U".QKY")), r.expected);
  // A path of 260 characters gives an empty result, not a shortened one.
  const std::u32string long_path(260, U'p');
  EXPECT_EQ(std::u32string(table_path_without_extension(long_path.c_str(), U".QKY")), U"");
}

TEST(TableText, CloseGapAndRoundUp) {
  struct Row {
    const char32_t* text;
    size_t at, count;
    const char32_t* expected;
  } rows[] = {{U"abcdef", 1, 2, U"adef"}, {U"abcdef", 4, 9, U"abcd"}, {U"abc", 3, 1, U"abc"}, {U"abc", 0, 0, U"abc"}};
  for (const Row& r : rows) {
    std::u32string s = r.text;
    table_close_gap(s.data(), r.at, r.count);
    // Closing the gap moves characters inside the buffer but leaves the length of s alone, so the
    // comparison reads up to the first zero. A count past the end, as in 4 and 9 on six
    // characters, just cuts the text at 4.
    EXPECT_EQ(std::u32string(s.c_str()), r.expected) << r.at << " " << r.count;
  }
  static_assert(table_round8(0) == 0 && table_round8(1) == 8 && table_round8(8) == 8 && table_round8(9) == 16);
  // The alignment makes bytes + 8 the next multiple of eight after bytes + 3; otherwise the result
  // would depend on where the array lands.
  alignas(8) uint8_t bytes[16];
  EXPECT_EQ(table_round8(bytes + 3), bytes + 8);
  EXPECT_EQ(table_round8(bytes + 8), bytes + 8);
}

}  // namespace
