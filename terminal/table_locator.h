// Finding a stream's table file: from a name (or the stream's configured
// name), a default extension and a search path of directories. Keyboard and
// translate tables share one locator and its state; the keyboard locator is
// the parser's `table_locator` while keyboard tables load.
//
// With no name, the stream's name is the value of <prefix><stream number>
// ("APLK5"); else, for a terminal, the value of <prefix>, else of "TERM",
// else "default"; for a stream that is no terminal "file" (keyboard and
// translate prefixes), "default" (format) or "us.scn" (scan). The extension
// is added when the name has none after its last "/" or "\". A name holding
// "/", "\" or ":" is a path and is the result. Otherwise each directory of
// the ";"-separated list (ended by an empty element) is tried as
// <directory>/<name> from the locator's start index; without a list the
// result is <KELVRO>/<subdirectory>/<name>.
//
// The next file of a name: with the first-existing flag clear, a candidate
// whose identity equals the file found last is passed over and the start
// index moves past its directory, so a file that includes a file of its own
// name gets the next one along the list. With the flag set, the search runs
// from the first directory, takes the first regular file and leaves the
// state alone (the error report names the stream's own table so).
//
// Names and candidates of 260 units or more count as not found. Configuration
// values come from config_lookup. Process-wide, single-threaded.
//
// Tested by tests/terminal/table_locator_test.cpp and, with configurations
// and descriptors of a whole process, tests/terminal/stream_table_test.cpp.
#pragma once

#include <cstddef>

#include "platform/file_identity.h"

struct TableLocatorState {
  size_t start = 0;      // the directory the next search starts at
  file_id last = {};     // the file found last (kind 0: none)
};
extern TableLocatorState table_locator_state;

// The path for `name` (null: the current stream's own table) in `result`
// (kTableNameUnits units), which it returns; empty when nothing can be
// formed. A null `result` resets the state (first directory, no file found
// last) and returns an empty string.
char16_t* keytab_find_file(const char16_t* name, const char16_t* directories_name, const char16_t* subdirectory,
                           const char16_t* stream_prefix, const char16_t* extension, char16_t* result,
                           int first_existing);

// The keyboard locator: "APLKEYS", "aplkeys", "APLK", ".QKY".
char16_t* keytab_locate_input(const char16_t* name, char16_t* result, int first_existing);
