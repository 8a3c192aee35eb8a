// Building one keyboard mode. See key_mode_builder.h.
#include "terminal/key_mode_builder.h"

#include <algorithm>
#include <cstring>

#include "terminal/table_parse.h"
#include "terminal/table_text.h"

// Collects the key sequences of one keyboard mode and writes them out as a flat KeyMode. A single
// byte with a code in 0..65,535 becomes a direct entry; longer sequences and other codes become
// sorted string slots. The bitmap decides how a direct entry is read: as a code while the byte's
// bit is set, as the index of its first slot once it is clear. Calls to store must all precede
// lay_out. Bits count from the top of each byte, so bit 10 is the value 32 in bits[1].
void key_set_bit(uint8_t* bits, unsigned b) { bits[b / 8] |= static_cast<uint8_t>(128u >> (b % 8)); }
void key_clear_bit(uint8_t* bits, unsigned b) { bits[b / 8] &= static_cast<uint8_t>(~(128u >> (b % 8))); }

// Bytes a mode takes for `count` slots of `width` bytes.
size_t key_mode_bytes(size_t count, size_t width) { return table_round8(sizeof(KeyMode) + count * width) + count * 4; }

namespace {
// Slot order: first byte ascending, then length descending, then bytes.
bool slot_before(const std::string& a, const std::string& b) {
  // Compared unsigned, so bytes from 128 up sort after ASCII. Longer sequences come first so that
  // a scan meets the longest match before its prefixes.
  if (a[0] != b[0]) return static_cast<uint8_t>(a[0]) < static_cast<uint8_t>(b[0]);
  if (a.size() != b.size()) return a.size() > b.size();
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}
}  // namespace

ModeBuilder::ModeBuilder(size_t offset, size_t area_size) : offset_(offset), area_size_(area_size) {
  // Every byte starts as a single one with direct code 0, meaning nothing is assigned.
  std::memset(single_, 0xFF, sizeof single_);
}

void ModeBuilder::store(const uint8_t* s, int k, int32_t code) {
  const uint8_t first = s[0];
  if (k == 1 && code >= 0 && code <= 65535 && key_bit(single_, first) && direct_[first] == 0) {
    direct_[first] = static_cast<uint16_t>(code);
    return;
  }
  // One byte more than the sequence, so that each slot ends in a zero.
  size_t width = std::max<size_t>(width_, static_cast<size_t>(k) + 1);
  if (key_bit(single_, first)) {
    if (direct_[first] != 0) {
      if (k == 1) return table_report(12);
      // The byte already had a direct code and now also starts a longer sequence, so that code
      // moves into a one-byte slot before the bit is cleared.
      if (!insert(std::string(1, static_cast<char>(first)), direct_[first], width)) return;
      direct_[first] = 0;
    }
    key_clear_bit(single_, first);
  }
  insert(std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(k)), code, width);
}

size_t ModeBuilder::lay_out(uint8_t* area, uint8_t utf, bool seven_bit, bool terminal, bool mode_line) const {
  auto* mode = reinterpret_cast<KeyMode*>(area + offset_);
  const size_t count = slots_.size() + 1;
  // The zero fill also supplies the terminators of the slot strings copied below.
  std::memset(static_cast<void*>(mode), 0, key_mode_bytes(count, width_));
  mode->mode_line = mode_line;
  mode->seven_bit = seven_bit && utf == 0;
  mode->terminal = terminal;
  mode->utf = utf;
  std::memcpy(mode->single, single_, sizeof single_);
  std::memcpy(mode->direct, direct_, sizeof direct_);
  mode->slot_count = static_cast<uint16_t>(count);
  mode->slot_width = static_cast<uint16_t>(width_);
  // Rounded up to 8 so that the codes are aligned whatever the slot width.
  mode->codes = reinterpret_cast<int32_t*>(area + offset_ + table_round8(sizeof(KeyMode) + count * width_));
  for (size_t i = 0; i < slots_.size(); ++i) {
    std::memcpy(mode->slots + i * width_, slots_[i].bytes.data(), slots_[i].bytes.size());
    mode->codes[i] = slots_[i].code;
  }
  mode->codes[slots_.size()] = 0;  // the empty end slot
  // From the last slot to the first, so each first byte keeps its first
  // slot; the empty end slot sets no entry.
  for (size_t i = slots_.size(); i-- > 0;) mode->direct[static_cast<uint8_t>(slots_[i].bytes[0])] = static_cast<uint16_t>(i);
  return offset_ + key_mode_bytes(count, width_);
}

bool ModeBuilder::insert(std::string s, int32_t code, size_t width) {
  auto at = std::lower_bound(slots_.begin(), slots_.end(), s,
                             [](const Slot& slot, const std::string& v) { return slot_before(slot.bytes, v); });
  if (at != slots_.end() && at->bytes == s) {
    table_report(12);
    return false;
  }
  if (slots_.size() + 2 >= static_cast<size_t>(kMaxKeySlots)) {  // the count with the end slot
    table_report(17);
    return false;
  }
  // All slots share one width, so a longer sequence widens the earlier ones too; the size is
  // therefore recomputed for the whole mode, including the new slot and the end slot.
  if (offset_ + key_mode_bytes(slots_.size() + 2, width) > area_size_) {
    table_report(5);
    return false;
  }
  width_ = width;
  slots_.insert(at, Slot{std::move(s), code});
  return true;
}
