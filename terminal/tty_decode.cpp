// Decoding pending input through a keyboard mode. See tty_decode.h.
#include "terminal/tty_decode.h"

#include <cstring>

#include "terminal/apl_char_map.h"
#include "terminal/key_log.h"
#include "platform/session_keys.h"

TtyPending tty_pending;
int tty_current_mode = 0;
bool tty_mode_reload = true;

void tty_pending_clear() {
  tty_pending.count = 0;
  tty_pending.cursor = 0;
}

void tty_pending_push(int32_t value) {
  if (tty_pending.count == sizeof tty_pending.values / sizeof tty_pending.values[0]) return;
  tty_pending.values[tty_pending.count++] = value;
}

size_t tty_pending_left() { return tty_pending.count - tty_pending.cursor; }

int32_t tty_read_nothing(int, int) { return 0; }
void tty_do_nothing() {}

namespace {

int32_t take() { return tty_pending.values[tty_pending.cursor++]; }
int32_t at(size_t i) { return tty_pending.values[tty_pending.cursor + i]; }

// A read-ahead without waiting. Any negative result ends the input of this
// decode: -3 is an interrupt, the others say nothing more is there.
struct ReadAhead {
  int stream;
  bool ended = false;
  bool interrupted = false;

  // Makes at least n values pending; false when the input ends first.
  bool need(size_t n) {
    while (tty_pending_left() < n) {
      if (ended || tty_pending.count == sizeof tty_pending.values / sizeof tty_pending.values[0]) return false;
      const int32_t v = tty_input_reader(stream, 0);
      if (v < 0) {
        ended = true;
        interrupted = v == kReaderInterrupt;
        return false;
      }
      tty_pending_push(v);
    }
    return true;
  }

