// Output encoding through translate tables built from fixture files, with a
// recording writer that gets the table translation: mode switches, CC, the
// UTF-8 and character-0 fallbacks, columns, selection and its guard, the
// descriptor writer, measuring and the console tables.
#include "terminal/tty_encode.h"

#include <gtest/gtest.h>

#include "platform/fd_tty.h"
#include "terminal/apl_char_map.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Sends characters through output tables and checks the bytes that reach a substitute writer,
// along with the mode, column and selection they leave behind. build parses a table into a
// stream's record, points the stream's slot at that record and selects it, and after that
// tty_put_char and its companions work on the current record. The record, writer and mode are
// globals shared by the tests, so TearDown restores them and releases the tables. Table errors are
// thrown as Abandoned, which fails the running test instead of ending the process.
struct Abandoned {
  int error;
};

std::vector<std::vector<uint8_t>> writes;  // one entry per writer call
// Reports the full length as written, because a smaller count would be taken for a failed write.
// The bytes are copied, so a later call may reuse the caller's buffer.
int record_writes(const uint8_t* bytes, int length, int, int) {
  writes.emplace_back(bytes, bytes + length);
  return length;
}

// Joins the calls, for tests where only the order of the bytes matters and not how they were
// split.
std::vector<uint8_t> all_written() {
  std::vector<uint8_t> out;
  for (const auto& w : writes) out.insert(out.end(), w.begin(), w.end());
  return out;
}

using Bytes = std::vector<uint8_t>;

class Encode : public ::testing::Test {
 protected:
  void SetUp() override {
    table_error_hook = [](int e) { throw Abandoned{e}; };
    // Naming the recorder here makes the encoder translate for it. Without this it would receive
    // the untranslated 32-bit code, as other writers do.
    tty_translating_test_writer = record_writes;
    tty_output_writer = record_writes;
    writes.clear();
  }
  void TearDown() override {
    table_error_hook = nullptr;
    tty_translating_test_writer = nullptr;
    tty_output_writer = tty_write_descriptor;
    // Cleared before the loop below, which releases tables and empties the records this pointer
    // may refer to.
    tty_output_record = nullptr;
    tty_output_failure = nullptr;
    for (int s = 0; s < kOutputStreams; ++s) {
      if (tty_out_streams[s].table) outtab_release(tty_out_streams[s].table);
      tty_out_streams[s] = {};
      tty_output_slots[s] = nullptr;
    }
  }
  // Gives `stream` a record with a table built from `text` and makes it
  // current.
  void build(int stream, const std::string& text) {
    // The order matters: the file is opened for parsing, the load goes to tty_current_stream, and
    // the selection needs the slot to be filled already.
    open_table(folder.write("t" + std::to_string(stream) + ".QTL", text));
    tty_current_stream = stream;
    keytab_load_output();
    tty_output_slots[stream] = &tty_out_streams[stream];
    tty_select_output_record(stream);
  }
  Folder folder;
};

TEST_F(Encode, SwitchesToTheModeThatHasTheCharacter) {
  // 9056 has bytes only in mode 1. From mode 0 the encoder first sends M1's first column, 14 1,
  // and then 200, in a single write. The star gives 65 in both modes, so writing it needs no
  // switch back.
  build(1, "9056: , 200\nM1: 14 1, 16\nM0: 15, 17\n65: 65*\n");
  tty_put_char(9056);
  tty_put_char(9056);
  tty_put_char(65);
  ASSERT_EQ(writes.size(), 3u);  // one writer call per character
  EXPECT_EQ(writes[0], (Bytes{14, 1, 200}));
  EXPECT_EQ(writes[1], Bytes{200});
  EXPECT_EQ(writes[2], Bytes{65});
  EXPECT_EQ(tty_output_mode, 1);
  EXPECT_EQ(tty_output_written, 1);
  // tty_put_index appends in the current mode.
  uint8_t buffer[8];
  uint8_t* position = buffer;
  // The switch to mode 0 is taken from the column of the current mode 1, hence 17 and not 15. The
  // call moves position past the byte it stored.
  EXPECT_EQ(tty_put_index(tty_output_record->table, kOutIndexSwitch + 0, position), 1u);
  EXPECT_EQ(position, buffer + 1);
  EXPECT_EQ(buffer[0], 17);
  // Selecting the stream again starts in mode 0.
  tty_select_output_record(1);
  EXPECT_EQ(tty_output_mode, 0);
  EXPECT_EQ(tty_output_written, 0);
}

