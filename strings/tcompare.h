// Typed string kernels that compare, search and trim character strings of
// any pairing of widths (1, 2 or 4 bytes), with their dispatchers, including
// the forms that take an array block in place of a pointer and a type.
//
// Characters compare as unsigned values read at their own width, so a
// one-byte 65 equals a four-byte 65. Comparisons return -1 (first operand
// orders first), 0 or 1. Case-insensitive forms fold only the pairs that
// differ, to upper case, and only a-z (characters above 0xFFFF fold to
// themselves). Searches return a pointer to the element found, in the
// searched string's own width, or null. Nothing here allocates or fails; the
// kernels write nothing except `ttrim`'s pointer and length. An element type
// outside 0, 7, 8, 9, 10 raises APL error 16, as for every kernel table.
//
// Array-block forms count the block's elements as the plain product of its
// dimensions (1 for a scalar) and never read past them: `tmemicmp_arr` and
// `tmemchr_arr_n` bound n by the block's count, `tarricmp` by the smaller of
// the two blocks' counts.
//
// Tested by tests/strings/tcompare_test.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "core/pocket.h"
#include "strings/tkernel_table.h"

// ---- zero-terminated and counted comparison ----------------------------------

// Zero-terminated a against b.
int32_t tstrcmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type);
int32_t tstricmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type);
// n characters each; zeros are ordinary characters.
int32_t tmemcmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n);
int32_t tmemcmp_alt(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n);
int32_t tmemicmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n);
// The first n characters of a (read only; a 0 among them ends a) against the
// zero-terminated b.
int32_t tstrnicmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n);
int32_t tstrncmp_w(const void* a, uint32_t a_type, const char16_t* b, uint64_t n);
int32_t tstrnicmp_w(const void* a, const char16_t* b, uint32_t a_type, uint64_t n);  // note the order

// ---- search --------------------------------------------------------------------

// First / last element equal to c in a zero-terminated string; c is compared
// in 32 bits, so a value too wide for the string, and 0, are never found.
void* tstrchr(const void* s, uint32_t type, uint32_t c);
void* tstrrchr(const void* s, uint32_t type, uint32_t c);
// First / last of n elements equal to c (0 found like any other value).
void* tmemchr(const void* s, uint32_t type, uint32_t c, uint64_t n);
void* tmemchr_alt(const void* s, uint32_t type, uint32_t c, uint64_t n);
void* tmemrchr(const void* s, uint32_t type, uint32_t c, uint64_t n);
// Index of the first character of s that is in the zero-terminated set, or
// the length of s.
uint64_t tstrcspn(const void* s, uint32_t s_type, const void* set, uint32_t set_type);
// First occurrence of needle in haystack, or null (an empty haystack gives
// null even for an empty needle).
void* tstrstr(const void* haystack, uint32_t haystack_type, const void* needle, uint32_t needle_type);

// ---- trim ----------------------------------------------------------------------

// Trims blanks (32) at both ends of the field *p, *len (never reading outside
// it): advances *p, stores the new length, returns the position after the last
// non-blank (equal to the new *p for an all-blank field).
void* ttrim(void** p, uint32_t type, uint64_t* len);

// ---- array-block forms -----------------------------------------------------------

int32_t tstrncmp_arr(const Pocket* block, const void* b, uint32_t b_type);
int32_t tstrnicmp_arr(const Pocket* block, const void* b, uint32_t b_type);
int32_t tmemicmp_arr(const Pocket* block, const void* p, uint32_t p_type, uint64_t n);
int32_t tmemicmp_arr_alt(const Pocket* block, const void* p, uint32_t p_type, uint64_t n);
int32_t tarricmp(const Pocket* a, const Pocket* b, uint64_t n);
void* tmemchr_arr(const Pocket* block, uint32_t c);
void* tmemchr_arr_n(const Pocket* block, uint32_t c, uint64_t n);

// ---- the tables (numbers 0-3, 5, 8-13, 15-17 and 19 of the library) ---------------

using TstrcmpFn = int32_t (*)(const void* a, const void* b);
using TmemcmpFn = int32_t (*)(const void* a, const void* b, uint64_t n);
using TstrchrFn = void* (*)(const void* s, uint32_t c);
using TmemchrFn = void* (*)(const void* s, uint32_t c, uint64_t n);
using TtrimFn = void* (*)(void** p, uint64_t* len);
using TstrcspnFn = uint64_t (*)(const void* s, const void* set);
using TstrstrFn = void* (*)(const void* haystack, const void* needle);

extern const std::array<TstrcmpFn, 25> tstrcmp_table;      // 0
extern const std::array<TstrcmpFn, 25> tstricmp_table;     // 1
extern const std::array<TmemcmpFn, 25> tmemcmp_table;      // 2
extern const std::array<TmemcmpFn, 25> tmemicmp_table;     // 3
extern const std::array<TmemcmpFn, 25> tmemcmp_alt_table;  // 5
extern const std::array<TstrchrFn, 25> tstrchr_table;      // 8
extern const std::array<TmemchrFn, 25> tmemchr_table;      // 9
extern const std::array<TmemchrFn, 25> tmemrchr_table;     // 10
extern const std::array<TmemchrFn, 25> tmemchr_alt_table;  // 11
extern const std::array<TstrchrFn, 25> tstrrchr_table;     // 12
extern const std::array<TtrimFn, 25> ttrim_table;          // 13
extern const std::array<TstrcspnFn, 25> tstrcspn_table;    // 15
extern const std::array<TmemcmpFn, 25> tstrncmp_w_table;   // 16
extern const std::array<TmemcmpFn, 25> tstrnicmp_table;    // 17
extern const std::array<TstrstrFn, 25> tstrstr_table;      // 19
