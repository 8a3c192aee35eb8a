// The session key queue, the key reads and the modifier state (see
// platform/session_keys.h). Tested by tests/session/key_queue_test.cpp.
#include "platform/session_keys.h"

#include <cstring>

#include "platform/hooks.h"
#include "platform/pump.h"
#include "platform/session_state.h"
#include "platform/session_term.h"
#include "winapi/input.h"

SessionKeyQueue key_queue{};

namespace {

int32_t key_seen = 0;

bool has_room(uint32_t n) { return key_queue.count + n <= kKeyQueueCapacity; }

void push(int32_t code, int32_t modifier, uint32_t flags) {
  key_queue.entries[key_queue.count++] = SessionKeyEntry{code, modifier, flags};
}

void remove_head() {
  if (key_queue.count == 0) return;
  --key_queue.count;
  std::memmove(&key_queue.entries[0], &key_queue.entries[1], key_queue.count * sizeof(SessionKeyEntry));
}

// Step 1 of a read: pumps until the head is ready, discards zeros, and says
// whether the head now holds a code to take. A window procedure run by the
// pump may change the queue, so every pass looks again from the head.
bool head_to_take(bool minus_one_holds) {
  while (key_queue.count > 0) {
    const SessionKeyEntry& head = key_queue.entries[0];
    if ((head.flags & kKeyReady) == 0) {
      pump_one_message();
      continue;
    }
    if (head.code == 0) {
      remove_head();
      continue;
    }
    return !(minus_one_holds && head.code == -1);
  }
  return false;
}

// The idle step of a key wait: with this program's hooks always one blocking
// pump step.
void idle_step() {
  if (blocking_wait_hook() == 1 || idle_pump_hook() != 0 || session_input_pending()) pump_one_message();
}

int32_t read_key(bool minus_one_holds, int wait, int32_t* modifier) {
  bool waited = false;
  if (!head_to_take(minus_one_holds)) {
    if (!wait) {
      *modifier = 0;
      return -2;
    }
    key_wait_hook(1);
    waited = true;
    session_place_caret();  // places it only for a session window with the focus (or the flag)
    while (!head_to_take(minus_one_holds)) idle_step();
  }
  if (waited) key_wait_hook(0);
  const SessionKeyEntry head = key_queue.entries[0];
  remove_head();
  *modifier = head.modifier;
  return head.code;
}

// Algorithm of the modifier update: bits 0-5 from the keyboard state.
void update_modifiers() {
  BYTE state[256] = {};
  GetKeyboardState(state);
  uint32_t m = session_modifiers & ~uint32_t(0x3F);
  if (state[VK_SHIFT] & 0x80) m |= kModShift;
  if (state[VK_CONTROL] & 0x80) m |= kModCtrl;
  if (GetAsyncKeyState(VK_MENU) & 0x8000) m |= kModAlt;
  if (state[VK_CAPITAL] & 0x01) m |= kModCapsLock;
  if (state[VK_NUMLOCK] & 0x01) m |= kModNumLock;
  if (state[VK_SCROLL] & 0x01) m |= kModScrollLock;
  session_modifiers = m;
}

bool is_lock_key(int64_t vk) { return vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL; }
bool is_modifier_key(int64_t vk) { return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU; }

}  // namespace

void session_refresh() {
  for (uint32_t i = 0; i < key_queue.count; ++i) {
    if ((key_queue.entries[i].flags & kKeyReady) == 0) {
      key_queue.entries[i].flags |= kKeyReady;
      return;
    }
  }
}

int session_queue_key(int32_t code) {
  key_seen = 1;
  if (!has_room(1)) {
    MessageBeep(0);
    return 0;
  }
  push(code, 0, kKeyReady);
  return 1;
}

void session_queue_key_nomod(int32_t code) {
  key_seen = 1;
  if (!has_room(1)) {
    MessageBeep(0);
    return;
  }
  push(code, -1, kKeyReady);
}

