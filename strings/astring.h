// Small string functions for 32-bit text (and two for 16-bit text): a
// bounded 16-bit copy, in-place case mapping, the name-character test,
// ASCII-only case-insensitive comparisons, a plain comparison, a comparison
// of the low bytes of 4-byte cells, and the choice of a default extension.
//
// 32-bit strings are unsigned characters ended by 0; counts are numbers of
// characters. Case mapping is the C library's in its default locale, where
// only A-Z and a-z change (characters above 0xFFFF stay). Comparisons return
// -1 (first operand first), 0 or 1. No state: every function is reentrant.
//
// Tested by tests/strings/astring_test.cpp.
#pragma once

#include <cstdint>

// Copies units of src until its terminator or until n are copied; adds no
// terminator. Units copied.
uint32_t gstrncpyn(char16_t* dst, const char16_t* src, uint32_t n);

// In place for n characters: one that fits in 16 bits is mapped, a larger
// one stays.
void astrtolower(char32_t* p, uint64_t n);
void astrtoupper(char32_t* p, uint64_t n);

// The 39 extra name characters (., the quad, _, delta, delta underbar,
// macron and the accented Latin letters), zero-terminated.
extern const char32_t name_char_extras[40];

// 1 for 0-9, a-z, the circled capitals U+24B6..U+24CF, A-Z and the extra set;
// else 0 (0 itself never is).
int aisnamechar(char32_t c);
// As aisnamechar with the extra set searched from its element `start`; a
// start outside 0..39 searches no extra character.
int aisnamechar_from(char32_t c, int32_t start);

// c - 32 for a-z, else c.
char32_t aasciiupper(char32_t c);
void astrasciiupper(char32_t* p, uint64_t n);
// n characters each, mapped with aasciiupper and compared as signed 32-bit
// values.
int amemicmp_ascii(const char32_t* a, const char32_t* b, uint64_t n);
// Zero-terminated, mapped with aasciiupper, compared as signed 32-bit values.
int astricmp_ascii(const char32_t* a, const char32_t* b);
// Zero-terminated, compared as unsigned values.
int astrcmp(const char32_t* a, const char32_t* b);
// The first byte in memory of each of n 4-byte cells, compared unsigned.
int amemcmp_lowbyte(const void* a, const void* b, uint64_t n);

// ext when name has no extension (no "." after its last "/" and "\"), else
// the empty string.
const char32_t* adefext(const char32_t* name, const char32_t* ext);
const char16_t* gdefext(const char16_t* name, const char16_t* ext);
