// Keyboard tables built from fixture files: decoding through direct entries
// and string slots, the 7-bit mask, the layout, modes, case pairs,
// descriptions, the built-in table and the builder's errors.
#include <gtest/gtest.h>

#include "terminal/apl_char_map.h"
#include "terminal/key_mode_builder.h"
#include "terminal/key_table.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

// Builds keyboard tables from short texts and checks what the lookups return for them. While a
// table loads, an error reaches table_error_hook, which throws Abandoned; build catches it and
// returns the number, so a failed load comes back to the test. build loads into the slot of the
// current stream, which is 1 unless a test changes it, and decode reads slot 1, so a table must be
// in place before decode runs.
struct Abandoned {
  int error;
};

class KeyTables : public ::testing::Test {
 protected:
  void SetUp() override {
    table_error_hook = [](int e) { throw Abandoned{e}; };
    tty_current_stream = 1;
    tty_input_slots[1] = {};
  }
  void TearDown() override {
    table_error_hook = nullptr;
    release();
  }
  void release() {
    KeyTable* table = tty_input_slots[1].table;
    // Only a built table is given back through its own release member; the built-in one is left
    // alone. Clearing the slot afterwards keeps a second call from releasing the same table again.
    if (table && table != keytab_builtin()) table->release(table);
    tty_input_slots[1] = {};
  }
  // Builds stream 1's table from `text`; the error number, or -1.
  int build(const std::string& text) {
    release();
    const fs::path path = folder.write("t.QKY", text);
    locator_state = {};
    locator_state.own = path;
    table_locator = test_locator;
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    // The loader gets the open file through table_parse, so the descriptor and size must be set
    // before the call.
    table_parse.fd = fd;
    table_parse.size = static_cast<uint32_t>(st.st_size);
    try {
      keytab_load_input(false);
    } catch (const Abandoned& a) {
      return a.error;
    }
    return -1;
  }
  // The code is negative for a named key (QT is -3) and otherwise the character's value; 0 with no
  // bytes used means no match.
  int32_t decode(int mode, std::vector<uint8_t> in, size_t* used = nullptr) {
    size_t n = 0;
    const int32_t code = keytab_decode(tty_input_slots[1].table->mode[mode], in.data(), in.size(), &n);
    if (used) *used = n;
    return code;
  }
  Folder folder;
};

// A comma separates the modes: "ER: 27 91 66, 13" gives mode 0 the three-byte sequence and mode 1
// the single byte 13.
TEST_F(KeyTables, DecodeTable) {
  ASSERT_EQ(build("QT: 27\n"
                  "SI: 27 91 65\n"
                  "ER: 27 91 66, 13\n"
                  "65: 65, 200\n"
                  "0xF000: 66\n"  // a character above 32,767 keeps its value
                  "PROG: 1\nUSER: 1\n"),
            -1);
  // The longest complete sequence wins. 27 91 only begins those of SI and ER, so the decoder falls
  // back to QT's 27 and reports one byte used. In mode 0, 193 loses its top bit and becomes 65.
  struct Row {
    int mode;
    std::vector<uint8_t> in;
    int32_t code;
    size_t used;
  } rows[] = {
      {0, {27}, -3, 1},         {0, {27, 91, 65}, -2, 3}, {0, {27, 91, 66}, -4, 3},
      {0, {27, 91}, -3, 1},     {0, {65}, 65, 1},         {0, {193}, 65, 1},  // masked to 7 bits
      {0, {66}, 0xF000, 1},     {0, {0}, 0, 0},  // byte 0 decodes to nothing
      {1, {13}, -4, 1},         {1, {200}, 65, 1},        {1, {72}, 0, 0},  // 8-bit: no mask
  };
  for (const Row& r : rows) {
    size_t used = 0;
    EXPECT_EQ(decode(r.mode, r.in, &used), r.code) << r.mode << " " << int(r.in[0]);
    EXPECT_EQ(used, r.used);
  }
  const KeyTable* table = tty_input_slots[1].table;
  EXPECT_EQ(table->modes, 2);
  EXPECT_TRUE(table->mode[0]->seven_bit);
  // Mode 1 holds the byte 200, which a 7-bit mask would turn into 72; the row for 72 shows that
  // the two stay apart.
  EXPECT_FALSE(table->mode[1]->seven_bit);
  EXPECT_EQ(tty_input_slots[1].prog, 1);
  EXPECT_EQ(tty_input_slots[1].user, 1);
  EXPECT_EQ(tty_set_mode(1, 0, -2049), 1);
  EXPECT_EQ(tty_input_slots[1].user, 0);
}

