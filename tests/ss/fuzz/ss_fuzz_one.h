// One fuzz input through cmd_ss, checked against the reference matcher.
//
// Input layout: byte 0 holds flags (bit 0 case-insensitive, bit 1 mask, bit 2
// replace, bits 3-4 the text's element type: 9, 7, 8, 0), then the text, the
// pattern and the replacement separated by the byte 0xFF. Bytes below 0x80 are
// themselves; 0x80.. map to the characters the engine treats specially (U+2227,
// 133, U+24B6, U+2206, U+2359, 0, 0x200000, ...). Texts are cut at 4096
// characters so every input runs quickly.
//
// Returns "" when cmd_ss neither crashed nor disagreed with the reference
// (compared when the text and pattern are small), else a description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string ss_fuzz_check(const uint8_t* data, size_t size);
