// The terminal-stream tables of a process: finding and opening the output
// translate tables of streams 1, 2 and 5 to 31 and the format table, their
// sharing (one record for streams that are one device, one table for
// streams whose files are one file), and their end: at exit every active
// stream is sent its RESET sequence and each table is released once.
//
// Keyboard tables are loaded on request (stream_table.h), not here.
//
// Process-wide state, single-threaded. Tested by
// tests/terminal/tty_tables_test.cpp (whole processes as children).
#pragma once

#include "platform/file_identity.h"

// The translate locator: "APLTRANS", "apltrans", "APLT", ".QTL".
char16_t* keytab_locate_output(const char16_t* name, char16_t* result, int first_existing);
// For the current stream: 1 when its translate file is open and the caller
// must build it with keytab_load_output; 0 when it has no usable descriptor,
// shares an earlier stream's record or table, or got a built-in table.
int keytab_open_output(const char16_t* name);

// The format locator: the name (null: "APLF<stream>", "APLF", "default")
// with ".QFM" along "APLFMT" (else KELVRO/aplfmt), from its own start index.
// A null result resets it.
char16_t* fmttab_locate(const char16_t* name, char16_t* result, int first_existing);
extern file_id fmt_identity;

// Loads the format table and the output tables, builds the console tables
// and registers the exit routines (each once).
void tty_tables_init();
// Releases the output tables the records hold and loads them again.
void tty_output_tables_reload();
// Exit routine: RESET to each active stream, each table released once.
// A second run finds nothing left to do.
void tty_close_all();
