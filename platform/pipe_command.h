// Child processes whose standard output is read through a pipe.
//
// `pipe_open_command` starts a command line (split by the design platform's
// rules, never through a shell; a first word without "/" is searched along
// PATH) with its standard output on a new pipe and its standard input and
// error on /dev/null, and returns the pipe's read descriptor. At most 10
// commands run at once: each holds a slot {read descriptor, process handle}
// from its start to `pipe_close_command`. Slots are searched from the last
// to the first. Consoles, titles and show states are accepted and ignored
// (Linux has no consoles).
//
// Failures: -1 with errno (no free slot: EMFILE; no pipe: 23; a program that
// cannot be started: ENOENT when it is missing, else as the start reported);
// a mode other than text (0x4000) raises APL error 16, checked after the slot.
// Nothing here waits forever on a process that is gone: waits end when the
// process ends. Single-threaded: the slot table is an unlocked static.
//
// Tested by tests/platform/pipe_command_test.cpp.
#pragma once

#include "winapi/base.h"

// A pipe as two C-runtime descriptors {read, write} in text mode (close-on-
// exec). 0, or -1 with errno 23 (nothing left open).
int pipe_make(int fds[2]);
// See above.
int pipe_open_command(const char16_t* command_line, int mode, int show);
// The next byte of the command's output (0-255), or -1 once the output has
// ended (the process has ended and nothing is left, or the pipe is closed).
// Between checks it waits up to 100 ms at a time for the process to end.
int pipe_read_byte(int d);
// The process handle of d's slot, null when d is in none.
HANDLE pipe_process_of(int d);
// Frees d's slot, waits for the process to end and returns its exit code
// (-1 when d is in no slot). The read descriptor stays open: the caller
// closes it with fd_close.
int pipe_close_command(int d);
