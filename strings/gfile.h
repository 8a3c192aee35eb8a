// File-system wrappers for 16-bit (UTF-16) and 32-bit paths.
//
// The `g` wrappers take UTF-16 paths and call the C runtime's wide-character
// routine of the same purpose (winapi/crt_path.h, winapi/crt_io.h). The `a`
// wrappers take 32-bit paths, convert them to UTF-16 in a 528-unit stack
// buffer (`widen_to_utf16`, pairs allowed, terminator included) and call the
// same routine; those that return a path convert it back (`utf16_to_utf32`).
//
// Paths: "/" separates and "\" is an ordinary character; a path reaches Linux
// as UTF-8. A path the wrapper cannot pass whole is refused before anything
// reaches the file system:
//   - converted, terminator included, longer than 521 units (520 for
//     `afopen`; 520 for `gfopen`'s copy): ENAMETOOLONG (36);
//   - a 32-bit character above 0x10FFFF, or a lone surrogate: EILSEQ (84).
//
// Opens (`gopen`, `gsopen` and the `a` forms) take the design library's flags
// (_O_CREAT 0x100, _O_TRUNC 0x200, _O_EXCL 0x400, ...; winapi/crt_io.h), read
// their mode argument only when the flags hold _O_CREAT, and never hand out a
// descriptor above 256 (every other value stands for a peer's window): such
// a descriptor is closed again, errno becomes 24 (EMFILE) and the result is
// -1. Then the file is as it was: a file this call created is removed (and
// only that: creation is tried with _O_EXCL first), and _O_TRUNC empties a
// file only once its descriptor has been accepted. Share flags are checked
// and ignored (Linux has no share modes).
//
// Failure channel: -1 or null with errno, as the routine called; `amktemp`
// returns its template either way (unchanged on failure); `agetcwd` returns
// its buffer, empty on failure.
//
// Tested by tests/strings/gfile_test.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

#include "winapi/crt_io.h"    // _O_ flags, _SH_ flags, _S_IREAD, _S_IWRITE
#include "winapi/crt_path.h"  // crt_stat64, crt_stat64i32

// Units of the `a` wrappers' path buffer, and what a converted path may fill
// of it (terminator included).
constexpr size_t GFILE_PATH_BUFFER = 528;
constexpr size_t GFILE_PATH_UNITS = 521;
constexpr size_t GFILE_FOPEN_UNITS = 520;

int gaccess(const char16_t* path, int mode);
int aaccess(const char32_t* path, int mode);
FILE* gfopen(const char16_t* path, const char16_t* mode);
FILE* afopen(const char32_t* path, const char16_t* mode);
// Never replaces an existing file (EACCES).
int grename(const char16_t* from, const char16_t* to);
int arename(const char32_t* from, const char32_t* to);
int gremove(const char16_t* path);
int gunlink(const char16_t* path);
int aunlink(const char32_t* path);
// The template's trailing six "X" replaced by a name that does not exist yet;
// gmktemp returns null on failure, amktemp its template either way.
char16_t* gmktemp(char16_t* tmpl);
char32_t* amktemp(char32_t* tmpl);
// Absolute form of path in out (maxlen units, terminator included), or null.
// afullpath uses at most min(maxlen, 520) units and leaves out untouched on
// failure.
char16_t* gfullpath(char16_t* out, const char16_t* path, size_t maxlen);
char32_t* afullpath(char32_t* out, const char32_t* path, size_t maxlen);
// Drive (always empty), directory, name, extension: at most 3, 256, 256, 256
// units with terminators; a longer part empties every output (ERANGE).
void gsplitpath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname, char16_t* ext);
int gstat(const char16_t* path, crt_stat64* record);
int astat(const char32_t* path, crt_stat64* record);
// A size above 2^31 - 1 gives -1 with EOVERFLOW.
int gfstat(int d, crt_stat64i32* record);
int gchdir(const char16_t* path);
char16_t* ggetcwd(char16_t* buffer, int maxlen);
// The current directory as 32-bit characters in buffer (maxlen elements; at
// most 528 units are asked of the C runtime); the buffer, empty on failure.
char32_t* agetcwd(char32_t* buffer, int maxlen);
int gopen(const char16_t* path, int flags, ...);
int aopen(const char32_t* path, int flags, ...);
int gsopen(const char16_t* path, int flags, int share, ...);
int asopen(const char32_t* path, int flags, int share, ...);