TEST_F(Encode, Cc) {
  // In the first row mode 0 has its own CC bytes, so no switch happens. In the second only mode 1
  // has them: the first write switches with 14, and the next is already in mode 1 and sends 7
  // alone. In the third neither mode has any, and nothing is sent.
  struct Row {
    const char* table;
    Bytes first, second;  // two CC writes
    int mode;
  } rows[] = {
      {"CC: 5, 7\nM1: 14, 16\n", {5}, {5}, 0},
      {"CC: , 7\nM1: 14, 16\n", {14, 7}, {7}, 1},
      {"CC: ,\nM1: 14, 16\n", {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.table);
    build(1, row.table);
    writes.clear();
    tty_put_cc();
    tty_put_cc();
    EXPECT_EQ(all_written(), [&] {
      Bytes both = row.first;
      both.insert(both.end(), row.second.begin(), row.second.end());
      return both;
    }());
    EXPECT_EQ(tty_output_written, !row.first.empty());
    EXPECT_EQ(tty_output_mode, row.mode);
    EXPECT_EQ(tty_output_record->column, 0);
    // The next row's build loads into the same record, so the old table is released and the record
    // emptied first.
    outtab_release(tty_out_streams[1].table);
    tty_out_streams[1] = {};
  }
}

TEST_F(Encode, Fallbacks) {
  // The order of choice is the table's sequence, then UTF-8 if the table asks for it, then
  // character 0. Four-byte UTF-8 is used up to 0x1FFFFF, the most its 21 bits can hold, although
  // Unicode ends at 0x10FFFF; 0x200000 falls back to character 0. Only bytes from a table sequence
  // move the column.
  struct Row {
    const char* table;
    int32_t code;
    Bytes bytes;
    uint16_t column;
  } rows[] = {
      {"UTF: 8\n65: 65\n", 0x2374, {226, 141, 180}, 0},  // UTF-8, no column
      {"UTF: 8\n65: 65\n", 0x41, {65}, 1},
      {"UTF: 8\n65: 65\n", 0xE9, {0xC3, 0xA9}, 0},
      {"UTF: 8\n65: 65\n", 0x1F600, {0xF0, 0x9F, 0x98, 0x80}, 0},
      {"UTF: 8\n65: 65\n", 0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}, 0},
      {"UTF: 8\n0: 63\n", -5, {63}, 1},  // no UTF-8 form: character 0
      {"UTF: 8\n0: 63\n", 0x200000, {63}, 1},
      {"UTF: 8\n65: 65\n", -5, {0}, 0},  // character 0 has no sequence either: its UTF-8
      {"0: 63\n65: 65\n", 0x2374, {63}, 1},
      {"65: 65\n", 0x2374, {}, 0},        // nor UTF-8: an empty write
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.table << " " << row.code);
    build(1, row.table);
    writes.clear();
    tty_put_char(row.code);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], row.bytes);
    EXPECT_EQ(tty_output_record->column, row.column);
    outtab_release(tty_out_streams[1].table);
    tty_out_streams[1] = {};
  }
}

TEST_F(Encode, Columns) {
  build(1, "65: 65\n10: 10\n133: 13 10\n8: 8\n32: 32\n");
  // A reference, so each check below reads the record's present column.
  uint16_t& column = tty_output_record->column;
  for (int i = 0; i < 3; ++i) tty_put_char(65);
  EXPECT_EQ(column, 3);
  writes.clear();
  tty_put_char(10);
  // A line feed keeps the column: after three characters it is followed by three spaces that lead
  // back to column 3.
  EXPECT_EQ(all_written(), (Bytes{10, 32, 32, 32}));
  EXPECT_EQ(column, 3);
  tty_put_char(8);
  EXPECT_EQ(column, 2);
  tty_put_char(133);
  EXPECT_EQ(column, 0);
  tty_put_char(8);
  // Backspace stops at 0; the column is unsigned and would otherwise wrap to 65535.
  EXPECT_EQ(column, 0);
}

