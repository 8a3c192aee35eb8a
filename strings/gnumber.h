// Number conversions between UTF-16 text and numbers.
//
// Integers follow the design platform's 32-bit `long`: `gstrtol`, `gatol` and
// `gatoi` give 32-bit signed values, `gstrtoul` 32-bit unsigned ones, and
// `gstrtoumax` goes through the 32-bit unsigned routine (so its largest result
// is 4294967295). Text out of range gives the nearest limit and sets errno to
// ERANGE (34); a text without digits gives 0 with *ep left at the start of the
// text. Leading blanks (space, tab, LF, VT, FF, CR) and a sign are accepted;
// base 0 takes "0x" as hexadecimal and a leading 0 as octal, base 16 accepts an
// "0x" prefix; bases other than 0 and 2..36 convert nothing.
//
// `gstrtod` reads a double in the C locale, whatever the process locale.
// `gitoa` / `gltoa` write a "-" only for radix 10; other radixes write the
// value as unsigned 32 bits, digits above 9 in lower case (up to 33 units with
// the terminator). A radix outside 2..36 writes the empty string.
//
// Tested by tests/strings/gnumber_test.cpp.
#pragma once

#include <cstdint>

int32_t gstrtol(const char16_t* cp, const char16_t** ep, int base);
uint32_t gstrtoul(const char16_t* cp, const char16_t** ep, int base);
uint64_t gstrtoumax(const char16_t* cp, const char16_t** ep, int base);
double gstrtod(const char16_t* cp, const char16_t** ep);

// gstrtol(cp, null, 10).
int32_t gatol(const char16_t* cp);
int32_t gatoi(const char16_t* cp);

char16_t* gitoa(int32_t value, char16_t* str, int radix);
char16_t* gltoa(int32_t value, char16_t* str, int radix);

// Overloads for callers holding a writable text.
inline int32_t gstrtol(char16_t* cp, char16_t** ep, int base) {
  return gstrtol(cp, const_cast<const char16_t**>(ep), base);
}
inline uint32_t gstrtoul(char16_t* cp, char16_t** ep, int base) {
  return gstrtoul(cp, const_cast<const char16_t**>(ep), base);
}
inline uint64_t gstrtoumax(char16_t* cp, char16_t** ep, int base) {
  return gstrtoumax(cp, const_cast<const char16_t**>(ep), base);
}
inline double gstrtod(char16_t* cp, char16_t** ep) {
  return gstrtod(cp, const_cast<const char16_t**>(ep));
}
