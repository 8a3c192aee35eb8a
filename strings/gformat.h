// Formatting into UTF-16 text with printf-style formats.
//
// Formats are UTF-16. A format is first rewritten by `massage`, which turns
// the length qualifier "j" (64-bit integer) into "I64", then formatted with
// the conventions of the design platform's wide formatter:
//   %d %i %u %o %x %X   32-bit int unless qualified: hh h l (32-bit) ll I64 j
//                       (64-bit) z t I (pointer-sized) I32 (32-bit)
//   %c %lc              one UTF-16 unit (the int argument cut to 16 bits);
//   %hc %C              a narrow char
//   %s %ls              a UTF-16 string (const char16_t*); null prints "(null)"
//   %hs %S              a narrow string (const char*), bytes taken as Latin-1
//   %p                  16 upper-case hex digits, no prefix
//   %e %E %f %F %g %G %a %A   doubles (L: long double), always in the C locale
//   %%                  a percent sign
//   %n                  refused: writes nothing and stores nothing
// with flags - + space # 0, widths and precisions (digits or *).
//
// Bounded output: bsize is the capacity of buf in units, terminator included.
// When the text and its terminator do not fit, the result is -1 and buf holds
// the empty string (nothing at all is written when bsize is 0).
//
// The rewritten format lives on the stack (heap only for formats longer than
// a few hundred units).
//
// The bridge's build (KELVRO_WSTRING_BRIDGE, see strings/CMakeLists.txt) has
// no gvsprintf and no stream formatter: its gsprintf is an entry of the bridge
// library (bridge/native/wide_format.cpp) that hands its variable arguments to
// the managed half's gvsprintf, which rewrites the format with `massage` and
// formats it with `crt_vswprintf_s`.
//
// Tested by tests/strings/gformat_test.cpp (both builds).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Number of "%" units in fmt.
size_t count_percent(const char16_t* fmt);
// Class of a unit following "%": 2 conversion character (% A E F G X a c d e
// f g i n o p s u x), 1 length qualifier (L h j l t z), 0 anything else.
int qualifier_class(unsigned gc);
// Units the rewritten form of fmt may need, terminator included:
// length + 3 x (number of "%") + 2.
size_t MassageFmtLen(const char16_t* fmt);
// Copies the format from into out, replacing a single "j" qualifier by "I64"
// (see the algorithm in gformat.cpp). out needs MassageFmtLen(from) units.
void massage(char16_t* out, const char16_t* from);

// The formatter proper, standing in for the design platform's C runtime
// routine vswprintf_s: formats fmt as it stands (it reads "I64" as a 64-bit
// qualifier) into buf, capacity bsize units, terminator included. Returns the
// units written without the terminator, or -1 with buf empty on overflow
// (nothing written when bsize is 0).
int crt_vswprintf_s(char16_t* buf, size_t bsize, const char16_t* fmt, va_list args);

#if KELVRO_WSTRING_BRIDGE
// An entry of the bridge library (a C entry, seen from outside, as every entry
// of that library is): formats through the bridge's managed half.
extern "C" __attribute__((visibility("default"))) int gsprintf(char16_t* buf, size_t bsize,
                                                               const char16_t* fmt, ...);
#else
// Rewrites fmt with `massage`, then crt_vswprintf_s: the units written
// without the terminator, or -1 with buf empty on overflow.
int gvsprintf(char16_t* buf, size_t bsize, const char16_t* fmt, va_list args);
int gsprintf(char16_t* buf, size_t bsize, const char16_t* fmt, ...);

// Formats onto a C stream, written as UTF-8; returns the UTF-16 units
// produced, or -1 when the stream fails.
int gvfprintf(FILE* stream, const char16_t* fmt, va_list args);
int gfprintf(FILE* stream, const char16_t* fmt, ...);
#endif
