// Decoding stream input through keyboard tables built from fixture files,
// with a stub reader: sequences, read-ahead, leftovers, UTF-8, the key
// readers' mappings, mode switches, Caps Lock, session keys and the key log.
#include "terminal/tty_decode.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/session_keys.h"
#include "terminal/apl_char_map.h"
#include "terminal/key_log.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

struct Abandoned {
  int error;
};

// The stub reader: hands out its values, then -2 (no input now).
std::deque<int32_t> reader_values;
int reader_calls = 0;
int32_t stub_reader(int, int) {
  ++reader_calls;
  if (reader_values.empty()) return kReaderNoInput;
  const int32_t v = reader_values.front();
  reader_values.pop_front();
  return v;
}

class Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    table_error_hook = [](int e) { throw Abandoned{e}; };
    tty_input_reader = stub_reader;
    reader_values.clear();
    reader_calls = 0;
    tty_pending_clear();
    tty_mode_reload = true;
  }
  void TearDown() override {
    table_error_hook = nullptr;
    for (int s = 0; s < 3; ++s) release(s);
    tty_input_reader = tty_read_stream_byte;
    tty_pending_clear();
    key_queue.count = 0;
  }
  void release(int stream) {
    KeyTable* table = tty_input_slots[stream].table;
    if (table && table != keytab_builtin()) table->release(table);
    tty_input_slots[stream] = {};
  }
  // Builds the keyboard table of `stream` from `text`.
  KeyTable* build(int stream, const std::string& text, bool terminal = false) {
    release(stream);
    const fs::path path = folder.write("k" + std::to_string(stream) + ".QKY", text);
    locator_state = {};
    locator_state.own = path;
    table_locator = test_locator;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    table_parse.fd = fd;
    table_parse.size = static_cast<uint32_t>(st.st_size);
    tty_current_stream = stream;
    keytab_load_input(terminal);
    return tty_input_slots[stream].table;
  }
  static void pend(const std::vector<int32_t>& values) {
    for (int32_t v : values) tty_pending_push(v);
  }
  Folder folder;
};

// Named keys 27 (LL) and 27 91 65 (UL), characters from two-byte slots above
// 32,767, and 65 giving 66.
const char* const kSequences =
    "LL: 27\n"
    "UL: 27 91 65\n"
    "66: 65\n"
    "0x1F600: 27 66\n"
    "40000: 27 67\n";
// An 8-bit mode in which a masked -1 (255) would complete 27 91 255.
const char* const kHighByte = "LL: 27\nUL: 27 91 255\n";
const char* const kUtf = "UTF: 8\nLL: 27\n66: 65\n";

