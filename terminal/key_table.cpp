// Building keyboard tables and answering their queries. See key_table.h.
#include "terminal/key_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/apl_char_map.h"
#include "terminal/table_lines.h"

InputSlot tty_input_slots[kInputStreams];

namespace {

constexpr size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

void set_bit(uint8_t* bits, unsigned b) { bits[b / 8] |= static_cast<uint8_t>(128u >> (b % 8)); }
void clear_bit(uint8_t* bits, unsigned b) { bits[b / 8] &= static_cast<uint8_t>(~(128u >> (b % 8))); }

// Bytes a mode takes for `count` slots of `width` bytes.
size_t mode_bytes(size_t count, size_t width) { return round8(sizeof(KeyMode) + count * width) + count * 4; }

struct Slot {
  std::string bytes;  // never empty, no zero byte
  int32_t code;
};

// Slot order: first byte ascending, then length descending, then bytes.
bool slot_before(const std::string& a, const std::string& b) {
  if (a[0] != b[0]) return static_cast<uint8_t>(a[0]) < static_cast<uint8_t>(b[0]);
  if (a.size() != b.size()) return a.size() > b.size();
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// One mode of a table being built: its slots are kept aside while the pass
// runs (each insert checks that the laid-out mode still fits the area), then
// written at the mode's place.
class ModeBuilder {
 public:
  ModeBuilder(size_t offset, size_t area_size) : offset_(offset), area_size_(area_size) {
    std::memset(single_, 0xFF, sizeof single_);
  }

  void store(const uint8_t* s, int k, int32_t code) {
    const uint8_t first = s[0];
    if (k == 1 && code >= 0 && code <= 65535 && key_bit(single_, first) && direct_[first] == 0) {
      direct_[first] = static_cast<uint16_t>(code);
      return;
    }
    size_t width = std::max<size_t>(width_, static_cast<size_t>(k) + 1);
    if (key_bit(single_, first)) {
      if (direct_[first] != 0) {
        if (k == 1) return table_report(12);
        if (!insert(std::string(1, static_cast<char>(first)), direct_[first], width)) return;
        direct_[first] = 0;
      }
      clear_bit(single_, first);
    }
    insert(std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(k)), code, width);
  }

  // Writes the mode at its place; returns the offset after its code array.
  size_t lay_out(uint8_t* area, uint8_t utf, bool seven_bit, bool terminal, bool mode_line) const {
    auto* mode = reinterpret_cast<KeyMode*>(area + offset_);
    const size_t count = slots_.size() + 1;
    std::memset(static_cast<void*>(mode), 0, mode_bytes(count, width_));
    mode->mode_line = mode_line;
    mode->seven_bit = seven_bit && utf == 0;
    mode->terminal = terminal;
    mode->utf = utf;
    std::memcpy(mode->single, single_, sizeof single_);
    std::memcpy(mode->direct, direct_, sizeof direct_);
    mode->slot_count = static_cast<uint16_t>(count);
    mode->slot_width = static_cast<uint16_t>(width_);
    mode->codes = reinterpret_cast<int32_t*>(area + offset_ + round8(sizeof(KeyMode) + count * width_));
    for (size_t i = 0; i < slots_.size(); ++i) {
      std::memcpy(mode->slots + i * width_, slots_[i].bytes.data(), slots_[i].bytes.size());
      mode->codes[i] = slots_[i].code;
    }
    mode->codes[slots_.size()] = 0;  // the empty end slot
    // From the last slot to the first, so each first byte keeps its first
    // slot; the empty end slot sets no entry.
    for (size_t i = slots_.size(); i-- > 0;) mode->direct[static_cast<uint8_t>(slots_[i].bytes[0])] = static_cast<uint16_t>(i);
    return offset_ + mode_bytes(count, width_);
  }

 private:
  bool insert(std::string s, int32_t code, size_t width) {
    auto at = std::lower_bound(slots_.begin(), slots_.end(), s,
                               [](const Slot& slot, const std::string& v) { return slot_before(slot.bytes, v); });
    if (at != slots_.end() && at->bytes == s) {
      table_report(12);
      return false;
    }
    if (slots_.size() + 2 > static_cast<size_t>(kMaxKeySlots)) {  // with the end slot
      table_report(17);
      return false;
    }
    if (offset_ + mode_bytes(slots_.size() + 2, width) > area_size_) {
      table_report(5);
      return false;
    }
    width_ = width;
    slots_.insert(at, Slot{std::move(s), code});
    return true;
  }

  size_t offset_, area_size_;
  size_t width_ = 1;
  uint8_t single_[32];
  uint16_t direct_[256] = {};
  std::vector<Slot> slots_;
};

struct TableBuild : KeyLineSink {
  KeyTable* table;
  ModeBuilder* mode_builder = nullptr;
  int mode = 0;
  bool high = false;
  bool dash = false;
  size_t description_units = 1;  // the closing empty name
  std::vector<std::u32string> descriptions;  // name, text, name, text ...

