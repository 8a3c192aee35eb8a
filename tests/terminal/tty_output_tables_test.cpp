// Output translate tables and the format table built from fixture files:
// indexes, sequences per mode, specials, the built-in tables and their
// colours, the loader's errors; format names, texts and lookups.
#include "terminal/tty_output_tables.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "terminal/apl_char_map.h"
#include "terminal/tty_format_table.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

struct Abandoned {
  int error;
  unsigned line;
};

std::vector<uint8_t> sequence(const OutTable* table, int index, int mode) {
  size_t length = 0;
  const uint8_t* bytes = outtab_sequence(table, index, mode, &length);
  return {bytes, bytes + length};
}

std::vector<uint8_t> special(const OutTable* table, int32_t code) {
  const OutSpecial* s = outtab_special(table, code);
  if (!s) return {};
  return {table->data + s->offset, table->data + s->offset + s->length};
}

class OutputTables : public ::testing::Test {
 protected:
  void SetUp() override {
    table_error_hook = [](int e) { throw Abandoned{e, table_line_number()}; };
    tty_current_stream = 1;
  }
  void TearDown() override {
    table_error_hook = nullptr;
    release();
  }
  void release() {
    outtab_release(tty_out_streams[1].table);
    tty_out_streams[1] = {};
  }
  // Builds stream 1's table from `text`: the table, or null with the error.
  OutTable* build(const std::string& text) {
    release();
    open_table(folder.write("t.QTL", text));
    try {
      keytab_load_output();
    } catch (const Abandoned& a) {
      error = a;
      return nullptr;
    }
    return tty_out_streams[1].table;
  }
  Folder folder;
  Abandoned error{-1, 0};
};

TEST_F(OutputTables, IndexesFollowProcessingOrder) {
  const OutTable* t = build("65: 1\n66: 2, 3\n67: 4*\n65: 9\n");
  ASSERT_NE(t, nullptr);
  // Lines are met last first; the later line for 65 defines it.
  ASSERT_EQ(t->char_count, 3u);
  EXPECT_EQ(t->chars[0], 65);
  EXPECT_EQ(t->chars[1], 67);
  EXPECT_EQ(t->chars[2], 66);
  EXPECT_EQ(t->modes, 2u);
  EXPECT_EQ(outtab_index_of(t, 66), 2);
  EXPECT_EQ(outtab_index_of(t, 68), 3);  // not listed: the count
  EXPECT_EQ(sequence(t, 0, 0), std::vector<uint8_t>{9});
  EXPECT_TRUE(sequence(t, 0, 1).empty());
  EXPECT_EQ(sequence(t, 1, 1), std::vector<uint8_t>{4});
  EXPECT_EQ(sequence(t, 2, 0), std::vector<uint8_t>{2});
  EXPECT_EQ(sequence(t, 2, 1), std::vector<uint8_t>{3});
}