TEST_F(KeyTables, SlotLayout) {
  ASSERT_EQ(build("QT: 27\nSI: 27 91 65\nER: 27 91\nTB: 5 1 2 3 4 5 6\nBT: 27 90\n"), -1);
  const KeyMode* mode = tty_input_slots[1].table->mode[0];
  // TB's seven bytes and a terminating zero make eight. The comparison below reads each slot as a
  // zero-terminated string, so that zero must fit.
  EXPECT_EQ(mode->slot_width, 8);  // widened past the longest, 7 bytes
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mode->codes) % 8, 0u);
  ASSERT_EQ(mode->slot_count, 6);
  // A longer sequence precedes its own beginnings: 27 91 65, then 27 91, then 27. The sixth slot
  // is an empty one with code 0 after the five sequences.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"\x05\x01\x02\x03\x04\x05\x06", -5}, {"\x1b\x5b\x41", -2}, {"\x1b\x5a", -6}, {"\x1b\x5b", -4}, {"\x1b", -3}, {"", 0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mode->slots + i * mode->slot_width)), expected[i].first) << i;
    EXPECT_EQ(mode->codes[i], expected[i].second) << i;
  }
  // direct gives the index of the first slot for a leading byte: slot 1 for 27, slot 0 for 5.
  EXPECT_EQ(mode->direct[27], 1);
  EXPECT_EQ(mode->direct[5], 0);
  EXPECT_FALSE(key_bit(mode->single, 27));
}

TEST_F(KeyTables, CasePairsAndDescriptions) {
  ASSERT_EQ(build("65-97 = letter A: 65\n"
                  "QT = quit: 17\n"
                  "QT = quit again: 18\n"),
            -1);
  EXPECT_EQ(keytab_to_lower(1, 65), 97);
  EXPECT_EQ(keytab_to_lower(1, 97), 97);
  EXPECT_EQ(keytab_to_upper(1, 97), 65);
  EXPECT_EQ(keytab_to_upper(1, 300), 300);  // beyond the case map
  EXPECT_EQ(keytab_to_lower(1, 4), 4);
  EXPECT_EQ(std::u32string(keytab_description(1, U"QT")), U"quit again");
  EXPECT_EQ(std::u32string(keytab_description(1, U"65-97")), U"letter A");
  // A miss must give an empty string, not a null pointer, since std::u32string cannot be built
  // from null.
  EXPECT_EQ(std::u32string(keytab_description(1, U"SI")), U"");
  EXPECT_EQ(std::u32string(keytab_description(2, U"QT")), U"");
}

TEST_F(KeyTables, BuilderErrors) {
  // Error 12 is one sequence given to two codes, whether characters or named keys. Error 19 comes
  // from pairing 97-65 after 65-97 has already paired the same codes.
  struct Row {
    std::string text;
    int error;
  } rows[] = {
      {"QT: 27 91\nSI: 27 91\n", 12},
      {"65: 5\n66: 5\n", 12},
      {"QT: 5\nSI: 5\n", 12},
      {"65-97: 65\n97-65: 97\n", 19},
  };
  for (const Row& r : rows) EXPECT_EQ(build(r.text), r.error) << r.text;
  // Sixteen modes of long sequences fill the work area.
  std::string big = "WI: 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n";
  // The first three bytes are the base-9 digits of n, each plus 1, so they differ for every n
  // below 729. At about 65 characters a line the text ends near n = 490, so no duplicate can raise
  // error 12 before the area is full.
  for (int n = 1; big.size() < 32000; ++n) {
    big += std::to_string(n) + ":" + std::to_string(n % 9 + 1) + " " + std::to_string(n / 9 % 9 + 1) + " " +
           std::to_string(n / 81 % 9 + 1);
    for (int i = 0; i < 27; ++i) big += " 1";
    big += "*\n";
  }
  EXPECT_EQ(build(big), 5);
}

