// The table-file parser: keyboard fixtures written from the grammar, errors
// checked with their exact report in a forked child (the report ends the
// process with status 1), and the passes' results through a recording sink.
#include <gtest/gtest.h>

#include <cstring>

#include "core/error.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Loads small keyboard files with load_keys and checks either the fatal report or the KeyRecord
// that the load fills. For errors, expect_error writes the file, report composes the expected
// text, and escape_regex quotes it because EXPECT_EXIT matches a regular expression and paths
// contain dots. Successful loads are queried by mode and key code. Lines are processed from the
// last to the first, which decides which definition wins and the order of descriptions. The
// fixture resets the error hook, the read function and the include folders around each test, since
// they are global.
std::string escape_regex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

class TableParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fast style forks without starting the program again, so the child inherits the files
    // already written, the include folders and any replaced read function.
    GTEST_FLAG_SET(death_test_style, "fast");
    // With no hook installed an error prints its report and exits, which is what the death tests
    // wait for.
    table_error_hook = nullptr;
    tty_current_stream = 0;
    locator_state = {};
    // Includes are looked for in a first and then in b; the tests with two files of one name
    // depend on this order.
    locator_state.folders = {folder.root() / "a", folder.root() / "b"};
  }
  void TearDown() override {
    table_read_fn = saved_read;
    table_error_hook = nullptr;
  }
  // The report of an error in the requested file.
  std::string report(const fs::path& table, unsigned line, const std::string& message,
                     const std::string& include = "") const {
    // For an error inside an include the report names the outer file, then the include, and the
    // line number counts within the include.
    std::string mod = include.empty() ? "" : " MOD:" + include;
    return "Kelvro Orvane-64: Stream 0: " + table.string() + mod + " line : " + std::to_string(line) + " " +
           message + ". \n";
  }
  // Each call overwrites the same a/t.QKY. The load runs in the child, so record stays empty in
  // this process.
  void expect_error(const std::string& text, unsigned line, const std::string& message) {
    const fs::path path = folder.write("a/t.QKY", text);
    KeyRecord record;
    EXPECT_EXIT(load_keys(path, record), ::testing::ExitedWithCode(1), escape_regex(report(path, line, message)))
        << text;
  }

  Folder folder;
  // Taken when the fixture is constructed, before a test can replace the function, so TearDown
  // puts back the original.
  TableReadFn saved_read = table_read_fn;
};

// Every error a keyboard file can raise from the parser, with its line.
TEST_F(TableParse, ErrorsEndTheProcessWithTheirReport) {
  struct Row {
    const char* text;
    unsigned line;
    const char* message;
  } rows[] = {
      {"QT: 0xg\n", 1, "digit expected"},
      {"QT: 2097152\n", 1, "number exceeds 255"},
      {"QT: 4294967361\n", 1, "number exceeds 255"},  // would wrap to 65 in 32 bits
      {"M256: 1\n", 1, "number exceeds 255"},
      {"65-97 ,: 1\n", 1, "colon expected"},
      {"300-97: 1\n", 1, "number exceeds 255"},  // exchange map holds bytes
      {"-F1: 1\n", 1, "non-mode line starts with '-'"},
      {"ZZ: 1\n", 1, "unrecognised line code"},
      {"QT: 1\n\n\nQT: 1 ;\n", 4, "invalid syntax"},
      {"QT: 1\nSI: 2\nER 3\n", 3, "colon expected"},  // the last of three lines
      {"QT: 1\nSI 2\nER: 3\n", 2, "colon expected"},
      {"QT: 0\n", 1, "file contains embedded nulls"},
      {"QT: 256\n", 1, "file contains embedded nulls"},  // low byte zero
      {"PROG: 1\nQT: 1\n", 1, "invalid PROG mode"},
      {"USER: 2\nQT: 1,2\n", 1, "invalid USER mode"},
      {"UTF: 7\n", 1, "invalid utf code"},
      {"UTF:\n", 1, "digit expected"},
      {"65-3: 1\n", 1, "caps exchange value must exceed 4"},
      {"QT: 1", 1, "file not ASCII / not terminated by newline"},
      {"QT: 1\n\t", 1, "file not ASCII / not terminated by newline"},
      {"QT:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", 1, "file too big"},
  };
  for (const Row& r : rows) expect_error(r.text, r.line, r.message);
  // Thirty-one numbers are one more than a sequence may hold. They start at 1 because a zero byte
  // would raise the embedded-nulls error instead.
  std::string bytes31 = "QT:";
  for (int i = 1; i <= 31; ++i) bytes31 += " " + std::to_string(i);
  expect_error(bytes31 + "\n", 1, "string exceeds 30 chars!");
  expect_error("MOD: " + std::string(260, 'x') + "\nQT: 1\n", 1, "MOD: filename too long");
  expect_error("QT: 1\nMOD: " + std::string(260, 'x') + "\n", 2, "MOD: filename too long");
}

