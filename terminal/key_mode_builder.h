// Building one keyboard mode: its direct entries, single-byte bitmap, string
// slots and their codes, kept aside while a pass runs and then laid out in
// the table's work area. Every insert checks that the laid-out mode still
// fits the area; the keyboard-table builder and the built-in table use it.
//
// Errors go through table_report: 12 a sequence given twice, 17 a mode's
// slots reaching 32,768 (a table file within the read buffer fills the work
// area first, so only a builder over a larger area shows it), 5 the area full.
//
// Tested by tests/terminal/key_table_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/key_table_layout.h"

void key_set_bit(uint8_t* bits, unsigned b);
void key_clear_bit(uint8_t* bits, unsigned b);
// Bytes a mode takes for `count` slots of `width` bytes, its codes included.
size_t key_mode_bytes(size_t count, size_t width);

class ModeBuilder {
 public:
  // The mode goes at `offset` of an area of `area_size` bytes.
  ModeBuilder(size_t offset, size_t area_size);
  // Stores the sequence s[0, k) for `code`.
  void store(const uint8_t* s, int k, int32_t code);
  // Writes the mode at its place; returns the offset after its code array.
  size_t lay_out(uint8_t* area, uint8_t utf, bool seven_bit, bool terminal, bool mode_line) const;
  // Slots so far, the empty end slot included.
  size_t slot_count() const { return slots_.size() + 1; }

 private:
  struct Slot {
    std::string bytes;  // never empty, no zero byte
    int32_t code;
  };
  bool insert(std::string s, int32_t code, size_t width);

  size_t offset_, area_size_;
  size_t width_ = 1;
  uint8_t single_[32];
  uint16_t direct_[256] = {};
  std::vector<Slot> slots_;
};
