// The portable wide-string layer: zero-terminated strings of 16-bit units
// (UTF-16, `char16_t`; the `g` functions) and of 32-bit characters
// (`char32_t`; the `a` functions, `g32strlen`, `u32memset`).
//
// Lengths and counts are numbers of units (or characters), never bytes. The
// behaviour is that of the wide-character routines of the C runtime the system
// was designed for, with its conventions wherever they differ from glibc's:
// the C locale, where case folding touches only A-Z / a-z; comparisons of units
// as unsigned 16-bit values. None of this calls glibc's wcs* functions (its
// wchar_t is 32 bits wide).
//
// This header is the whole layer: it also brings in the formatter
// (strings/gformat.h), the number conversions (strings/gnumber.h) and the
// system-error texts (strings/gerror.h).
//
// The .NET bridge links a second build of the layer, the same sources
// compiled with KELVRO_WSTRING_BRIDGE (strings/CMakeLists.txt): its gstrcmp
// compares signed units, its gsprintf formats through the bridge's managed
// half, and it has no stream formatter. The layer's text-to-decimal128 entry
// `gstrtod128` lives with the decimal layer it needs (decimal/gstrtod128.cpp)
// and is not part of the bridge's build.
//
// Every function is reentrant except `gstrtok` (its position is per thread).
// Nothing here allocates except `gstrdup` (malloc; the caller frees).
//
// Tested by tests/strings/gstring_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- lengths ---------------------------------------------------------------

// Units before the terminator.
size_t gstrlen(const char16_t* s);
// Characters before the terminator (two names for one routine).
size_t astrlen(const char32_t* cp);
size_t g32strlen(const char32_t* cp);

// ---- classification and case (C locale) ------------------------------------

// Non-zero for a letter / a decimal digit. Letters are classified over the
// whole of Unicode (as the design platform's wide classification does in its
// C locale); digits are 0-9.
int gisalpha(unsigned c);
int gisdigit(unsigned c);
// Case mapping of the value cut to 16 bits: only A-Z and a-z change.
unsigned gtolower(unsigned c);
unsigned gtoupper(unsigned c);
// In place, up to the terminator.
void gstrtolower(char16_t* cp);
void gstrtoupper(char16_t* cp);

// ---- comparison ------------------------------------------------------------

// -1, 0 or 1 comparing units as unsigned 16-bit values; in the bridge's build
// as signed ones, so that 0x8000-0xFFFF order before all others.
int gstrcmp(const char16_t* s1, const char16_t* s2);
// Case-insensitive: differing units are folded to lower case (A-Z only);
// -1, 0 or 1 from the folded units compared unsigned.
int gstricmp(const char16_t* s0, const char16_t* s1);
// At most count units; negative, 0 or positive.
int gstrncmp(const char16_t* s1, const char16_t* s2, size_t count);
// At most count units, folded to lower case; negative, 0 or positive (the
// difference of the first pair of folded units that differ).
int gstrnicmp(const char16_t* s0, const char16_t* s1, size_t count);

// ---- search ----------------------------------------------------------------

// First / last unit equal to ch (cut to 16 bits); ch 0 finds the terminator.
char16_t* gstrchr(const char16_t* s1, unsigned ch);
char16_t* gstrrchr(const char16_t* s1, unsigned ch);
// Length of the prefix made only of / holding none of the units of s2.
size_t gstrspn(const char16_t* s1, const char16_t* s2);
size_t gstrcspn(const char16_t* s1, const char16_t* s2);
// First unit of s1 that is in s2, or null.
char16_t* gstrpbrk(const char16_t* s1, const char16_t* s2);
// First occurrence of s2 in s1 (s1 itself for an empty s2), or null.
char16_t* gstrstr(const char16_t* s1, const char16_t* s2);
// First of count units equal to ch (cut to 16 bits), or null.
char16_t* gmemchr(const char16_t* buf, unsigned ch, size_t count);
// First of count elements equal to ch, or null.
char32_t* amemchr(const char32_t* buf, char32_t ch, size_t count);

// Splits s1 into tokens separated by units of s2 (s1 null: go on with the
// previous string of this thread). The token, or null, is also stored
// through ptr (when ptr is not null) and returned; the position is kept per
// thread, not in *ptr.
char16_t* gstrtok(char16_t* s1, const char16_t* s2, char16_t** ptr);

// ---- copy, append, fill ----------------------------------------------------

// Copies s2 with its terminator; returns s1.
char16_t* gstrcpy(char16_t* s1, const char16_t* s2);
// Appends s2 with its terminator; returns s1.
char16_t* gstrcat(char16_t* s1, const char16_t* s2);
// Copies at most count units and pads with zero units up to count (a source
// of count or more units leaves s1 unterminated); returns s1.
char16_t* gstrncpy(char16_t* s1, const char16_t* s2, size_t count);
// As gstrncpy, then unit len - 1 is set to 0; len 0 writes nothing. Returns dst.
char16_t* gstrncpy0(char16_t* dst, const char16_t* src, size_t len);
// Appends at most count units of s2 and always terminates; returns s1.
char16_t* gstrncat(char16_t* s1, const char16_t* s2, size_t count);
// A malloc'ed copy with one spare unit (length + 2 units), or null.
char16_t* gstrdup(const char16_t* s);

// Fills count units with the low 16 bits of c; returns dest.
char16_t* gmemset(char16_t* dest, unsigned c, size_t count);
// Fill count elements with c; return dest.
char32_t* amemset(char32_t* dest, char32_t c, size_t count);
char32_t* u32memset(char32_t* dest, char32_t c, size_t count);

// Copies src with its terminator; returns the elements written, terminator
// included.
size_t astrcpy(char32_t* dst, const char32_t* src);
// Writes exactly len elements: src's characters, then zeros once src has
// ended (none when src has len or more characters). Returns len.
size_t astrncpy(char32_t* dst, const char32_t* src, size_t len);
// Appends src with its terminator; returns dst's new length plus one.
size_t astrcat(char32_t* dst, const char32_t* src);

#include "strings/gerror.h"
#include "strings/gformat.h"
#include "strings/gnumber.h"