TEST_F(OutputTables, CcModeSwitchesSpecialsAndUtf) {
  const OutTable* t = build(
      "C1: 1 2 3\n"
      "RESET: 27 99\n"
      "INIT: 27 64\n"
      "B 2: 4\n"
      "V3: 5\n"
      "CC: 7, 8 8\n"
      "M0: , 15\n"
      "M1: 14,\n"
      "UTF: 8\n"
      "300: 0x141 2\n");  // bytes keep their low eight bits
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->utf, 8u);
  EXPECT_EQ(sequence(t, kOutIndexCC, 0), std::vector<uint8_t>{7});
  EXPECT_EQ(sequence(t, kOutIndexCC, 1), (std::vector<uint8_t>{8, 8}));
  EXPECT_EQ(sequence(t, kOutIndexSwitch + 1, 0), std::vector<uint8_t>{14});
  EXPECT_EQ(sequence(t, kOutIndexSwitch + 0, 1), std::vector<uint8_t>{15});
  EXPECT_EQ(sequence(t, 0, 0), (std::vector<uint8_t>{0x41, 2}));
  // File order, INIT swapped to the front.
  ASSERT_EQ(t->special_count, 5u);
  const int32_t order[] = {kSpecialInit, kSpecialReset, kSpecialC - 1, kSpecialB - 2, kSpecialV - 3};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t->specials[i].code, order[i]) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t->specials) % 2, 0u);
  EXPECT_EQ(special(t, kSpecialReset), (std::vector<uint8_t>{27, 99}));
  EXPECT_EQ(special(t, kSpecialC - 1), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(OutputTables, LoaderErrors) {
  // The 257th distinct character in processing order is the file's line 1.
  std::string many;
  for (int c = 0; c < 257; ++c) many += std::to_string(1000 + c) + ": 1\n";
  EXPECT_EQ(build(many), nullptr);
  EXPECT_EQ(error.error, 23);
  EXPECT_EQ(error.line, 1u);
  // 256 distinct characters load.
  EXPECT_NE(build(many.substr(many.find('\n') + 1)), nullptr);

  std::string bytes255, bytes256;
  for (int i = 0; i < 255; ++i) bytes255 += " 1";
  bytes256 = bytes255 + " 1";
  // Sixteen modes of 255 bytes per line: 17 lines pass 65,536 bytes of data.
  std::string wide = "1: " + std::string(15, ',') + "\n";
  for (int c = 0; c < 17; ++c) wide += std::to_string(100 + c) + ":" + bytes255 + "*\n";
  struct Row {
    std::string text;
    int error;
  } rows[] = {
      {"65:" + bytes256 + "\n", 5},   // a length is one byte per mode
      {"65:" + bytes256 + ", 1\n66: 2, 3\n", 5},
      {wide, 5},                      // offsets are 16-bit
      {"M2: 1\n65: 1, 2\n", 9},       // no mode 2
      {"M 1: 1\n65: 1\n", 9},
      {"1: 1" + std::string(16, ',') + "\n", 5},  // 17 modes
  };
  for (const Row& row : rows) {
    error = {-1, 0};
    EXPECT_EQ(build(row.text), nullptr) << row.text.substr(0, 40);
    EXPECT_EQ(error.error, row.error) << row.text.substr(0, 40);
  }
  const OutTable* t = build("65:" + bytes255 + ", 1\n66: 2, 3\n");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sequence(t, 1, 0).size(), 255u);
  EXPECT_EQ(sequence(t, 1, 1), std::vector<uint8_t>{1});  // not shifted by a wrapped length
}

TEST_F(OutputTables, BuiltinTables) {
  const OutTable* terminal = outtab_builtin_terminal();
  const OutTable* other = outtab_builtin_other();
  for (const OutTable* t : {terminal, other}) {
    EXPECT_EQ(t->modes, 1u);
    EXPECT_EQ(t->char_count, 0u);
    EXPECT_EQ(t->utf, 8u);
    EXPECT_EQ(t->special_count, 108u);
    EXPECT_EQ(outtab_index_of(t, 0x2374), 0);  // every code is index 0
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(sequence(terminal, i, 0), std::vector<uint8_t>{term_byte_map[i]}) << i;
    if (i != 2 && i != 3) {
      EXPECT_EQ(sequence(other, i, 0), std::vector<uint8_t>{term_byte_map[i]}) << i;
    }
  }
  EXPECT_EQ(sequence(other, 2, 0), (std::vector<uint8_t>{13, 10}));
  EXPECT_EQ(sequence(other, 3, 0), (std::vector<uint8_t>{13, 10}));
  struct Row {
    int n;
    std::vector<uint8_t> text, background;
  } rows[] = {
      {0, {0xC0, 0xC0, 0xC0}, {0, 0, 0}},          {7, {0, 0, 0}, {0xC0, 0xC0, 0xC0}},
      {100, {0, 0x80, 0}, {0xFF, 0xFF, 0xFF}},     {139, {0, 0x80, 0x80}, {0xFF, 0xFF, 0xFF}},
      {235, {0xFF, 0, 0}, {0x82, 0x82, 0x82}},     {255, {0xFF, 0xFF, 0xFF}, {0xFF, 0, 0}},
      {16, {}, {}},                                {246, {}, {}},
  };
  for (const Row& row : rows)
    for (const OutTable* t : {terminal, other}) {
      EXPECT_EQ(special(t, kSpecialC - row.n), row.text) << row.n;
      EXPECT_EQ(special(t, kSpecialB - row.n), row.background) << row.n;
    }
  // Released tables that are built in stay.
  OutTable* t = outtab_builtin_other();
  const int32_t refs = t->refs;
  ++t->refs;
  outtab_release(t);
  EXPECT_EQ(t->refs, refs);
}

// ---- the format table -----------------------------------------------------------------

class FormatTable : public ::testing::Test {
 protected:
  void SetUp() override { table_error_hook = fmttab_error_jump; }
  void TearDown() override {
    table_error_hook = nullptr;
    fmttab_free();
  }
  // Loads `text`; the error that abandoned the parse, or -1.
  int load(const std::string& text) {
    fmttab_free();
    open_table(folder.write("f.QFM", text));
    try {
      fmttab_load();
    } catch (const FmtAbandoned& a) {
      return a.error;
    }
    return -1;
  }
  static std::u32string text_of(int32_t code) {
    const char32_t* t = fmttab_text(code);
    return t ? std::u32string(t, fmttab_length(code)) : U"<none>";
  }
  Folder folder;
};