TEST_F(TableParse, ReadBufferLimit) {
  // 32,767 bytes and the chunk marker fill the buffer exactly.
  std::string fits = "QT: 1\n";
  // The first line has 6 bytes, so 32,760 spaces and one newline bring the total to 32,767.
  fits += std::string(32767 - fits.size() - 1, ' ') + "\n";
  KeyRecord record;
  EXPECT_EQ(load_keys(folder.write("a/t.QKY", fits), record), 1);
  EXPECT_EQ(record.of(0, -3), std::vector<uint8_t>{1});
  expect_error(fits + " ", 1, "file too big");
}

TEST_F(TableParse, ShortReadIsCantRead) {
  // Asks for one byte less than the caller wanted, so the count returned falls short of the file's
  // size. The lambda captures nothing and therefore converts to the plain function pointer.
  table_read_fn = [](int fd, void* buffer, unsigned long count) { return ::read(fd, buffer, count - 1); };
  expect_error("QT: 1\n", 1, "can't read");
}

TEST_F(TableParse, MissingIncludeWarnsThenReportsErrorZero) {
  const fs::path path = folder.write("a/t.QKY", "MOD: gone.QKY\nQT: 1\n");
  // The warning names the last place tried, which is in b, the second folder.
  const std::string missing = (folder.root() / "b" / "gone.QKY").string();
  KeyRecord record;
  EXPECT_EXIT(load_keys(path, record), ::testing::ExitedWithCode(1),
              escape_regex("Kelvro APL Error: Stream  0 : Can't access  " + missing + "  from \n" +
                           report(path, 1, "")));
}

TEST_F(TableParse, ErrorInIncludeOfTheSameNameNamesThePathRead) {
  const fs::path inner = folder.write("b/t.QKY", "QT: 1\nZZ: 2\n");
  const fs::path outer = folder.write("a/t.QKY", "MOD: t.QKY\nSI: 3\n");
  KeyRecord record;
  EXPECT_EXIT(load_keys(outer, record), ::testing::ExitedWithCode(1),
              escape_regex(report(outer, 2, "unrecognised line code", inner.string())));
}

// ---- what loads -----------------------------------------------------------------------

TEST_F(TableParse, NumbersCodesAndNames) {
  KeyRecord record;
  const int modes = load_keys(folder.write("a/t.QKY",
                                           "QT: 0x1F\n"
                                           "SI: 2097151\n"  // kept as its low byte
                                           "MV: 3\n"
                                           "LC: 4\n"
                                           "Lc: 5\n"
                                           "M2: 6\n"
                                           "F1: 7\n"
                                           "65-97 = Letter A : 65\n"
                                           "0x42 =  B  : 66\n"),
                              record);
  EXPECT_EQ(modes, 1);
  // Named keys have negative codes. M keys count down from -512 and F keys from -256, so M2 is
  // -514 and F1 is -257. LC and Lc are different keys.
  struct Row {
    int32_t code;
    std::vector<uint8_t> bytes;
  } rows[] = {{-3, {31}},  {-2, {0xFF}}, {-33, {3}}, {-11, {4}}, {-66, {5}},
              {-514, {6}}, {-257, {7}},  {65, {65}}, {66, {66}}};
  for (const Row& r : rows) EXPECT_EQ(record.of(0, r.code), r.bytes) << r.code;
  EXPECT_TRUE(record.high[0]);  // 2,097,151 is above 127
  ASSERT_EQ(record.exchanges.size(), 1u);
  // "65-97" defines code 65 and pairs it with 97; 0x42 has no second number and adds no pair.
  EXPECT_EQ(record.exchanges[0], (std::pair<int32_t, int32_t>{65, 97}));
  ASSERT_EQ(record.descriptions.size(), 2u);
  // Processing order: the latest line first.
  EXPECT_EQ(record.descriptions[0], (std::pair<std::u32string, std::u32string>{U"0x42", U"B"}));
  EXPECT_EQ(record.descriptions[1], (std::pair<std::u32string, std::u32string>{U"65-97", U"Letter A"}));
}