  // Reads and drops whatever the reader has ready.
  void drain() {
    while (!ended) {
      if (tty_input_reader(stream, 0) < 0) ended = true;
    }
  }
};

// Matches the pending input against the slots that start with `first`
// (longest first). Returns the index of the matching slot and its length,
// or -1; -2 on an interrupt.
long match_slots(const KeyMode* mode, uint8_t first, uint8_t mask, ReadAhead& input, size_t* length) {
  for (size_t i = mode->direct[first]; i + 1 < mode->slot_count; ++i) {
    const uint8_t* slot = mode->slots + i * mode->slot_width;
    if (slot[0] != first) break;
    size_t n = 1;
    for (; slot[n]; ++n) {
      if (!input.need(n + 1)) {
        if (input.interrupted) return -2;
        break;
      }
      if ((static_cast<uint32_t>(at(n)) & mask) != slot[n]) break;
    }
    if (!slot[n]) {
      *length = n;
      return static_cast<long>(i);
    }
  }
  return -1;
}

// UTF-8 from the pending input (the first value is a lead byte).
int32_t decode_utf8(ReadAhead& input) {
  const uint32_t lead = static_cast<uint32_t>(take()) & 0xFF;
  if (lead < 0x80) return static_cast<int32_t>(lead);
  int length;
  uint32_t value;
  uint32_t lowest;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return TTY_NO_MATCH;  // a continuation byte or 0xF8-0xFF cannot lead
  }
  for (int k = 1; k < length; ++k) {
    if (!input.need(1)) {
      tty_pending_clear();
      return input.interrupted ? -1 : TTY_NO_MATCH;
    }
    const uint32_t next = static_cast<uint32_t>(at(0));
    if ((next & 0xC0) != 0x80 || next > 0xFF) return TTY_NO_MATCH;  // stays pending
    ++tty_pending.cursor;
    value = value << 6 | (next & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return TTY_NO_MATCH;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t tty_decode_sequence(int stream, const KeyMode* mode) {
  if (tty_pending_left() == 0) {
    tty_pending_clear();
    const int32_t v = tty_input_reader(stream, 1);
    return v == kReaderNothing ? 0 : v;
  }
  ReadAhead input{stream};
  const uint8_t mask = mode->seven_bit ? 0x7F : 0xFF;
  const int32_t x = take();
  const auto b = static_cast<uint8_t>(static_cast<uint32_t>(x) & mask);
  if (key_bit(mode->single, b)) {
    if (mode->direct[b]) {
      if (tty_pending_left() == 0) tty_pending_clear();
      return mode->direct[b];
    }
    --tty_pending.cursor;  // x back in front
  } else {
    const uint8_t* first_slot = mode->slots + size_t{mode->direct[b]} * mode->slot_width;
    if (first_slot[1] == 0) {
      if (tty_pending_left() == 0) tty_pending_clear();
      return mode->codes[mode->direct[b]];
    }
    --tty_pending.cursor;  // x back in front
    size_t length = 0;
    const long slot = match_slots(mode, b, mask, input, &length);
    if (slot == -2) return -1;  // interrupted: the input read so far stays pending
    if (slot >= 0) {
      const int32_t code = mode->codes[slot];
      tty_pending.cursor += length;
      if (tty_pending_left() == 0) {
        tty_pending_clear();
        return code;
      }
      if (code >= 0 || !mode->terminal) return code;
      input.drain();  // a named key with input after it on a terminal: no match
      tty_pending_clear();
      return TTY_NO_MATCH;
    }
  }
  if (mode->utf == 8) {
    const int32_t code = decode_utf8(input);
    if (tty_pending_left() == 0) tty_pending_clear();
    return code;
  }
  input.drain();
  tty_pending_clear();
  return TTY_NO_MATCH;
}

// ---- mode switches -----------------------------------------------------------

int tty_switch_own_mode(uint8_t* modes, const KeyTable* table, int user, int, int target) {
  if (!table->mode[target]->mode_line) modes[user ? 1 : 0] = static_cast<uint8_t>(target);
  return target;
}

int tty_switch_other_mode(uint8_t* modes, const KeyTable* table, int user, int current, int target) {
  if (!table->mode[target]->mode_line) modes[user ? 0 : 1] = static_cast<uint8_t>(target);
  return current;
}

// ---- reading keys --------------------------------------------------------------

namespace {

KeyTable* table_of(int stream) {
  return stream >= 0 && stream < kInputStreams ? tty_input_slots[stream].table : nullptr;
}

uint8_t& mode_byte(int stream, int kind) {
  InputSlot& slot = tty_input_slots[stream];
  return kind == kKindUser ? slot.user : slot.prog;
}

// A mode of the table, mode 0 for a number the table does not have.
const KeyMode* mode_record(const KeyTable* table, int mode) {
  return table->mode[mode >= 0 && mode < table->modes ? mode : 0];
}

int32_t prefixed(int32_t code) { return code == 32 ? -26 : key_char_map_or_self(code); }

// One chord of session entries: the code, or the modifier word of the last
// entry; kRestart where the read must start again.
constexpr int32_t kRestart = TTY_NO_MATCH;
int32_t session_chord() {
  int32_t code = 0, modifier = 0;
  session_read_key_ex(nullptr, 1, &code, &modifier);
  if (code == TTY_PREFIX) {
    session_read_key_ex(nullptr, 1, &code, &modifier);
    return prefixed(code);
  }
  if (code < 0) return code;
  while (modifier == -1) {
    session_read_key_ex(nullptr, 1, &code, &modifier);
    if (code < 0) return code < -512 ? kRestart : code;
  }
  return modifier == 0 ? kRestart : modifier;
}

}  // namespace

int32_t tty_read_session_key() { return session_chord(); }

int32_t tty_read_key(int stream, int kind) {
  const KeyTable* table = table_of(stream);
  if (!table) {
    for (;;) {
      const int32_t code = session_chord();
      if (code != kRestart) return code;
    }
  }
  for (;;) {
    const int32_t code = tty_decode_sequence(stream, mode_record(table, mode_byte(stream, kind)));
    switch (code) {
      case TTY_NO_MATCH: continue;
      case 9: return -85;    // HT
      case 13:
      case 133: return -4;   // ER
      case 32: return -26;   // DP
      case 0: return 0;
      default: return key_char_map_or_self(code);
    }
  }
}

int32_t tty_read_key_own(int stream, int kind) { return tty_read_key(stream, kind); }
int32_t tty_read_key_other(int stream, int kind) { return tty_read_key(stream, kind); }

int32_t tty_read_key_mode(int stream, int kind, TtySwitchRoutine switcher, int session, int adopt) {
  KeyTable* table = table_of(stream);
  if (session || !table) {
    const int32_t code = tty_read_session_key();
    return code == TTY_NO_MATCH ? 0 : code;
  }
  if (tty_mode_reload) {
    tty_mode_reload = false;
    tty_current_mode = mode_byte(stream, kind);
  }
  for (;;) {
    const int32_t code = tty_decode_sequence(stream, mode_record(table, tty_current_mode));
    if (code == TTY_NO_MATCH) {
      tty_current_mode = mode_byte(stream, kind);
      return 0;
    }
    if (code == TTY_TIMEOUT) return TTY_TIMEOUT;
    if (code == TTY_PREFIX) {
      const int32_t next = tty_input_reader(stream, 0);
      return next == 9 ? -5 : key_char_map_or_self(next);  // TB
    }
    tty_key_log_write(code);
    int target = -1;
    if (code <= -512 && code > -768) target = -512 - code;
    if (code == -53) target = (tty_current_mode + 1) % table->modes;  // MC
    if (target >= 0) {
      if (target < table->modes) {  // a switch to a mode the table lacks is ignored
        const int mode = switcher(&tty_input_slots[stream].prog, table, kind == kKindUser, tty_current_mode, target);
        if (adopt) tty_current_mode = mode;
      }
      continue;
    }
    tty_mode_reload = code != 0;
    if (table->caps_lock && code >= 5 && code <= 255 && table->exchange[code]) return table->exchange[code];
    return code;
  }
}

void tty_set_caps_lock(int on) {
  if (KeyTable* table = tty_input_slots[0].table) table->caps_lock = on ? 1 : 0;
}