TEST_F(Decode, SequencesTable) {
  struct Row {
    const char* table;
    bool terminal;
    std::vector<int32_t> pending, reader;
    int32_t code;
    size_t left;      // values still pending
    size_t unread;    // reader values not taken
  } rows[] = {
      {kSequences, false, {65}, {}, 66, 0, 0},                  // one direct entry, no read
      {kSequences, false, {27, 91, 65}, {}, -16, 0, 0},
      {kSequences, false, {27}, {TTY_TIMEOUT}, -19, 0, 0},       // a lone 27, then a timeout
      {kSequences, false, {27}, {91, 65, 7}, -16, 0, 1},        // reads ahead only as far as needed
      {kSequences, false, {27, 91, 66}, {}, -19, 2, 0},         // on a file the rest stays pending
      {kSequences, true, {27, 91, 66}, {5, 6}, TTY_NO_MATCH, 0, 0},  // on a terminal: dropped, drained
      {kSequences, false, {27}, {91, kReaderInterrupt}, -1, 2, 0},  // interrupt: input kept
      {kSequences, false, {27, 66}, {}, 0x1F600, 0, 0},          // slot codes are 32-bit
      {kSequences, false, {27, 67}, {}, 40000, 0, 0},
      {kSequences, false, {193}, {}, 66, 0, 0},                 // 7-bit mask
      {kSequences, false, {72}, {1, 2}, TTY_NO_MATCH, 0, 0},    // no sequence: drained
      {kSequences, false, {}, {65}, 65, 0, 0},                  // nothing pending: undecoded
      {kSequences, false, {}, {300}, 300, 0, 0},
      {kSequences, false, {}, {kReaderNothing}, 0, 0, 0},
      {kSequences, false, {}, {kReaderInterrupt}, kReaderInterrupt, 0, 0},
      {kHighByte, false, {27, 91}, {kReaderNothing, 255}, -19, 1, 1},  // -1 ends the input
      {kHighByte, false, {27, 91}, {255}, -16, 0, 0},
      // UTF-8
      {kUtf, false, {226, 141, 180}, {}, 9076, 0, 0},
      {kSequences, false, {226, 141, 180}, {}, TTY_NO_MATCH, 0, 0},
      {kUtf, false, {65}, {}, 66, 0, 0},
      {kUtf, false, {97}, {}, 97, 0, 0},
      {kUtf, false, {0xF0, 0x9F, 0x98, 0x80}, {}, 0x1F600, 0, 0},
      {kUtf, false, {0xE2}, {141, 180}, 9076, 0, 0},
      {kUtf, false, {0x80}, {}, TTY_NO_MATCH, 0, 0},            // no lead byte
      {kUtf, false, {0xBF, 65}, {}, TTY_NO_MATCH, 1, 0},
      {kUtf, false, {0xF8, 0x88, 0x80, 0x80, 0x80}, {}, TTY_NO_MATCH, 4, 0},
      {kUtf, false, {0xFF}, {}, TTY_NO_MATCH, 0, 0},
      {kUtf, false, {0xE2, 65}, {}, TTY_NO_MATCH, 1, 0},        // no continuation: stays pending
      {kUtf, false, {0xC0, 0x80}, {}, TTY_NO_MATCH, 0, 0},      // overlong
      {kUtf, false, {0xE0, 0x80, 0xBF}, {}, TTY_NO_MATCH, 0, 0},
      {kUtf, false, {0xED, 0xA0, 0x80}, {}, TTY_NO_MATCH, 0, 0},  // surrogate
      {kUtf, false, {0xF4, 0x90, 0x80, 0x80}, {}, TTY_NO_MATCH, 0, 0},  // above 0x10FFFF
      {kUtf, false, {0xE2}, {kReaderNoInput}, TTY_NO_MATCH, 0, 0},
      {kUtf, false, {0xE2, 141}, {kReaderNothing, 180}, TTY_NO_MATCH, 0, 1},  // -1 ends it too
      {kUtf, false, {0xE2}, {kReaderInterrupt}, -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.table << " pending " << ::testing::PrintToString(row.pending)
                                      << " reader " << ::testing::PrintToString(row.reader));
    KeyTable* table = build(1, row.table, row.terminal);
    ASSERT_NE(table, nullptr);
    tty_pending_clear();
    pend(row.pending);
    reader_values.assign(row.reader.begin(), row.reader.end());
    EXPECT_EQ(tty_decode_sequence(1, table->mode[0]), row.code);
    EXPECT_EQ(tty_pending_left(), row.left);
    EXPECT_EQ(reader_values.size(), row.unread);
  }
}

TEST_F(Decode, LeftoverDecodesOnTheNextCall) {
  KeyTable* table = build(1, kSequences);
  pend({27, 91, 66, 27, 91, 65});
  EXPECT_EQ(tty_decode_sequence(1, table->mode[0]), -19);
  EXPECT_EQ(tty_decode_sequence(1, table->mode[0]), TTY_NO_MATCH);  // 91 alone: the rest is dropped
  EXPECT_EQ(tty_pending_left(), 0u);
}

TEST_F(Decode, ReadKeyMappings) {
  const KeyCharPair* pair = nullptr;
  for (const KeyCharPair& p : key_char_pairs)
    if (p.ch && !pair) pair = &p;
  ASSERT_NE(pair, nullptr);
  build(1, "9: 1\n13: 2\n133: 3\n32: 4\n" + std::to_string(pair->ch) + ": 5\n66: 6\n");
  struct Row {
    int32_t byte, key;
  } rows[] = {{1, -85}, {2, -4}, {3, -4}, {4, -26}, {5, pair->code}, {6, 66}};
  for (const Row& row : rows) {
    pend({row.byte});
    EXPECT_EQ(tty_read_key(1, 0), row.key) << row.byte;
  }
  // No match tries again: the next waiting read's value comes back as it is.
  pend({7});
  reader_values = {kReaderNoInput, 0};
  EXPECT_EQ(tty_read_key(1, 0), 0);
}

TEST_F(Decode, ReadKeyWithoutTableTakesSessionKeys) {
  // Chords: a code with modifier -1 is followed by entries until one has
  // another modifier word, which is the result; a 0 word restarts the read.
  key_queue.count = 0;
  const SessionKeyEntry entries[] = {{65, 0, kKeyReady}, {66, -1, kKeyReady}, {67, 12, kKeyReady},
                                     {TTY_PREFIX, 0, kKeyReady}, {32, 0, kKeyReady}, {-20, 0, kKeyReady}};
  for (const SessionKeyEntry& e : entries) key_queue.entries[key_queue.count++] = e;
  EXPECT_EQ(tty_read_key(1, 0), 12);
  EXPECT_EQ(tty_read_key(1, 0), -26);
  EXPECT_EQ(tty_read_key(1, 0), -20);
  // tty_read_key_mode without a table: one chord, a restart comes back as 0.
  key_queue.entries[key_queue.count++] = {65, 0, kKeyReady};
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), 0);
}

