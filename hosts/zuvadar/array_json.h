// The array JSON of zuvadar: {"type": T, "shape": [d1, ...], "data": [...]}.
//
// T is the element type 0-13 and data is in row-major order: code points for
// the character types 0, 7, 8 and 9 (input may give "text": "..." in UTF-8
// instead of data), 0 or 1 for bits, integers for 2-4, numbers for 5 ("NaN",
// "Infinity", "-Infinity" and "-0" as strings), [re, im] pairs for 10,
// decimal strings for 12, 32 hexadecimal digits (the 16 bytes in memory
// order) for 11 and 13, and for nested arrays (6) a list of item arrays or
// null, with "prototype" holding the prototype item of an empty one. A
// scalar has "shape": []. Output always uses data and keeps the type.
//
// Parsing checks everything before it builds a block: an error is a one-line
// message and no block. Tested by tests/zuvadar/array_json_test.cpp.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/pocket.h"

using ordered_json = nlohmann::ordered_json;

// A new block (or null with `absent` set for JSON null) from a JSON value;
// false with *error set when the value is malformed (nothing allocated).
bool array_from_json(const nlohmann::json& j, Pocket** out, std::string* error);
// The same from text.
bool array_from_json_text(const std::string& text, Pocket** out, std::string* error);
// The JSON of a block (null for a null block).
ordered_json array_to_json(const Pocket* p);
