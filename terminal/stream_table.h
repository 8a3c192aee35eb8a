// Opening a stream's keyboard table: a stream is known by its descriptor
// number (stream n reads descriptor n). Its table file is found by the
// keyboard locator, opened, and either shared with an earlier stream whose
// table came from the same file or left open for keytab_load_input to build.
// A stream whose file cannot be opened gets no table when it is a terminal
// (its keys come from the session) and the built-in table otherwise.
//
// A path that cannot be opened or examined is warned about once ("Stream n:
// Can't access <path><trailing text>" as an error box); the same path again
// warns no more until another path has warned.
//
// Keyboard tables are never released here: a shared table is one table in
// several slots, and the release routine it carries is its owner's.
// Process-wide, single-threaded.
//
// Tested by tests/terminal/stream_table_test.cpp (through a driver run as a
// child, with its own environment and descriptors).
#pragma once

#include <cstddef>

// Opens the table file `path` for reading and records its descriptor, size
// and identity in table_parse; -1 (nothing recorded) when it cannot be
// opened or its status cannot be read. The open never waits: a FIFO, a
// device or a directory opens at once and is recorded with size 0, and
// keytab_read_file refuses to read anything but a regular file ("can't
// read"), so a path that names a FIFO, or is swapped for one, cannot hold a
// load.
int table_open_file(const char16_t* path);

// table_open_file, and on failure the "Can't access" warning with
// `trailing` after the path.
int tty_open_stream_table(const char16_t* path, const char16_t* trailing);

// The "Can't access" warning, once per path (an empty path never warns).
void table_warn_unreadable(const char16_t* path, const char16_t* trailing);

// For the current stream: 1 when its table file is open and the caller must
// build it with keytab_load_input; 0 when it has no usable descriptor, when
// it shares an earlier stream's table (its descriptor to the file is closed
// again) or when it got the fallback.
int keytab_open_input(const char16_t* name);

// keytab_load_input for the current stream, whose terminal test it asks.
size_t keytab_load_input();