  void key_sequence(int32_t code, const uint8_t* bytes, int length) override {
    mode_builder->store(bytes, length, code);
  }
  void mark_8bit() override { high = true; }
  void prog_mode(int m) override { table->prog = static_cast<uint8_t>(m); }
  void user_mode(int m) override { table->user = static_cast<uint8_t>(m); }
  void utf(int value) override { table->utf = static_cast<uint8_t>(value); }
  void mode_dash() override { dash = true; }
  void case_exchange(int32_t a, int32_t n, bool defined) override {
    if (mode != 0) return;
    const uint8_t partner = table->exchange[a];
    if (partner) {
      if (key_bit(table->case_bits, partner)) table_report(19);
      return;
    }
    if (defined) return;
    table->exchange[a] = static_cast<uint8_t>(n);
    table->exchange[n] = static_cast<uint8_t>(a);
    set_bit(table->case_bits, static_cast<unsigned>(a));
  }
  void description(const std::u32string& name, const std::u32string& text) override {
    if (mode == 0) description_units += name.size() + 1 + text.size() + 1;
    if (mode < 0) {
      descriptions.push_back(name);
      descriptions.push_back(text);
    }
  }
};

int realloc_moves = -1;

void release_table(KeyTable* table) { std::free(table); }

}  // namespace

int table_realloc_moves() {
  if (realloc_moves < 0) {
    void* block = std::malloc(kKeyTableArea);
    if (!block) {
      table_report(21);
      return 1;
    }
    void* shrunk = std::realloc(block, kKeyTableArea / 2);
    realloc_moves = shrunk != block;
    std::free(shrunk ? shrunk : block);
  }
  return realloc_moves;
}

size_t keytab_load_input(bool terminal) {
  auto* area = static_cast<uint8_t*>(std::malloc(kKeyTableArea));
  if (!area) {
    table_report(21);
    return 0;
  }
  struct AreaOwner {  // freed when a reporter unwinds the build
    uint8_t* area;
    ~AreaOwner() { std::free(area); }
  } owner{area};
  const int moves = table_realloc_moves();
  key_names_sort();
  std::memset(area, 0, kKeyTableArea);
  auto* table = reinterpret_cast<KeyTable*>(area);
  std::memcpy(table->identity, table_parse.identity, sizeof table->identity);
  table->release = release_table;

  DefinedCodes defined(kKeyCodesHighest);
  uint8_t* buffer = table_read_buffer();
  uint8_t* end = buffer + kTableReadBuffer;
  uint8_t* text = keytab_read_file(buffer, end);
  if (!text) return 0;
  const int modes = keytab_count_columns(text, end);
  table->modes = static_cast<uint8_t>(modes);

  TableBuild build;
  build.table = table;
  size_t offset = round8(sizeof(KeyTable));
  for (int m = 0; m < modes; ++m) {
    if (offset + mode_bytes(1, 1) > kKeyTableArea) {
      keytab_report_outside(5);
      return 0;
    }
    ModeBuilder mode(offset, kKeyTableArea);
    build.mode_builder = &mode;
    build.mode = m;
    build.high = false;
    build.dash = false;
    defined.clear();
    table_parse.include_length = 0;
    KeyLinePass pass{&build, &defined, modes, m};
    keytab_for_each_line(&pass, text, end, keytab_key_line);
    table->mode[m] = reinterpret_cast<KeyMode*>(area + offset);
    offset = round8(mode.lay_out(area, table->utf, !build.high, terminal, build.dash));
  }
  if (offset + build.description_units * sizeof(char32_t) > kKeyTableArea) {
    keytab_report_outside(5);
    return 0;
  }
  build.mode = -1;
  defined.clear();
  table_parse.include_length = 0;
  KeyLinePass pass{&build, &defined, modes, -1};
  keytab_for_each_line(&pass, text, end, keytab_key_line);
  auto* out = reinterpret_cast<char32_t*>(area + offset);
  table->descriptions = out;
  for (const std::u32string& s : build.descriptions) {
    if (reinterpret_cast<uint8_t*>(out + s.size() + 2) > area + kKeyTableArea) break;
    std::memcpy(out, s.data(), s.size() * sizeof(char32_t));
    out += s.size();
    *out++ = 0;
  }
  *out++ = 0;
  const size_t size = static_cast<size_t>(reinterpret_cast<uint8_t*>(out) - area);

  owner.area = nullptr;
  if (!moves) {
    void* shrunk = std::realloc(area, size);
    if (shrunk != area && shrunk) std::abort();  // tables hold pointers into themselves
  }
  InputSlot& slot = tty_input_slots[tty_current_stream & (kInputStreams - 1)];
  slot.table = table;
  slot.prog = table->prog;
  slot.user = table->user;
  return size;
}

// ---- the built-in table -------------------------------------------------------------

