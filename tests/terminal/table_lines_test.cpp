// Translate and format lines through recording sinks, with a reporter that
// records the error and abandons the parse.
#include <gtest/gtest.h>

#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Checks what translate and format files define, and which error number a faulty one gives. The
// fixture writes each text to a temporary folder, reads it back through the table reader and runs
// the line pass into a recording sink. The error hook throws, so a fault ends the pass at once and
// comes back as its number, with -1 for a clean run. The sink belongs to the test and outlives the
// throw, so it still shows what was handed over before the fault.
struct Abandoned {
  int error;
};

struct TranslateRecord : TranslateLineSink {
  std::vector<int32_t> chars;
  std::map<std::pair<int, int>, std::vector<uint8_t>> sequences;  // (index, mode)
  std::map<int32_t, std::vector<uint8_t>> specials;
  int utf_value = 0;
  int char_index(int32_t c) override {
    for (size_t i = 0; i < chars.size(); ++i)
      if (chars[i] == c) return static_cast<int>(i);
    // The limit is on distinct characters: one already held returns its index above even when the
    // list is full.
    if (chars.size() == 256) {
      table_report(23);
      return -1;
    }
    chars.push_back(c);
    return static_cast<int>(chars.size() - 1);
  }
  void index_sequence(int index, int mode, const uint8_t* b, int n) override {
    // Replaces an earlier entry for the same index and mode, so a test sees the last sequence
    // handed over.
    sequences[{index, mode}] = std::vector<uint8_t>(b, b + n);
  }
  void special_sequence(int32_t code, const uint8_t* b, int n) override {
    specials[code] = std::vector<uint8_t>(b, b + n);
  }
  void utf(int v) override { utf_value = v; }
};

struct FormatRecord : FormatLineSink {
  std::map<int32_t, std::string> texts;                     // F texts by code
  std::vector<std::pair<int32_t, std::string>> days, months;  // names, codes kept current
  int f_lines = 0;
  void name(bool day, int32_t code, const std::string& t) override { (day ? days : months).push_back({code, t}); }
  // Lines are met last first, so names already held belong further down the file and move on by
  // the size of the line now met. With Fri Sat at -128 and -129, the line Tue Wed Thu moves them
  // to -131 and -132, and Sun Mon then to -133 and -134.
  void shift_names(bool day, int32_t count) override {
    for (auto& n : day ? days : months) n.first -= count;
  }
  void text(int32_t code, const std::string& t) override { texts[code] = t; }
  void f_line() override { ++f_lines; }
  // Every definition by code; a code given twice shows as "<twice>".
  std::map<int32_t, std::string> all() const {
    std::map<int32_t, std::string> out = texts;
    for (const auto* names : {&days, &months})
      for (const auto& [code, t] : *names) out[code] = out.count(code) ? "<twice>" : t;
    return out;
  }
};

class TableLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Throwing is what stops the pass; the lambda captures nothing, so the number travels in the
    // exception.
    table_error_hook = [](int e) { throw Abandoned{e}; };
    locator_state = {};
    locator_state.folders = {folder.root()};
  }
  void TearDown() override { table_error_hook = nullptr; }
  // Reads and parses a translate file; the error number, or -1.
  int translate(const std::string& text, TranslateRecord& record) {
    try {
      uint8_t* start = read_table(folder.write("t.QTL", text));
      const int modes = keytab_count_columns(start, text_end());
      DefinedCodes defined(kTranslateCodesHighest);
      TranslateLinePass pass{&record, &defined, modes};
      keytab_for_each_line(&pass, start, text_end(), keytab_translate_line);
    } catch (const Abandoned& a) {
      return a.error;
    }
    return -1;
  }
  int format(const std::string& text, FormatRecord& record) {
    try {
      uint8_t* start = read_table(folder.write("t.QFM", text));
      keytab_parse_format(start, text_end(), record);
    } catch (const Abandoned& a) {
      return a.error;
    }
    return -1;
  }
  Folder folder;
};

TEST_F(TableLines, TranslateLines) {
  TranslateRecord r;
  ASSERT_EQ(translate("UTF: 16\n"
                      "65: 65, 193 1*\n"
                      "66: 66\n"
                      "65: 1, 1, 1\n"  // later line for 65 wins
                      "CC: 27 99\n"
                      "M 1: 14\n"
                      "B 2: 7\nC3: 8\nV 4: 9\nINIT: 27 64\nRESET:\n",
                      r),
            -1);
  EXPECT_EQ(r.utf_value, 16);
  ASSERT_GE(r.chars.size(), 2u);
  // Indexes are given in the order the characters are first handed over, so 65 may hold either of
  // the first two.
  const int a = r.chars[0] == 65 ? 0 : 1;
  // The winning line gives 1 in all three columns; had the earlier line for 65 won, mode 0 would
  // hold 65.
  for (int m = 0; m < 3; ++m) EXPECT_EQ((r.sequences[{a, m}]), std::vector<uint8_t>{1}) << m;
  EXPECT_EQ((r.sequences[{257, 0}]), (std::vector<uint8_t>{27, 99}));
  EXPECT_EQ((r.sequences[{259, 0}]), std::vector<uint8_t>{14});
  // The number on the line is subtracted from a base for its letter: B 2 is -1280 - 2, C3 is -1024
  // - 3 and V 4 is -768 - 4.
  EXPECT_EQ(r.specials[-1282], std::vector<uint8_t>{7});
  EXPECT_EQ(r.specials[-1027], std::vector<uint8_t>{8});
  EXPECT_EQ(r.specials[-772], std::vector<uint8_t>{9});
  EXPECT_EQ(r.specials[-1], (std::vector<uint8_t>{27, 64}));
  // An empty RESET must still be handed over, with no bytes. count is used because operator[]
  // would create the entry it looks for.
  EXPECT_TRUE(r.specials.count(-2));
}