// No table file within the read buffer reaches 32,768 slots before the work
// area is full, so the slot limit shows on a builder over a larger area.
TEST_F(KeyTables, SlotLimitOnTheBuilder) {
  auto fill = [](size_t area) {
    ModeBuilder mode(0, area);
    // Bytes start at 1 because zero ends a slot's string. The 255 * 255 = 65,025 distinct pairs
    // are more than enough to pass the slot limit.
    for (int b1 = 1; b1 < 256; ++b1)
      for (int b2 = 1; b2 < 256; ++b2) {
        const uint8_t s[2] = {static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)};
        try {
          mode.store(s, 2, -3);
        } catch (const Abandoned& a) {
          return std::pair<int, size_t>{a.error, mode.slot_count()};
        }
      }
    return std::pair<int, size_t>{-1, mode.slot_count()};
  };
  // The refused store adds no slot, so the count stays at 32,767.
  EXPECT_EQ(fill(size_t{1} << 20), (std::pair<int, size_t>{17, 32767})) << "the 32,768th slot";
  EXPECT_EQ(fill(kKeyTableArea).first, 5) << "the work area fills first";
}

TEST_F(KeyTables, UtfLineMakesEveryMode8Bit) {
  ASSERT_EQ(build("UTF: 16\nQT: 17, 18\n"), -1);
  const KeyTable* table = tty_input_slots[1].table;
  EXPECT_EQ(table->utf, 16);
  for (int m = 0; m < 2; ++m) {
    EXPECT_FALSE(table->mode[m]->seven_bit) << m;
    EXPECT_EQ(table->mode[m]->utf, 16) << m;
  }
  // 17 | 128 is 145; with the mask it would become 17 and decode as QT.
  EXPECT_EQ(decode(0, {17 | 128}), 0) << "no 7-bit mask";
}

TEST_F(KeyTables, BuiltinTable) {
  keytab_use_builtin(1);
  struct Row {
    std::vector<uint8_t> in;
    int32_t code;
    size_t used;
  } rows[] = {{{184}, 14, 1}, {{10}, -4, 1}, {{13, 10}, -4, 2}, {{13, 65}, -4, 1}, {{65}, 65, 1}, {{255}, 255, 1}};
  // 184 gives 14 because term_byte_map[14] is 184. A 10 after 13 is taken with it as one ER, while
  // a 65 is left for the next decode.
  for (const Row& r : rows) {
    size_t used = 0;
    EXPECT_EQ(decode(0, r.in, &used), r.code) << int(r.in[0]);
    EXPECT_EQ(used, r.used);
  }
  EXPECT_FALSE(tty_input_slots[1].table->mode[0]->seven_bit);
}

TEST_F(KeyTables, KeySequenceOfStreamZero) {
  const InputSlot saved = tty_input_slots[0];
  tty_current_stream = 0;
  ASSERT_EQ(build("QT: 27 91 65\n65: 97\n"), -1);
  uint8_t out[31];
  // This is decoding in reverse: the key's bytes go to out and their number is returned, 0 for a
  // key the table lacks.
  EXPECT_EQ(tty_key_sequence(-3, out), 3);
  EXPECT_EQ(out[2], 65);
  EXPECT_EQ(tty_key_sequence(65, out), 1);
  EXPECT_EQ(out[0], 97);
  EXPECT_EQ(tty_key_sequence(-4, out), 0);
  EXPECT_TRUE(tty_console_has_keyboard());
  // The fixture's release looks only at slot 1, so this test must give back its own table before
  // restoring slot 0.
  tty_input_slots[0].table->release(tty_input_slots[0].table);
  tty_input_slots[0] = saved;
}

}  // namespace