const char* const kWeek = "D: Sun Mon Tue\nD: Wed Thu Fri Sat\n";
const char* const kYear = "M: Jan Feb Mar Apr May Jun\nM: Jul Aug Sep Oct Nov Dec\n";

TEST_F(FormatTable, NamesAndTexts) {
  ASSERT_EQ(load(std::string(kWeek) + kYear +
                 "F1=Day \\065:  dd mm yy  + comment\n"
                 "F2: sixteen chars!!!\n"
                 "F3: seventeen chars!!\n"),
            -1);
  ASSERT_NE(fmt_table, nullptr);
  EXPECT_EQ(fmt_table->days, 7u);
  EXPECT_EQ(fmt_table->months, 12u);
  EXPECT_EQ(fmt_table->f_lines, 3u);
  EXPECT_EQ(fmt_table->equals, 1u);
  struct Row {
    int32_t code;
    std::u32string text;
  } rows[] = {
      {-128, U"Sun"}, {-131, U"Wed"}, {-134, U"Sat"}, {-256, U"Jan"}, {-267, U"Dec"},
      {-513, U"dd mm yy"}, {-769, U"Day A"}, {-514, U"sixteen chars!!!"}, {-135, U"<none>"}, {-770, U"<none>"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_of(row.code), row.text) << row.code;
  EXPECT_EQ(fmttab_length(-515), 17u);
  EXPECT_EQ(fmttab_length(-516), 0u);
  try {
    fmttab_text(-515);
    ADD_FAILURE() << "a 17-character text was returned";
  } catch (const ApSignal& e) {
    EXPECT_EQ(e.code, 16);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fmt_table->records) % 8, 0u);
}

TEST_F(FormatTable, BrokenFilesKeepWhatWasBuilt) {
  struct Row {
    std::string text;
    int error;
    bool one_found;  // F1's text is still there
  } rows[] = {
      {"F1: one\nF2 : two\n", 71, false},  // a blank before the colon
      {"F2 : two\nF1: one\n", 71, true},   // lines are met last first
      {"F1: one\nF256: x\n", 71, false},   // F numbers are byte values
      {"F1: one\nF2: a\\06b\n", 71, false},  // an escape needs three digits
      {"MOD: other\nF1: one\n", 13, true},  // a format file includes nothing
  };
  for (const Row& row : rows) {
    EXPECT_EQ(load(row.text), row.error) << row.text;
    ASSERT_NE(fmt_table, nullptr);
    EXPECT_EQ(text_of(-513), row.one_found ? U"one" : U"<none>") << row.text;
  }
}

// Names are kept as far as the table was built, like the texts: every name of
// the lines below the failing line, numbered in file order among themselves,
// and none of the lines above it.
TEST_F(FormatTable, BrokenFilesKeepTheNamesBelowTheFault) {
  struct Row {
    const char* hazard;
    std::string text;
    int error;
    uint32_t days, months, f_lines;
    std::vector<std::pair<int32_t, std::u32string>> found;
  } rows[] = {
      {"a broken first line", "X\n" + std::string(kWeek) + kYear + "F1: one\n", 9, 7, 12, 1,
       {{-128, U"Sun"}, {-131, U"Wed"}, {-134, U"Sat"}, {-256, U"Jan"}, {-267, U"Dec"}, {-513, U"one"}}},
      {"a broken line between the days and the months", std::string(kWeek) + "F1 : x\n" + kYear + "F2: two\n", 71,
       0, 12, 1, {{-128, U"<none>"}, {-256, U"Jan"}, {-267, U"Dec"}, {-514, U"two"}, {-513, U"<none>"}}},
      {"a broken line within the days", "D: Sun Mon Tue\nD: 4th\nD: Wed Thu Fri Sat\n" + std::string(kYear), 71, 4,
       12, 0, {{-128, U"Wed"}, {-131, U"Sat"}, {-132, U"<none>"}, {-256, U"Jan"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hazard);
    EXPECT_EQ(load(row.text), row.error);
    ASSERT_NE(fmt_table, nullptr);
    EXPECT_EQ(fmt_table->days, row.days);
    EXPECT_EQ(fmt_table->months, row.months);
    EXPECT_EQ(fmt_table->f_lines, row.f_lines);
    for (const auto& [code, text] : row.found) EXPECT_EQ(text_of(code), text) << code;
  }
}

}  // namespace
