// The session key queue: its writers (key events of a session window), its
// readers (the terminal streams' key reads, which may wait), the modifier
// state and the input checks.
//
// The queue holds up to 256 entries {code, modifier word, flags}; entry 0 is
// the head and taking it shifts the rest down. A reader takes an entry only
// once it is ready (flag bit 0): a deferred key is queued not ready together
// with a refresh request (message 0x580 to the process's own window), and
// session_refresh, run when that message is dispatched, marks the first
// entry that is not ready. A full queue, or a refresh request that cannot be
// posted, loses what was being queued and beeps once. A prefix or a chord
// entry and the key it belongs to are queued together or not at all.
//
// Reads never fail. Without waiting they answer -2 when no key is there (-1
// for the peek and availability tests). A read that waits pumps messages
// (pump_one_message) until a key arrives, so the interrupt (1007), the quit
// code and the exception rule of the pump apply while it waits; a code of 0
// at the head is discarded, and a code of -1 at the head holds back
// session_read_key (not session_read_key_ex) until something removes it.
//
// Example: the terminal streams read a key, waiting:
//     int32_t code = session_read_key(nullptr, 1);
//
// Single-threaded: every writer runs on the thread that pumps the messages.
// Tested by tests/session/key_queue_test.cpp and the whole-process tests in
// tests/session/session_process_test.cpp.
#pragma once

#include <cstdint>

// The prefix the terminal-stream decoder reads before a marked key.
constexpr int32_t TTY_PREFIX = -87022;
// The two codes without a key name, which a purge keeps.
constexpr int32_t kKeyCodeKeep1 = -91;
constexpr int32_t kKeyCodeKeep2 = -90;

struct SessionKeyEntry {
  int32_t code;      // negative for special keys
  int32_t modifier;  // 0, or -1 for keys queued without modifiers and for chords
  uint32_t flags;    // bit 0: ready
  friend bool operator==(const SessionKeyEntry&, const SessionKeyEntry&) = default;
};
static_assert(sizeof(SessionKeyEntry) == 12, "three 32-bit words per entry");
constexpr uint32_t kKeyReady = 1;
constexpr uint32_t kKeyQueueCapacity = 256;

struct SessionKeyQueue {
  SessionKeyEntry entries[kKeyQueueCapacity];
  uint32_t count;
};
extern SessionKeyQueue key_queue;

// The handler of message 0x580: marks the first entry that is not ready.
void session_refresh();

// ---- writers (each sets the key-seen flag; a full queue beeps) ----
// {code, 0, ready}; 1, or 0 when the queue is full.
int session_queue_key(int32_t code);
// {code, -1, ready}.
void session_queue_key_nomod(int32_t code);
// Requests a refresh and, when that post succeeds, queues {code, 0, not
// ready}; a failed post beeps.
void session_queue_key_deferred(int32_t code);
// Nothing for 8, 9, 10, 13 and 27 (the flag is not set either); otherwise
// {TTY_PREFIX, 0, ready} and {code, 0, ready}, both or neither.
void session_queue_marked_key(int32_t code);
// A key event of the session window: Shift, Ctrl, Alt and the lock keys
// update the modifiers (and tell the Caps Lock state); any other key is
// queued deferred, after a chord entry {Shift|Ctrl|Alt bits, -1, ready} when
// any of those is down.
void session_key_event(int64_t vk);
// Replaces the modifier word of the last entry; nothing when empty.
void session_set_last_modifier(int32_t modifier);

// ---- readers and maintenance ----
// The key code (taken from the queue); -2 when none and wait is 0.
int32_t session_read_key(void* ignored, int wait);
// As session_read_key, but a -1 at the head is taken like any code; code and
// modifier word go out (-2 and 0 when none and wait is 0). Returns the code.
int32_t session_read_key_ex(void* ignored, int wait, int32_t* code, int32_t* modifier);
// The head's code, left queued (after discarding zeros); -1 when empty.
int32_t session_peek_key();
// 1 when a code heads the queue (after discarding zeros), -1 when empty.
int session_key_available();
void session_drop_key();
// Keeps only the entries whose code is -91 or -90, in order.
void session_purge_keys();
void session_purge_keys_if_enabled();
// 1 when an entry has code -91 or -90.
int session_has_special_key();
// 1 once anything was queued (or refused for want of room).
int session_key_seen();
// Clears it (session_state_reset only: the flag never goes back otherwise).
void session_key_seen_reset();
// Calls fn until it answers other than -1, with the idle step of a key wait
// between calls; that answer.
int session_wait_until(int (*fn)());

// ---- modifiers ----
// Reads all six bits from the keyboard state, then tells the Caps Lock state.
void session_read_modifiers();
// Re-reads the bits on the release of Shift, Ctrl, Alt or a lock key.
void session_key_up(int64_t vk);

// ---- input ----
// 0 when the queue status shows nothing, else whether a message is waiting.
int session_input_pending();
// Pumps while input is waiting (reason 9 to the wait hooks); 0.
int session_drain_input(int flag);
