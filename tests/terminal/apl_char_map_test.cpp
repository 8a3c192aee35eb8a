// The APL character map: the tables' shape, the lookups the map is used for,
// round trips through every position and every key-character pair.
#include "terminal/apl_char_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(AplCharMap, TablesAreDistinctAndAPermutation) {
  std::set<uint16_t> code_points(std::begin(apl_char_map), std::end(apl_char_map));
  EXPECT_EQ(code_points.size(), 256u);
  std::set<uint8_t> bytes(std::begin(term_byte_map), std::end(term_byte_map));
  EXPECT_EQ(bytes.size(), 256u);
  // Corners and a few rows of the printed tables.
  EXPECT_EQ(apl_char_map[10], 0x2336);
  EXPECT_EQ(apl_char_map[174], 0x2374);
  EXPECT_EQ(apl_char_map[255], 0x2363);
  EXPECT_EQ(term_byte_map[14], 184);
  EXPECT_EQ(term_byte_map[134], 201);
  EXPECT_EQ(term_byte_map[255], 255);
}

TEST(AplCharMap, IndexOf) {
  struct Row { uint32_t cp; uint8_t pos; } rows[] = {
      {0x2374, 174}, {0x0041, 65}, {0x0041 + 1000000, 0},
      {0x0000, 0},   {0x2363, 255},  // from the sorted pairs
      {0x25CB, 179}, {0x0100, 0},    // in range of the direct table, absent
      {0x2337, 127}, {0x20AC, 124},
  };
  for (const auto& r : rows) EXPECT_EQ(apl_index_of(r.cp), r.pos) << std::hex << r.cp;
  EXPECT_EQ(apl_index_of_wide(0x0041), 65);
  EXPECT_EQ(apl_index_of_wide(0x1F800), 0);
}

TEST(AplCharMap, NarrowThenWidenKeepsEveryCodePoint) {
  std::vector<uint16_t> wide(std::begin(apl_char_map), std::end(apl_char_map));
  std::vector<uint8_t> narrow(256);
  apl_narrow(narrow.data(), wide.data(), wide.size());
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(narrow[i], i);
    EXPECT_EQ(apl_index_of_wide(apl_char_map[i]), i);
  }
  std::vector<uint16_t> back(256);
  apl_widen(back.data(), narrow.data(), narrow.size());
  EXPECT_EQ(back, wide);
}

TEST(AplCharMap, WidenInPlace) {
  // The positions sit at the start of the buffer the code points fill.
  std::vector<uint16_t> buffer(256);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(255 - i);
  apl_widen(buffer.data(), bytes, 256);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(buffer[i], apl_char_map[255 - i]) << i;
}

TEST(AplCharMap, TerminalBytesRoundTrip) {
  std::vector<uint8_t> bytes(256);
  for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  term_bytes_from_index(bytes.data(), bytes.size());
  EXPECT_EQ(bytes[14], 184);
  term_bytes_to_index(bytes.data(), bytes.size());
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i);
}

TEST(KeyCharMap, Examples) {
  struct Row { int32_t value; int32_t code; } rows[] = {
      {0xF800, -3},  {0xF80D, -16}, {0xF70A, -266}, {0xF890, -106}, {0xF858, 0},
      {0xF857, -107}, {0xF700, -256}, {0xF6FF, 0},   {0xF891, 0},
      // Only the full value is looked up: U+1F800 is no key.
      {0x1F800, 0},  {-1, 0},       {0, 0},         {193, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(key_char_map(r.value), r.code) << std::hex << r.value;
  EXPECT_EQ(key_char_map_or_self(65), 65);
  EXPECT_EQ(key_char_map_or_self(0xF800), -3);
}

TEST(KeyCharMap, EveryPair) {
  EXPECT_EQ(key_char_count(), 146u);
  size_t with_char = 0;
  for (const auto& p : key_char_pairs) {
    if (!p.ch) continue;
    ++with_char;
    EXPECT_EQ(key_char_map(p.ch), p.code) << std::hex << p.ch;
  }
  EXPECT_EQ(with_char, 113u);
}

TEST(AplCharMap, SmallRoutines) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  copy_bytes_backward(bytes + 2, bytes, 4);  // overlapping, output above input
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x01\x02\x03\x04", 6), 0);
  uint8_t out[3];
  copy_bytes(out, bytes + 3, 3);
  EXPECT_EQ(std::memcmp(out, "\x02\x03\x04", 3), 0);
  uint16_t units[3] = {7, 8, 9}, copy[3] = {};
  copy_units16(copy, units, 3);
  EXPECT_EQ(copy[2], 9);
  EXPECT_EQ(pass_second(1, 2), 2);
}

}  // namespace
