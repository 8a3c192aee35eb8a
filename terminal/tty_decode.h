// Stream input decoding: a stream's input becomes key codes through its
// keyboard table (key_table.h) in the stream's current keyboard mode, with
// UTF-8 in modes that ask for it, mode-switch keys, the Caps Lock exchange,
// the private-use map and the key log.
//
// Input comes from `tty_input_reader`, one value per call: a byte of a file
// or pipe, a session key code, or a negative reader result (-3 interrupt,
// -2 or TTY_TIMEOUT no input now, -1 nothing read). The decoder decodes only
// what is pending: values read ahead while a sequence was being matched. A
// value read while nothing is pending is returned as it is.
//
// Process-wide state (the pending list, the current mode, the reload flag,
// the reader), single-threaded: one stream is read at a time.
//
// Tested by tests/terminal/tty_decode_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/session_keys.h"  // TTY_PREFIX: the next value is a character taken as a key
#include "terminal/key_table.h"

inline constexpr int32_t TTY_TIMEOUT = -87023;   // no input within the reader's wait
inline constexpr int32_t TTY_NO_MATCH = -87024;  // input matched nothing and was dropped
inline constexpr int32_t kReaderInterrupt = -3;
inline constexpr int32_t kReaderNoInput = -2;
inline constexpr int32_t kReaderNothing = -1;
inline constexpr int32_t kKindUser = -2049;  // tty_read_key's kind for the USER mode

// (stream, wait) -> a value or a negative reader result.
using TtyInputReader = int32_t (*)(int stream, int wait);
extern TtyInputReader tty_input_reader;

// Values read ahead: values[cursor..count) are pending. A read-ahead never
// passes the longest slot (30 bytes) plus one, nor a UTF-8 character.
struct TtyPending {
  int32_t values[64];
  size_t count;
  size_t cursor;
};
extern TtyPending tty_pending;
void tty_pending_clear();
// Appends values to the pending list (for whatever fills it with raw input).
void tty_pending_push(int32_t value);
size_t tty_pending_left();

extern int tty_current_mode;  // the keyboard mode of the last decode
extern bool tty_mode_reload;  // take the mode from the stream's slot next time

// The default reader: a session key for a terminal stream (waiting when
// asked), else one byte of the descriptor; -1 when nothing is read.
int32_t tty_read_stream_byte(int stream, int wait);
// The empty reader (0: no input) and the empty routine.
int32_t tty_read_nothing(int stream, int wait);
void tty_do_nothing();

// Decodes pending input with one mode: a key code, TTY_NO_MATCH, -1 on an
// interrupt, or the undecoded value of a waiting read when nothing is
// pending.
int32_t tty_decode_sequence(int stream, const KeyMode* mode);

// Mode switch routines: (the stream's PROG and USER mode bytes, the table,
// 1 for the USER kind, the current mode, the target) -> the mode to continue
// in when the caller adopts it.
using TtySwitchRoutine = int (*)(uint8_t* modes, const KeyTable* table, int user, int current, int target);
int tty_switch_own_mode(uint8_t* modes, const KeyTable* table, int user, int current, int target);
int tty_switch_other_mode(uint8_t* modes, const KeyTable* table, int user, int current, int target);

// A key code: kind kKindUser reads in the stream's USER mode, any other kind
// in its PROG mode; without a table, from the session's key queue.
int32_t tty_read_key(int stream, int kind);
int32_t tty_read_key_own(int stream, int kind);
int32_t tty_read_key_other(int stream, int kind);
// A key code read with mode switches, Caps Lock and the key log.
int32_t tty_read_key_mode(int stream, int kind, TtySwitchRoutine switcher, int session, int adopt);
// A key code from the session's key queue only.
int32_t tty_read_session_key();

// Stores the Caps Lock state in stream 0's keyboard table (nothing without
// one); the session layer calls it when its keyboard state changes.
void tty_set_caps_lock(int on);