TEST_F(TableParse, ModesColumnsAndRepeats) {
  KeyRecord record;
  const int modes = load_keys(folder.write("a/t.QKY",
                                           "PROG: 2\n"
                                           "USER: 1\n"
                                           "UTF: 8 anything\n"
                                           "QT: 1, 2 3, 4 + , , , commas after the plus do not count\n"
                                           "SI: 5*\n"
                                           "ER: 6, 7*\n"
                                           "-M1: 9, 10, 11\n"
                                           "TB: 12,,13\n"),
                              record);
  // The widest line sets the number of modes. QT has three columns before its plus sign, and the
  // commas in the comment would otherwise make more.
  EXPECT_EQ(modes, 3);
  EXPECT_EQ(record.prog, 2);
  EXPECT_EQ(record.user, 1);
  EXPECT_EQ(record.utf_value, 8);
  EXPECT_EQ(record.of(0, -3), std::vector<uint8_t>{1});
  EXPECT_EQ(record.of(1, -3), (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(record.of(2, -3), std::vector<uint8_t>{4});
  // A star repeats the columns given so far over the remaining modes. "5*" fills all three, while
  // "6, 7*" alternates, so mode 2 gets 6 again.
  for (int m = 0; m < 3; ++m) EXPECT_EQ(record.of(m, -2), std::vector<uint8_t>{5}) << m;
  EXPECT_EQ(record.of(0, -4), std::vector<uint8_t>{6});
  EXPECT_EQ(record.of(1, -4), std::vector<uint8_t>{7});
  EXPECT_EQ(record.of(2, -4), std::vector<uint8_t>{6});
  EXPECT_EQ(record.of(1, -513), std::vector<uint8_t>{10});
  // The dash before M1 marks mode 1, the mode being switched to, not the mode whose column holds
  // the bytes.
  EXPECT_TRUE(record.dash[1]);
  EXPECT_FALSE(record.dash[0]);
  EXPECT_EQ(record.count(1, -5), 0u);  // an empty sequence gives nothing
  EXPECT_EQ(record.of(2, -5), std::vector<uint8_t>{13});
}

TEST_F(TableParse, LaterLinesWinAndCommaLinesAdd) {
  KeyRecord plain, comma_after, comma_before;
  load_keys(folder.write("a/p.QKY", "QT: 27 27\nQT: 17\n"), plain);
  EXPECT_EQ(plain.count(0, -3), 1u);
  EXPECT_EQ(plain.of(0, -3), std::vector<uint8_t>{17});
  // A leading comma adds a sequence instead of replacing. Here the comma line is processed first
  // and the defining line above it then adds 27 27, so both remain.
  load_keys(folder.write("a/c.QKY", "QT: 27 27\n,QT: 17\n"), comma_after);
  EXPECT_EQ(comma_after.count(0, -3), 2u);
  load_keys(folder.write("a/d.QKY", ",QT: 17\nQT: 27 27\n"), comma_before);
  // The defining line is processed first and hides the comma line above it.
  EXPECT_EQ(comma_before.count(0, -3), 1u);
  EXPECT_EQ(comma_before.of(0, -3), (std::vector<uint8_t>{27, 27}));
}

TEST_F(TableParse, TrailingSpacesAndEndOfFileBytesLoad) {
  KeyRecord record;
  // After the last newline, spaces and 0x1A bytes are tolerated, whereas a tab there raises the
  // not-ASCII error.
  EXPECT_EQ(load_keys(folder.write("a/t.QKY", "QT: 1\n   \x1a\x1a  "), record), 1);
  EXPECT_EQ(record.of(0, -3), std::vector<uint8_t>{1});
}

TEST_F(TableParse, IncludeOfTheSameNameReadsTheNextFolder) {
  // The include carries its own SI line, so the test can tell which file wins. The search has to
  // go past the including file, or t.QKY would include itself without end.
  folder.write("b/t.QKY", "QT: 1\nSI: 2\n");
  KeyRecord record;
  load_keys(folder.write("a/t.QKY", "+ a comment before the include\n\nMOD: t.QKY\nSI: 3\n"), record);
  EXPECT_EQ(record.of(0, -3), std::vector<uint8_t>{1});
  EXPECT_EQ(record.of(0, -2), std::vector<uint8_t>{3});  // the including file wins
  EXPECT_EQ(record.count(0, -2), 1u);
}

// ---- names, codes and the reporters ------------------------------------------------------

TEST(KeyNames, CodeNamesAndLookups) {
  EXPECT_EQ(std::u32string(keytab_code_name(-512 - 7)), U"M7");
  EXPECT_EQ(std::u32string(keytab_code_name(-256 - 10)), U"F10");
  EXPECT_EQ(std::u32string(keytab_code_name(-107)), U"SR");
  // A code without a name gives an empty string, not a null pointer.
  EXPECT_EQ(std::u32string(keytab_code_name(-98)), U"");
  EXPECT_EQ(std::u32string(keytab_code_name(65)), U"A");
  EXPECT_EQ(keytab_code_of_name("LC"), -11);
  EXPECT_EQ(keytab_code_of_name("Lc"), -66);
  EXPECT_EQ(keytab_code_of_name("M3"), -515);
  // Not a name: the row at which the search stopped, without a report.
  EXPECT_LT(keytab_code_of_name("ZZ"), 32768);
  // Unnamed rows are skipped. For the rest, looking up the name must give the row's own code, so
  // two rows with one name and different codes would fail here.
  for (const KeyName& row : key_names)
    if (row.name[0]) {
      EXPECT_EQ(keytab_code_of_name(row.name), row.code) << row.name;
    }
  // The table has to stay in strcmp order, where capitals sort before small letters: "LC" comes
  // before "Lc". Equal neighbours are allowed, which leaves room for unnamed rows.
  for (size_t i = 1; i < kKeyNames; ++i) EXPECT_LE(std::strcmp(key_names[i - 1].name, key_names[i].name), 0);
}

TEST(KeyNames, AplLookupRaises61AndRestoresTheReporter) {
  // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
  static int reported = 0;
  table_error_hook = [](int e) { reported = e; };
  EXPECT_EQ(keytab_code_of_name_apl("QT"), -3);
  try {
    keytab_code_of_name_apl("ZZ");
    ADD_FAILURE() << "no raise";
  } catch (const ApSignal& s) {
    EXPECT_EQ(s.code, 61);
  }
  const uint8_t text[] = "ZZ";
  const uint8_t* p = text;
  // The raise leaves by exception, so the hook must be put back on that path too. A second bad
  // name shows it: the number now arrives at the lambda above.
  keytab_parse_code(p, text + 2);
  EXPECT_EQ(reported, 4);  // the previous reporter is back
  table_error_hook = nullptr;
}

// The colon belongs to neither the punctuation nor the text class. table_digit accepts decimal
// digits only and answers -1 for 'a'.
TEST(TableLexing, CharacterTests) {
  EXPECT_TRUE(table_is_punct(' '));
  EXPECT_FALSE(table_is_punct(':'));
  EXPECT_FALSE(table_is_punct('A'));
  EXPECT_TRUE(table_is_text('9'));
  EXPECT_FALSE(table_is_text(':'));
  EXPECT_EQ(table_hex_digit('F'), 15);
  EXPECT_EQ(table_digit('a'), -1);
}

}  // namespace
