// The key log: when the embedding program enables it, every key read from a
// terminal stream is written to "apllog" in the current directory. The file
// holds every key typed, passwords included, so it is created owner-only
// (0600), and a name that already exists is used only when it is the
// caller's own regular file with no other name (never a link, a FIFO or
// another user's file, which the current directory may hold when it is
// shared; the open never waits). A refused or failed open turns logging off
// silently. The log stays open until the process ends.
//
// Process-wide, single-threaded. Tested by tests/terminal/key_log_test.cpp.
#pragma once

#include <cstdint>

extern int tty_key_log_fd;       // -1 while not open
extern bool tty_key_log_enabled;  // off until the embedding program sets it

// Opens the log when logging is enabled and it is not open yet.
void tty_key_log_open();
// Sorts the key names (once per process) and opens the key log.
void tty_keys_init();
// Writes a key code's low 16 bits (least significant byte first) to the open
// log and commits it to disk; nothing while the log is not open.
void tty_key_log_write(int32_t code);