TEST_F(TableLines, TranslateErrors) {
  struct Row {
    std::string text;
    int error;
  } rows[] = {{"X: 1\n", 9}, {"65 1\n", 13}, {"UTF: 7\n", 16}, {"M 256: 1\n", 2}, {"INIT: 1 ;\n", 9}};
  for (const Row& row : rows) {
    TranslateRecord r;
    EXPECT_EQ(translate(row.text, r), row.error) << row.text;
  }
  std::string many;
  // Codes 1 to 257 are one more than the 256 characters the sink accepts, so the error comes from
  // its char_index.
  for (int c = 1; c <= 257; ++c) many += std::to_string(c) + ": 1\n";
  TranslateRecord r;
  EXPECT_EQ(translate(many, r), 23);
}

TEST_F(TableLines, FormatNamesFollowTheFile) {
  FormatRecord one, spread;
  ASSERT_EQ(format("D: Sun Mon Tue Wed Thu Fri Sat\nM: Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec\n", one), -1);
  ASSERT_EQ(format("D: Sun Mon\nD: Tue Wed Thu + rest\nD: Fri Sat\n"
                   "M: Jan Feb Mar Apr May Jun\nM: Jul Aug Sep Oct Nov Dec\n",
                   spread),
            -1);
  // Splitting the names over several lines must not change their codes.
  EXPECT_EQ(one.all(), spread.all());
  // 7 days and 12 months; the word after the + must not become a name.
  EXPECT_EQ(one.all().size(), 19u);
  EXPECT_EQ(one.all()[-128], "Sun");
  EXPECT_EQ(one.all()[-134], "Sat");
  EXPECT_EQ(one.all()[-256], "Jan");
  EXPECT_EQ(one.all()[-267], "Dec");
}

// A line that fails ends the pass: what was handed over is what the lines
// below it define (lines are met last first), names and F texts alike, the
// names numbered in file order among themselves. The failing line adds
// nothing, not even the names it held before the fault.
TEST_F(TableLines, AFailingLineKeepsWhatTheLinesBelowItDefine) {
  using Defs = std::map<int32_t, std::string>;
  const std::string week = "D: Sun Mon Tue\nD: Wed Thu Fri Sat\n";
  const std::string year = "M: Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec\n";
  Defs all_of_them;
  // Takes three letters from offset 3 * i: i = 2 starts at 6 and gives Tue under -130.
  for (int i = 0; i < 7; ++i) all_of_them[-128 - i] = std::string("SunMonTueWedThuFriSat", size_t(3 * i), 3);
  for (int i = 0; i < 12; ++i)
    all_of_them[-256 - i] = std::string("JanFebMarAprMayJunJulAugSepOctNovDec", size_t(3 * i), 3);
  all_of_them[-513] = "one";
  struct Row {
    const char* hazard;
    std::string text;
    int error;
    // Only lines below the fault count. In the second row F2, Mar and Wed Thu are met before Tue
    // 1x fails, so Wed has -128 although Sun Mon stands higher in the file.
    Defs defined;
  } rows[] = {
      {"a broken first line", "X\n" + week + year + "F1: one\n", 9, all_of_them},
      {"a broken line between names",
       "D: Sun Mon\nM: Jan Feb\nF1: one\nD: Tue 1x\nD: Wed Thu\nM: Mar\nF2: two\n", 71,
       Defs{{-128, "Wed"}, {-129, "Thu"}, {-256, "Mar"}, {-514, "two"}}},
      {"names before the fault on the failing line", "D: Tue W3d\nD: Sun Mon\n", 71,
       Defs{{-128, "Sun"}, {-129, "Mon"}}},
      {"a broken last line", week + "F1 : one\n", 71, Defs{}},
      {"a broken F line below names", "D: Sun\nF1: x\\06\nM: Jan\n", 71, Defs{{-256, "Jan"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hazard);
    FormatRecord r;
    EXPECT_EQ(format(row.text, r), row.error);
    // Comparing whole maps catches an extra definition as well as a lost one.
    EXPECT_EQ(r.all(), row.defined);
  }
}

TEST_F(TableLines, FormatTexts) {
  FormatRecord r;
  ASSERT_EQ(format("F1=head \\065:  dd mm  yy  + comment\nF2: x\nF1: later\n", r), -1);
  EXPECT_EQ(r.f_lines, 3);  // the skipped F1 counts too
  // F1 has code -512 - 1. The last F1 line wins, and the skipped one must leave nothing behind, at
  // -769 either.
  EXPECT_EQ(r.texts[-513], "later");
  EXPECT_FALSE(r.texts.count(-769));
  EXPECT_EQ(r.texts[-514], "x");
  struct Row {
    std::string text;
    int error;
  } rows[] = {{"F1 : x\n", 71}, {"F1:\n", 71}, {"D: Sun 9\n", 71}, {"F1: a\nMOD: x\n", 13}, {"X\n", 9}, {"F256: x\n", 71}};
  for (const Row& row : rows) {
    FormatRecord f;
    EXPECT_EQ(format(row.text, f), row.error) << row.text;
  }
}

}  // namespace