TEST_F(Encode, OtherWritersGetTheCodeItself) {
  build(1, "65: 66\nRESET: 27 99\n");
  // This writer is not a translating one, so it is handed the 32-bit code, four bytes, and not the
  // single byte 66.
  tty_output_writer = tty_record_length;
  tty_put_char(65);
  EXPECT_EQ(tty_recorded_length, 4);
  const auto put = [](int32_t code, int, int) { tty_put_char(code); };
  const auto reset = [](int32_t code, int, int) { tty_put_special(code); };
  EXPECT_EQ(tty_measure_output(put, 65, 0, 0), 4);
  // Special sequences are sent as bytes whatever the writer, so RESET measures 2 for 27 99.
  EXPECT_EQ(tty_measure_output(reset, kSpecialReset, 0, 0), 2);
  EXPECT_EQ(tty_measure_output(reset, kSpecialInit, 0, 0), 0);  // never through tty_put_special
  const uint8_t* at = tty_capture_output(reset, kSpecialReset, 0, 0);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at[0], 27);
  EXPECT_EQ(tty_output_writer, tty_record_length);  // put back
  // The one-byte capture translates.
  uint8_t byte = 0;
  tty_capture_position = &byte;
  // The position must be set before this writer gets a character, since it stores through that
  // pointer.
  tty_output_writer = tty_capture_one;
  tty_put_char(65);
  EXPECT_EQ(byte, 66);
}

int failures = 0;
void count_failure() { ++failures; }
// A failure routine that itself selects a valid stream. The guard makes the inner call return 0
// without effect; otherwise stream 1 would become current in the middle of a failed selection.
void select_another() {
  ++failures;
  EXPECT_EQ(tty_select_output(1, nullptr), 0);  // the guard: nothing changes
}

TEST_F(Encode, Selection) {
  build(1, "65: 65\n");
  tty_output_record = nullptr;
  struct Row {
    intptr_t value;
  } rows[] = {{32}, {-1}, {-7}, {5}};
  for (const Row& row : rows) {
    failures = 0;
    EXPECT_EQ(tty_select_output(row.value, count_failure), -1) << row.value;
    EXPECT_EQ(failures, 1) << row.value;
    EXPECT_EQ(tty_output_record, nullptr);
  }
  failures = 0;
  EXPECT_EQ(tty_select_output(5, select_another), -1);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(tty_output_record, nullptr);
  // The guard has to be released after the failure, or later selections would be ignored too.
  EXPECT_EQ(tty_select_guard, 0);

  // A descriptor with a record: its writer receives 32-bit codes.
  const fs::path out = folder.root() / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Moving the file to descriptor 20 gives a known slot number, whatever number open returned.
  ASSERT_EQ(::dup2(fd, 20), 20);
  ::close(fd);
  tty_output_slots[20] = tty_output_slots[1];
  EXPECT_EQ(tty_select_output(20, count_failure), 0);
  EXPECT_EQ(tty_output_record, tty_output_slots[1]);
  EXPECT_EQ(tty_output_record->active, 1);
  EXPECT_EQ(tty_output_writer, tty_write_descriptor);
  tty_put_char(0x2374);
  tty_put_special(kSpecialReset);  // none in this table
  ::close(20);
  std::ifstream in(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The code 0x2374 arrives as a little-endian 32-bit value. The missing reset sequence adds
  // nothing.
  EXPECT_EQ(bytes, std::string("\x74\x23\x00\x00", 4));
  // A short write calls the failure routine.
  failures = 0;
  // Writing to a read-only descriptor fails, which is an easy way to get fewer bytes written than
  // asked.
  const int ro = ::open(out.c_str(), O_RDONLY);
  ASSERT_EQ(::dup2(ro, 20), 20);
  ::close(ro);
  EXPECT_EQ(tty_select_output(20, count_failure), 0);
  tty_put_char(65);
  EXPECT_EQ(failures, 1);
  ::close(20);
  tty_output_slots[20] = nullptr;
  EXPECT_FALSE(tty_streams_share_output());
  tty_output_slots[2] = tty_output_slots[1];
  // True once slots 1 and 2 point to the same record; an empty slot 2 does not count as sharing.
  EXPECT_TRUE(tty_streams_share_output());
  tty_output_slots[2] = nullptr;
}

TEST_F(Encode, BufferedStream) {
  build(1, "65: 65\n");
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  // The descriptor indexes the slot array in the next step, so it must be in range.
  ASSERT_LT(fd, kOutputStreams);
  tty_output_slots[fd] = tty_output_slots[1];
  // The same argument takes either a descriptor number or a FILE pointer cast to an integer; the
  // pointer selects the buffered writer.
  EXPECT_EQ(tty_select_output(reinterpret_cast<intptr_t>(file), nullptr), 0);
  EXPECT_EQ(tty_output_writer, tty_write_buffered);
  EXPECT_EQ(tty_output_fd, fd);
  tty_put_char(65);
  std::fflush(file);
  // One character is one 32-bit code. The flush above is needed because the bytes wait in the
  // stdio buffer until then.
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 4);
  tty_output_slots[fd] = nullptr;
  std::fclose(file);
}