namespace {
alignas(8) uint8_t builtin_area[round8(sizeof(KeyTable)) + 4096];
bool builtin_ready = false;

void build_builtin() {
  auto* table = reinterpret_cast<KeyTable*>(builtin_area);
  std::memset(builtin_area, 0, sizeof builtin_area);
  table->modes = 1;
  ModeBuilder mode(round8(sizeof(KeyTable)), sizeof builtin_area);
  // Each byte gives the position whose terminal byte it is; newline and
  // carriage return (alone or before a newline) give ER.
  uint8_t positions[256];
  for (int b = 0; b < 256; ++b) positions[b] = static_cast<uint8_t>(b);
  term_bytes_to_index(positions, 256);
  const uint8_t crlf[2] = {13, 10};
  mode.store(crlf, 2, -4);
  mode.store(crlf, 1, -4);
  mode.store(crlf + 1, 1, -4);
  for (int b = 1; b < 256; ++b) {
    if (b == 10 || b == 13) continue;
    const auto byte = static_cast<uint8_t>(b);
    mode.store(&byte, 1, positions[b]);
  }
  table->mode[0] = reinterpret_cast<KeyMode*>(builtin_area + round8(sizeof(KeyTable)));
  const size_t end = mode.lay_out(builtin_area, 0, false, false, false);
  table->descriptions = reinterpret_cast<char32_t*>(builtin_area + round8(end));
}
}  // namespace

const KeyTable* keytab_builtin() {
  if (!builtin_ready) {
    build_builtin();
    builtin_ready = true;
  }
  return reinterpret_cast<const KeyTable*>(builtin_area);
}

void keytab_use_builtin(int stream) {
  build_builtin();  // direct entries rebuilt from the terminal map each time
  builtin_ready = true;
  InputSlot& slot = tty_input_slots[stream & (kInputStreams - 1)];
  slot.table = reinterpret_cast<KeyTable*>(builtin_area);
  slot.prog = 0;
  slot.user = 0;
}

// ---- queries ------------------------------------------------------------------------

namespace {
const KeyTable* table_of(int stream) {
  return stream >= 0 && stream < kInputStreams ? tty_input_slots[stream].table : nullptr;
}
}  // namespace

const char32_t* keytab_description(int stream, const char32_t* name) {
  const KeyTable* table = table_of(stream);
  if (!table || !table->descriptions) return U"";
  const std::u32string_view wanted(name);
  for (const char32_t* p = table->descriptions; *p;) {
    const std::u32string_view key(p);
    const char32_t* text = p + key.size() + 1;
    if (key == wanted) return text;
    p = text + std::char_traits<char32_t>::length(text) + 1;
  }
  return U"";
}

int32_t keytab_to_lower(int stream, int32_t code) {
  const KeyTable* table = table_of(stream);
  if (!table || code <= 4 || code > 255) return code;
  return key_bit(table->case_bits, static_cast<unsigned>(code)) ? table->exchange[code] : code;
}

int32_t keytab_to_upper(int stream, int32_t code) {
  const KeyTable* table = table_of(stream);
  if (!table || code <= 4 || code > 255) return code;
  const uint8_t partner = table->exchange[code];
  return partner && key_bit(table->case_bits, partner) ? partner : code;
}

int tty_set_mode(int stream, int mode, int kind) {
  InputSlot& slot = tty_input_slots[stream & (kInputStreams - 1)];
  uint8_t& current = kind == -2049 ? slot.user : slot.prog;
  const int previous = current;
  current = static_cast<uint8_t>(mode);
  return previous;
}

bool tty_has_input_table(int stream) { return table_of(stream) != nullptr; }
bool tty_console_has_keyboard() { return tty_has_input_table(0); }
bool tty_is_newline(int32_t code) { return code == 13 || code == 133; }

int tty_key_sequence(int32_t code, uint8_t* out) {
  const KeyTable* table = table_of(0);
  if (!table) return 0;
  const KeyMode* mode = table->mode[tty_input_slots[0].prog < table->modes ? tty_input_slots[0].prog : 0];
  for (int b = 0; b < 256; ++b)
    if (key_bit(mode->single, static_cast<unsigned>(b)) && mode->direct[b] && mode->direct[b] == code) {
      out[0] = static_cast<uint8_t>(b);
      return 1;
    }
  for (size_t i = 0; i + 1 < mode->slot_count; ++i)
    if (mode->codes[i] == code) {
      const uint8_t* slot = mode->slots + i * mode->slot_width;
      const int n = static_cast<int>(std::strlen(reinterpret_cast<const char*>(slot)));
      std::memcpy(out, slot, static_cast<size_t>(n));
      return n;
    }
  return 0;
}

int32_t keytab_decode(const KeyMode* mode, const uint8_t* in, size_t length, size_t* used) {
  *used = 0;
  if (!length) return 0;
  const uint8_t mask = mode->seven_bit ? 0x7F : 0xFF;
  const uint8_t first = in[0] & mask;
  if (key_bit(mode->single, first)) {
    if (mode->direct[first]) *used = 1;
    return mode->direct[first];
  }
  for (size_t i = mode->direct[first]; i + 1 < mode->slot_count; ++i) {
    const uint8_t* slot = mode->slots + i * mode->slot_width;
    if (slot[0] != first) break;
    size_t n = 0;
    while (slot[n] && n < length && slot[n] == (in[n] & mask)) ++n;
    if (!slot[n]) {
      *used = n;
      return mode->codes[i];
    }
  }
  return 0;
}