TEST_F(Decode, ReadKeyModePrefix) {
  build(1, "66: 65\n");
  reader_values = {TTY_PREFIX, 9};
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), -5);
  reader_values = {TTY_PREFIX, 65};
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), 65);
  reader_values = {TTY_TIMEOUT};
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), TTY_TIMEOUT);
}

// Byte 65 gives 65 in mode 0, 97 in mode 1; or 65, 66, 67 in three modes.
#define kByte65 "65: 65\n97: , 65\n"
#define kByte65Three "65: 65\n66: , 65\n67: , , 65\n"

TEST_F(Decode, SwitchModes) {
  struct Row {
    const char* table;
    TtySwitchRoutine routine;
    int kind;
    std::vector<int32_t> pending;
    std::vector<int32_t> keys;
    int prog, user;  // the stream's mode bytes afterwards
  } rows[] = {
      // A switch lasts.
      {"M1: 1*\n" kByte65, tty_switch_own_mode, 0, {1, 65, 65}, {97, 97}, 1, 0},
      // A switch to a mode written with a dash lasts one key.
      {"-M1: 1*\n" kByte65, tty_switch_own_mode, 0, {1, 65, 65}, {97, 65}, 0, 0},
      // MC cycles through three modes.
      {"MC: 2*\n" kByte65Three, tty_switch_own_mode, 0, {2, 65, 2, 65, 2, 65, 2, 65}, {66, 67, 65, 66}, 1, 0},
      // PROG and USER modes.
      {"PROG: 1\nUSER: 2\n" kByte65Three, tty_switch_own_mode, 0, {65}, {66}, 1, 2},
      {"PROG: 1\nUSER: 2\n" kByte65Three, tty_switch_own_mode, kKindUser, {65}, {67}, 1, 2},
      {"USER: 1\nM2: 1*\n" kByte65Three, tty_switch_own_mode, kKindUser, {1, 65}, {67}, 0, 2},
      // The other kind's mode is set; reading goes on in the current one.
      {"M1: 1*\n" kByte65, tty_switch_other_mode, 0, {1, 65}, {65}, 0, 1},
      // A switch to a mode the table lacks is passed over.
      {"M5: 1*\n" kByte65, tty_switch_own_mode, 0, {1, 65}, {65}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.table);
    build(1, row.table);
    tty_mode_reload = true;
    pend(row.pending);
    for (int32_t key : row.keys) EXPECT_EQ(tty_read_key_mode(1, row.kind, row.routine, 0, 1), key);
    EXPECT_EQ(tty_input_slots[1].prog, row.prog);
    EXPECT_EQ(tty_input_slots[1].user, row.user);
    tty_pending_clear();
  }
}

TEST_F(Decode, CapsLockThroughStreamZerosTable) {
  tty_set_caps_lock(1);  // no table on stream 0: nothing happens
  const char* text = "65-97: 65\n97: 97\n98: 98\n";
  build(0, text);
  build(1, text);
  tty_set_caps_lock(1);
  struct Row {
    int stream;
    int32_t byte, key;
  } rows[] = {{0, 97, 65}, {0, 65, 97}, {0, 98, 98}, {1, 97, 97}, {1, 65, 65}};
  for (const Row& row : rows) {
    pend({row.byte});
    EXPECT_EQ(tty_read_key_mode(row.stream, 0, tty_switch_own_mode, 0, 1), row.key) << row.stream << " " << row.byte;
  }
  tty_set_caps_lock(0);
  pend({97});
  EXPECT_EQ(tty_read_key_mode(0, 0, tty_switch_own_mode, 0, 1), 97);
}

TEST_F(Decode, KeyLogHoldsEachKeyRead) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder.root());
  tty_key_log_enabled = true;
  tty_key_log_open();
  ASSERT_GE(tty_key_log_fd, 0);
  build(1, "M1: 1*\n65: 65\n0x1F600: 27 66*\n");
  pend({65, 1, 27, 66});
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), 65);
  EXPECT_EQ(tty_read_key_mode(1, 0, tty_switch_own_mode, 0, 1), 0x1F600);
  ::close(tty_key_log_fd);
  tty_key_log_fd = -1;
  tty_key_log_enabled = false;
  std::ifstream log("apllog", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  fs::current_path(saved);
  // 65, the switch -513 (0xFDFF), 0x1F600's low 16 bits (0xF600).
  EXPECT_EQ(bytes, std::string("\x41\x00\xFF\xFD\x00\xF6", 6));
}

}  // namespace