TEST_F(Encode, BuiltinConsoleTables) {
  // No stream has a table here, so the colours come from the built-in tables.
  tty_build_console_tables();
  ASSERT_TRUE(tty_console.built);
  struct Row {
    int n;
    Bytes text, background;
  } rows[] = {
      {0, {0xC0, 0xC0, 0xC0}, {0, 0, 0}},
      {100, {0, 0x80, 0}, {0xFF, 0xFF, 0xFF}},
      {255, {0xFF, 0xFF, 0xFF}, {0xFF, 0, 0}},
      {16, {0xC0, 0xC0, 0xC0}, {0, 0, 0}},  // no pair: attribute 0's
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Bytes(tty_console.text[row.n], tty_console.text[row.n] + 3), row.text) << row.n;
    EXPECT_EQ(Bytes(tty_console.background[row.n], tty_console.background[row.n] + 3), row.background) << row.n;
  }
  // The built-in tables list no characters: every code is index 0.
  for (int d = 0; d < 256; ++d) EXPECT_EQ(tty_console.char_bytes[d], term_byte_map[0]) << d;
  // All 256 codes share one byte, and the reverse map keeps the lowest of them, 0.
  EXPECT_EQ(tty_console.byte_chars[term_byte_map[0]], 0);
  EXPECT_EQ(tty_output_writer, record_writes);  // put back
  EXPECT_TRUE(writes.empty());
}

// A terminal stream 1 (forced, in a child) gives the console its colours and
// character bytes, and selecting it installs the session writer.
TEST_F(Encode, ConsoleTablesFromATerminalStream) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Forcing descriptor 1 to count as a terminal changes only the child. Each check sets its own
  // bit of the exit status, so a status of 16 points to the check shifted by 4; the eight checks
  // just fill the eight bits a parent can see. _Exit leaves without running destructors or
  // TearDown in the child.
  EXPECT_EXIT(
      {
        fd_force_tty(1);
        build(1, "C5: 1 2 3\nB5: 4 5 6\nC0: 7 8 9\n65: 200\n66: 200 201\n");
        tty_output_record = nullptr;
        tty_build_console_tables();
        const auto same = [](const uint8_t* got, Bytes want) { return Bytes(got, got + want.size()) == want; };
        int failed = 0;
        failed |= !same(tty_console.text[5], {1, 2, 3}) << 0;
        failed |= !same(tty_console.background[5], {4, 5, 6}) << 1;
        failed |= !same(tty_console.text[7], {7, 8, 9}) << 2;          // attribute 0's
        failed |= !same(tty_console.background[7], {255, 255, 255}) << 3;  // none at all
        failed |= (tty_console.char_bytes[65] != 200) << 4;
        failed |= (tty_console.char_bytes[66] != 200) << 5;               // the first byte
        failed |= (tty_console.byte_chars[200] != 65) << 6;               // the lowest code
        failed |= (tty_select_output(1, nullptr) != 0 || tty_output_writer != tty_write_session) << 7;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
