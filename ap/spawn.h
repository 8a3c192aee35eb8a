// Starting peer processes from the parent side: `chan_spawn_ap` starts a child
// auxiliary processor on this process's channel and returns its window;
// `spawn_process_show` starts any program with a show-state keyword; the
// environment-block editing they use; `config_int_range`.
//
// An environment block is a run of UTF-16 entries name=value, each ended by a
// zero unit, the block ended by one more zero unit.
//
// Tested by tests/channel/spawn_unit_test.cpp and, for chan_spawn_ap, the
// whole-process tests in tests/channel/channel_process_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/window.h"

constexpr uint32_t CHAN_START_WAIT_MS = 10000;
// Sets the start-up wait of chan_spawn_ap (CHAN_START_WAIT_MS until set), so
// that tests of a child that never connects need not wait 10 s.
void chan_set_start_wait_ms(uint32_t ms);
constexpr uint64_t CHAN_COMMAND_UNITS = 1024;

// Starts the child named by the command line (32-bit characters; pairs are
// made for characters above 0xFFFF) and waits until it has connected. Raises
// 10 for a command line that does not fit 1024 UTF-16 units with its
// terminator, 11 when the variable cannot be set, the start fails or the
// child went idle without connecting, 1006 when it did not connect within
// the start-up wait (unless DEBUGAP has a value). A child that failed to connect is
// ended before the raise. Why 11 or 1006 was raised is left in GetLastError:
// CreateProcessW's error when the start failed (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_FORMAT, ...),
// ERROR_PROCESS_ABORTED when the child ended before it connected,
// ERROR_NOT_GUI_PROCESS when it waited for messages without connecting,
// ERROR_TIMEOUT for 1006, ERROR_NOT_ENOUGH_MEMORY when the variable could
// not be set.
HWND chan_spawn_ap(const char32_t* command);

// The process handle of a child started by chan_spawn_ap (null when unknown);
// kept so that the parent can end or reap it. chan_forget_child closes it.
HANDLE chan_child_process(HWND child);
void chan_forget_child(HWND child);
// Whether a child started by chan_spawn_ap has ended: 1 ended, 0 running,
// -1 not such a child (or forgotten). Asks the child's process, which the
// parent holds, never the window's socket name: once the child is gone any
// process may bind that name and answer there.
int chan_child_ended(HWND child);
// Whether chan_child_ended has already found that child ended: true or
// false from what the parent knows, with no system call (for every
// hand-over: a call to a child whose end is known fails at once).
bool chan_child_end_known(HWND child);

// The show value of a keyword ("HIDDEN" 0, "MAXIMIZED"/"MAXIMISED" 3,
// "MINIMIZED"/"MINIMISED" 7, "UNFOCUSED" 4, "NORMAL" or empty 1), matched
// exactly; -1 when unknown.
int spawn_show_value(const char16_t* keyword);
// Starts a program: its process id, or -1 for an unknown keyword (nothing
// started). *error := 0, or 11 when the start failed (the result is then 0).
int64_t spawn_process_show(const char16_t* command, const char16_t* keyword, int* error);

// Copies one entry of `in` to *out, replaced by name=value when its name is
// exactly `name`; advances *out past what was written and returns `in`
// advanced past the entry's zero unit.
const char16_t* env_entry_replace(char16_t** out, const char16_t* in, const char16_t* name, const char16_t* value);
// Copies a whole block with the entry of `name` replaced (not added when
// absent). `out` must hold the block plus the growth of the value.
void env_block_replace(char16_t* out, const char16_t* in, const char16_t* name, const char16_t* value);
// Units of a block, its final zero unit included.
uint64_t env_block_length(const char16_t* block);

// config_int_range, the configuration reader of integers within bounds, is
// in platform/config.h.
