// Output encoding: writes to a stream through its output translate table
// (tty_output_tables.h). Selecting a stream picks its record and writer; a
// character becomes the bytes of the current output mode (switching the
// terminal to the first mode that has the character when the current one
// lacks it), else UTF-8 when the table asks for it, else character 0.
// Special sequences (RESET, colours, CC) come from the same table.
//
// Only the one-byte capture writer (and a test's recording writer installed
// as `tty_translating_test_writer`) gets the table translation from
// tty_put_char; any other writer receives the character's 32-bit value.
//
// Process-wide state, single-threaded: the current record, mode, writer,
// capture positions and the console tables. Tested by
// tests/terminal/tty_encode_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "terminal/tty_output_tables.h"

// (bytes, length, two values some writers ignore) -> the count written.
using TtyWriter = int (*)(const uint8_t* bytes, int length, int a, int b);
using TtyFailure = void (*)();

extern TtyWriter tty_output_writer;
extern TtyWriter tty_translating_test_writer;  // null unless a test records
extern OutStream* tty_output_record;           // the current record
extern uint8_t tty_output_mode;
extern uint8_t tty_output_written;
extern int tty_output_fd;          // 1 until a stream is selected
extern FILE* tty_output_stream;    // the buffered stream's
extern TtyFailure tty_output_failure;
extern int tty_select_guard;
extern uint8_t* tty_capture_position;  // the capture writers' and tty_store_low_bytes's

// The writers.
int tty_write_descriptor(const uint8_t* bytes, int length, int a, int b);
int tty_write_buffered(const uint8_t* bytes, int length, int a, int b);
int tty_write_session(const uint8_t* bytes, int length, int a, int b);
int tty_capture_one(const uint8_t* bytes, int length, int a, int b);
int tty_capture_three(const uint8_t* bytes, int length, int a, int b);
int tty_record_length(const uint8_t* bytes, int length, int a, int b);
int tty_record_position(const uint8_t* bytes, int length, int a, int b);
int tty_test_single_byte(const uint8_t* bytes, int length, int a, int b);
extern int tty_recorded_length;
extern const uint8_t* tty_recorded_position;
extern uint8_t tty_single_byte;       // the first byte the single-byte test saw
extern bool tty_single_byte_one_mode;  // exactly one byte, current table of one mode

// Selects descriptor 0..31, or (a value above 32) a buffered stream, for
// output: 0 when it has an output record, else the failure routine runs and
// the result is -1. A selection made while one runs changes nothing (0).
int tty_select_output(intptr_t stream, TtyFailure failure);
// Makes the stream's record current; mode and written flag reset.
void tty_select_output_record(int stream);

void tty_put_char(int32_t code);
void tty_put_special(int32_t code);
// Appends an index's sequence in the current mode at `position`, advancing
// it; the length.
size_t tty_put_index(const OutTable* table, int index, uint8_t*& position);
void tty_put_cc();

using TtyOutputRoutine = void (*)(int32_t argument, int a, int b);
// The length the routine writes, with the length recorder as writer.
int tty_measure_output(TtyOutputRoutine routine, int32_t argument, int a, int b);
// The address of the bytes the routine writes, with the position recorder.
const uint8_t* tty_capture_output(TtyOutputRoutine routine, int32_t argument, int a, int b);
// Copies the low byte of each unit to tty_capture_position, advancing it.
size_t tty_store_low_bytes(const uint16_t* text, size_t count);
bool tty_streams_share_output();

// The console tables: colours (3 bytes each, 255 unset), the byte of each
// character code and its inverse.
struct TtyConsoleTables {
  uint8_t text[256][3];
  uint8_t background[256][3];
  uint8_t char_bytes[256];
  uint8_t byte_chars[256];
  bool built;
};
extern TtyConsoleTables tty_console;
void tty_build_console_tables();
