// The three line grammars of table files: keyboard, translate and format
// lines. Each parses one line (start, end) that the walk hands it and passes
// the definitions it finds to a sink: the table being built, or in tests a
// recorder. Errors go through table_report (table_parse.h).
//
// Tested by tests/terminal/table_parse_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/table_parse.h"

// ---- keyboard lines -----------------------------------------------------------
// Receives the definitions of a keyboard file for one pass.
class KeyLineSink {
 public:
  virtual ~KeyLineSink() = default;
  // The m-th sequence of a key line (1..30 bytes, none zero).
  virtual void key_sequence(int32_t code, const uint8_t* bytes, int length) = 0;
  virtual void mark_8bit() = 0;  // a byte above 127 in this mode's sequence
  virtual void prog_mode(int mode) = 0;
  virtual void user_mode(int mode) = 0;
  virtual void utf(int value) = 0;
  // The switch line of the mode being built was written with a leading dash.
  virtual void mode_dash() = 0;
  // A case exchange of code a (1..255) with n (5..255); `defined` tells
  // whether a is already defined in this pass.
  virtual void case_exchange(int32_t a, int32_t n, bool defined) = 0;
  // A description of a line not skipped (key name and text, 32-bit).
  virtual void description(const std::u32string& name, const std::u32string& text) = 0;
};

struct KeyLinePass {
  KeyLineSink* sink;
  DefinedCodes* defined;
  int modes;  // number of mode columns
  int mode;   // the mode whose sequences are stored (-1: none)
};

// The keyboard line routine (a TableLineRoutine with a KeyLinePass context).
void keytab_key_line(void* pass, const uint8_t* start, const uint8_t* end);

// ---- translate lines ------------------------------------------------------------
// A translate sequence's length is one byte per mode: 256 bytes or more are
// error 5.
inline constexpr int kMaxPlainSequence = 255;

class TranslateLineSink {
 public:
  virtual ~TranslateLineSink() = default;
  // The index of character code c in the table's list of distinct
  // characters, joining it if new (the 257th is error 23).
  virtual int char_index(int32_t c) = 0;
  // The sequence of `mode` for an index (0..256 characters, 257 CC, 258+n
  // the switch to output mode n).
  virtual void index_sequence(int index, int mode, const uint8_t* bytes, int length) = 0;
  // A special: -1 INIT, -2 RESET, -768-n V, -1024-n C, -1280-n B.
  virtual void special_sequence(int32_t code, const uint8_t* bytes, int length) = 0;
  virtual void utf(int value) = 0;
};

struct TranslateLinePass {
  TranslateLineSink* sink;
  DefinedCodes* defined;
  int modes;
};

void keytab_translate_line(void* pass, const uint8_t* start, const uint8_t* end);

// ---- format lines -----------------------------------------------------------------
// Receives each line's definitions as the line is processed (last line
// first), so that what it holds when a line fails is what the lines below
// that line define.
class FormatLineSink {
 public:
  virtual ~FormatLineSink() = default;
  // A day name (day true) or a month name. Names are numbered in file order,
  // day names -128, -129 ..., month names -256, -257 ...: a line's names
  // take the first codes of their kind, after shift_names has moved the
  // names of the lines below down by the line's count.
  virtual void name(bool day, int32_t code, const std::string& text) = 0;
  // Every day (or month) name handed over so far takes the code `count`
  // below its own.
  virtual void shift_names(bool day, int32_t count) = 0;
  // F lines: text1 (code -768-n) when given, text2 (code -512-n).
  virtual void text(int32_t code, const std::string& text) = 0;
  virtual void f_line() = 0;  // every F line, skipped ones too
};

// One pass over a format text, every line in processing order. A line hands
// over its definitions only once the whole line has parsed, so a failing line
// adds nothing. Errors (71 for malformed lines) go to table_report.
void keytab_parse_format(const uint8_t* start, const uint8_t* end, FormatLineSink& sink);
