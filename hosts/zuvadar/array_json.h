// The array JSON of zuvadar: {"type": T, "shape": [d1, ...], "data": [...]}
// or, for the character types 0, 7, 8 and 9, {"type": T, "shape": [...],
// "text": "..."}.
//
// T is the element type 0-13 and data is in row-major order: code points for
// the character types, 0 or 1 for bits, integers for 2-4, numbers for 5
// ("NaN", "Infinity", "-Infinity" and "-0" as strings), [re, im] pairs for
// 10, decimal strings for 12, 32 hexadecimal digits (the 16 bytes in memory
// order) for 11 and 13, and for nested arrays (6) a list of item arrays or
// null, with "prototype" holding the prototype item of an empty one. A scalar
// has "shape": [].
//
// "text" holds the characters as a JSON string: one element per character
// for types 0, 7 (at most U+00FF) and 9; for type 8 one element per UTF-16
// unit, so a character above U+FFFF fills two. Input accepts "text" or
// "data" for characters; output prints "text" whenever the characters form
// text (type 8 without an unpaired surrogate, type 9 without surrogates or
// values above U+10FFFF; types 0 and 7 always), else "data".
//
// Parsing checks everything before it builds a block: an error is a one-line
// message and no block. Every value must fit its element type. A "text" of
// 4096 bytes or more is decoded straight from the input, apart from the JSON
// library (which reads strings a character at a time), by JSON's rules. Printing
// walks the block and writes as it goes (no JSON tree), so a result costs
// its block plus a fixed buffer. Tested by tests/zuvadar/array_json_test.cpp.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/pocket.h"

// A new block (or null for JSON null) from a JSON value; false with *error
// set when the value is malformed (nothing allocated then).
bool array_from_json(const nlohmann::json& j, Pocket** out, std::string* error);
// The same from text.
bool array_from_json_text(const std::string& text, Pocket** out, std::string* error);

// Where printed JSON goes: a file, flushed every 64 KiB, or a string.
class JsonSink {
 public:
  explicit JsonSink(std::FILE* file) : file_(file) {}
  explicit JsonSink(std::string* text) : text_(text) {}
  ~JsonSink() { flush(); }
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void put(const char* s, size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }
  // Writes what is buffered; false once any write to the file has failed.
  bool flush();

 private:
  std::FILE* file_ = nullptr;
  std::string* text_ = nullptr;
  bool failed_ = false;
  size_t used_ = 0;
  char buffer_[65536];
};

// Writes the JSON of a block (null for a null block), without a newline.
void array_write_json(const Pocket* p, JsonSink& out);
// The JSON of a block as a string.
std::string array_to_json_text(const Pocket* p);