void session_queue_key_deferred(int32_t code) {
  key_seen = 1;
  // Room first: a refresh posted for a key that is then refused would later
  // mark another deferred key ready before its own refresh.
  if (!has_room(1) || !session_request_refresh()) {
    MessageBeep(0);
    return;
  }
  push(code, 0, 0);
}

void session_queue_marked_key(int32_t code) {
  if (code == 8 || code == 9 || code == 10 || code == 13 || code == 27) return;
  key_seen = 1;
  // The prefix alone would join the next, unrelated key: both or neither.
  if (!has_room(2)) {
    MessageBeep(0);
    return;
  }
  push(TTY_PREFIX, 0, kKeyReady);
  push(code, 0, kKeyReady);
}

void session_key_event(int64_t vk) {
  key_event_hook();
  if (is_lock_key(vk)) lock_key_hook(nullptr);
  if (is_lock_key(vk) || is_modifier_key(vk)) {
    update_modifiers();
    session_tell_caps_lock((session_modifiers & kModCapsLock) ? 1 : 0);
    return;
  }
  const int32_t chord = int32_t(session_modifiers & (kModShift | kModCtrl | kModAlt));
  key_seen = 1;
  // A lone chord entry would join the next, unrelated key: both or neither.
  if (!has_room(chord ? 2 : 1) || !session_request_refresh()) {
    MessageBeep(0);
    return;
  }
  if (chord) push(chord, -1, kKeyReady);
  push(int32_t(vk), 0, 0);
}

void session_set_last_modifier(int32_t modifier) {
  if (key_queue.count > 0) key_queue.entries[key_queue.count - 1].modifier = modifier;
}

int32_t session_read_key(void*, int wait) {
  int32_t modifier = 0;
  return read_key(true, wait, &modifier);
}

int32_t session_read_key_ex(void*, int wait, int32_t* code, int32_t* modifier) {
  int32_t m = 0;
  const int32_t c = read_key(false, wait, &m);
  if (code) *code = c;
  if (modifier) *modifier = m;
  return c;
}

int32_t session_peek_key() { return head_to_take(false) ? key_queue.entries[0].code : -1; }

int session_key_available() { return head_to_take(false) ? 1 : -1; }

void session_drop_key() { remove_head(); }

void session_purge_keys() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < key_queue.count; ++i) {
    const SessionKeyEntry& e = key_queue.entries[i];
    if (e.code == kKeyCodeKeep1 || e.code == kKeyCodeKeep2) key_queue.entries[kept++] = e;
  }
  key_queue.count = kept;
}

void session_purge_keys_if_enabled() {
  if (session_purge_flag) session_purge_keys();
}

int session_has_special_key() {
  for (uint32_t i = 0; i < key_queue.count; ++i)
    if (key_queue.entries[i].code == kKeyCodeKeep1 || key_queue.entries[i].code == kKeyCodeKeep2) return 1;
  return 0;
}

int session_key_seen() { return key_seen; }

void session_key_seen_reset() { key_seen = 0; }

int session_wait_until(int (*fn)()) {
  for (;;) {
    const int r = fn();
    if (r != -1) return r;
    idle_step();
  }
}

void session_read_modifiers() {
  update_modifiers();
  session_tell_caps_lock((session_modifiers & kModCapsLock) ? 1 : 0);
}

void session_key_up(int64_t vk) {
  if (is_modifier_key(vk) || is_lock_key(vk)) update_modifiers();
}

int session_input_pending() {
  if ((GetQueueStatus(QS_ALLINPUT) >> 16) == 0) return 0;
  MSG m;
  return PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
}

int session_drain_input(int flag) {
  if (!session_input_pending()) return 0;
  if (flag) key_wait_hook(1);
  const int busy = busy_state_get_hook();
  const bool restore = busy != 4;
  if (restore) busy_state_set_hook(4);
  wait_enter_hook(1, 9);
  MSG m;
  while ((GetQueueStatus(QS_ALLINPUT) >> 16) != 0 && PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) pump_one_message();
  wait_leave_hook(1, 9);
  if (restore) busy_state_set_hook(busy);
  if (flag) key_wait_hook(0);
  return 0;
}
