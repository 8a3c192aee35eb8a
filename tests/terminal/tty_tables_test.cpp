// The tables of a whole process, each case in a child that initialises the
// subsystem from its own environment and descriptors and ends through its
// exit routines: sharing of records and tables, RESET at exit to active
// streams only (also after a reload), a broken translate file, the format
// table's status and search path.
#include "terminal/tty_tables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/session_state.h"
#include "terminal/key_table.h"
#include "terminal/tty_encode.h"
#include "terminal/tty_format_table.h"
#include "terminal/tty_output_tables.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens `path` for writing as descriptor `d`.
void open_as(const fs::path& path, int d) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, d) != d) std::_Exit(90);
  if (fd != d) ::close(fd);
}

// Ends the child with `code` unless the check holds.
void require(bool check, int code) {
  if (!check) std::_Exit(code);
}

class TtyTables : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    dir = folder.root() / "qtl";
    // Streams without a name of their own share "file"; streams 5 and 6 are
    // given one file, streams 1 and 2 their own.
    folder.write("qtl/file.QTL", "65: 65\n");
    folder.write("qtl/shared.QTL", "RESET: 82 69 83\n65: 65\n");
    folder.write("qtl/one.QTL", "RESET: 49\n");
    folder.write("qtl/two.QTL", "RESET: 50\n");
  }
  // The child's environment.
  void environment() const {
    ::setenv("APLTRANS", dir.c_str(), 1);
    ::setenv("APLT1", "one", 1);
    ::setenv("APLT2", "two", 1);
    ::setenv("APLT5", "shared", 1);
    ::setenv("APLT6", "shared", 1);
    ::setenv("APLFMT", (folder.root() / "none").c_str(), 1);
    ::setenv("KELVRO_REGISTRY_FILE", (folder.root() / "no_registry.sqlite").c_str(), 1);
  }
  fs::path out(int d) const { return folder.root() / ("out" + std::to_string(d)); }
  Folder folder;
  fs::path dir;
};

TEST_F(TtyTables, ResetGoesToActiveStreamsOnceAtExit) {
  struct Row {
    const char* name;
    bool reload;
    int close_runs;  // tty_close_all called before the exit
  } rows[] = {{"plain", false, 0}, {"after a reload", true, 0}, {"closed before the exit", false, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          environment();
          open_as(out(5), 5);
          open_as(out(6), 6);
          ::dup2(5, 7);  // one file through two descriptors
          tty_tables_init();
          // Streams 5 and 7 are one device: one record; 5 and 6 one file: one table.
          require(tty_output_slots[7] == tty_output_slots[5], 11);
          require(tty_output_slots[5] != tty_output_slots[6], 12);
          require(tty_output_slots[5]->table == tty_output_slots[6]->table, 13);
          require(tty_output_slots[5]->table->refs == 2, 14);
          if (row.reload) {
            tty_output_tables_reload();
            require(tty_output_slots[5]->table->refs == 2, 16);
          }
          require(tty_select_output(5, nullptr) == 0, 17);
          for (int i = 0; i < row.close_runs; ++i) tty_close_all();
          const int32_t builtin_refs = outtab_builtin_other()->refs;
          tty_close_all();
          require(outtab_builtin_other()->refs == builtin_refs, 18);  // a second run does nothing
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(out(5)), "RES");  // once, through the record of 5 and 7
    EXPECT_EQ(read_file(out(6)), "");     // never selected
  }
}

TEST_F(TtyTables, ReloadKeepsBuiltinCountsBalanced) {
  EXPECT_EXIT(
      {
        environment();
        ::setenv("APLT5", "missing", 1);  // a file stream without a file: the built-in table
        open_as(out(5), 5);
        tty_tables_init();
        require(tty_output_slots[5]->table == outtab_builtin_other(), 11);
        const int32_t refs = outtab_builtin_other()->refs;
        tty_output_tables_reload();
        require(outtab_builtin_other()->refs == refs, 12);
        tty_close_all();
        require(outtab_builtin_other()->refs == 1, 13);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Stream  5 : Can't access  .*missing.QTL");
}

TEST_F(TtyTables, CapsLockReachesStreamZerosKeyboardTable) {
  EXPECT_EXIT(
      {
        environment();
        tty_tables_init();
        keytab_use_builtin(0);
        session_tell_caps_lock(1);
        require(tty_input_slots[0].table->caps_lock == 1, 11);
        session_tell_caps_lock(0);
        require(tty_input_slots[0].table->caps_lock == 0, 12);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TtyTables, BrokenTranslateFileEndsTheProcess) {
  const fs::path broken = folder.write("qtl/broken.QTL", "65: 65\nWHAT: 1\n");
  EXPECT_EXIT(
      {
        environment();
        ::setenv("APLT5", "broken", 1);
        open_as(out(5), 5);
        tty_tables_init();
      },
      ::testing::ExitedWithCode(1), "Stream 5: " + broken.string() + " line : 2 invalid syntax. ");
}

TEST_F(TtyTables, FormatTableStatusAndSearchPath) {
  const std::string week = "D: Sun Mon Tue Wed Thu Fri Sat\n";
  const std::string year = "M: Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec\n";
  folder.write("f1/default.QFM", week + year + "F1: first\n");
  folder.write("f2/default.QFM", week + year + "F1: second\n");
  folder.write("f3/default.QFM", "D: Sun Mon Tue Wed Thu Fri\n" + year + "F1: six\n");
  struct Row {
    std::string aplfmt;
    int status;
    std::u32string f1;
  } rows[] = {
      {(folder.root() / "f1").string() + ";" + (folder.root() / "f2").string(), 0, U"first"},
      {(folder.root() / "f0").string() + ";" + (folder.root() / "f2").string(), 0, U"second"},
      {(folder.root() / "f3").string(), 71, U"six"},  // six day names: installed and searched
      {(folder.root() / "f0").string(), 70, U""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.aplfmt);
    EXPECT_EXIT(
        {
          environment();
          ::setenv("APLFMT", row.aplfmt.c_str(), 1);
          tty_tables_init();
          const char32_t* text = fmttab_text(-513);
          require(std::u32string(text ? text : U"", fmttab_length(-513)) == row.f1, 11);
          std::exit(fmt_status);
        },
        ::testing::ExitedWithCode(row.status), "");
  }
}

}  // namespace
