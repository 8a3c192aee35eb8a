// Typed string kernels that copy, convert, fill and measure character strings
// of any pairing of widths (1, 2 or 4 bytes), with their dispatchers.
//
// Each dispatcher takes element types (0, 7, 8, 9 or 10; see
// strings/tkernel_table.h), picks the routine of its table by the operands'
// kinds and returns that routine's result. Counts are numbers of characters,
// never bytes; characters are unsigned. Room in the destination is the
// caller's to provide. A type outside the five raises APL error 16.
//
// Conversion between widths: widening keeps the value. Narrowing by
// `tmemcpy`, `tstrcpy` and `tstrncpy` tests each character before storing it:
// one that does not fit the destination width raises APL error 11
// (ap_error11), the characters before it having been stored. `tstrcat`
// narrows without a test, keeping the low 8 or 16 bits.
//
// The tables are constant and the routines keep no state: every call may run
// on any thread.
//
// Tested by tests/strings/tkernels_test.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "strings/tkernel_table.h"

// Copies n characters (index 0 first), converting; returns n. Source and
// destination must not overlap. n = 0 reads and writes nothing.
uint64_t tmemcpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type, uint64_t n);

// Copies a zero-terminated string, converting, and terminates the copy;
// returns the characters copied (terminator not counted).
uint64_t tstrcpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type);

// Copies while the source has not ended and fewer than n characters have been
// copied; stores a terminator only when fewer than n were copied (no padding).
// A source of n or more characters gives exactly n, unterminated, and its
// character at index n is never read. Returns the characters copied.
uint64_t tstrncpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type, uint64_t n);

// Appends the source at the destination's terminator (narrowing without a
// test) and terminates; returns the destination's length afterwards.
uint64_t tstrcat(void* dst, uint32_t dst_type, const void* src, uint32_t src_type);

// Characters before the first 0, read in the string's width.
uint64_t tstrlen(const void* s, uint32_t type);

// Stores c into n elements: its low 8 bits for one-byte elements, low 16 for
// two-byte ones, all 32 bits for four-byte ones.
void tmemset(void* dst, uint32_t type, uint32_t c, uint64_t n);

// The tables behind the dispatchers above, one routine per pair of widths.
using TmemcpyFn = uint64_t (*)(void* dst, const void* src, uint64_t n);
using TstrcpyFn = uint64_t (*)(void* dst, const void* src);
using TstrncpyFn = uint64_t (*)(void* dst, const void* src, uint64_t n);
using TstrcatFn = uint64_t (*)(void* dst, const void* src);
using TstrlenFn = uint64_t (*)(const void* s);
using TmemsetFn = void (*)(void* dst, uint32_t c, uint64_t n);

extern const std::array<TmemcpyFn, 25> tmemcpy_table;
extern const std::array<TstrcpyFn, 25> tstrcpy_table;
extern const std::array<TstrncpyFn, 25> tstrncpy_table;
extern const std::array<TstrcatFn, 25> tstrcat_table;
extern const std::array<TstrlenFn, 25> tstrlen_table;
extern const std::array<TmemsetFn, 25> tmemset_table;
