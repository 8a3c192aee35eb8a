// C-runtime stand-in: descriptor calls of the design platform's C library
// that Linux lacks or answers differently, with that library's flag values.
//
// Descriptors are Linux descriptors. The C runtime's OS handle of a
// descriptor is the layer's file handle naming it (winapi/file.h), never
// duplicated: it lives as long as the descriptor.
//
// Modes: the layer keeps each descriptor's translation mode (_O_TEXT, the
// default, or _O_BINARY) so that `_setmode` answers the previous mode as the
// design's library does; nothing is translated (Linux files hold bytes and
// lines end in LF either way). `_open`/`_wopen`/`_wsopen` and
// `_open_osfhandle` set the mode from their flags, `_close` forgets it.
//
// `_isatty` answers as the design's library does: true for any character
// device, /dev/null included. Share flags of `_wsopen` are checked and
// ignored: Linux has no share modes.
//
// Tested by tests/winapi/crt_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/base.h"

// Open flags (the design library's values).
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_RANDOM = 0x0010;
constexpr int _O_SEQUENTIAL = 0x0020;
constexpr int _O_TEMPORARY = 0x0040;
constexpr int _O_NOINHERIT = 0x0080;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_SHORT_LIVED = 0x1000;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

// Share flags of _wsopen.
constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;

// Permission modes of the creating opens.
constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;

// The OS handle (a file handle value) of descriptor fd; -1 with errno EBADF
// when fd is not open. (The design library's -2, a descriptor without a
// stream, does not occur here.)
intptr_t _get_osfhandle(int fd);
// A descriptor that takes over the file handle `handle` (its own descriptor);
// `flags` set its mode (_O_TEXT default, _O_BINARY). -1 with EBADF for a value
// that names no open descriptor.
int _open_osfhandle(intptr_t handle, int flags);
// Sets fd's mode to _O_TEXT or _O_BINARY and returns the previous one; -1
// with EBADF (not open) or EINVAL (another mode).
int _setmode(int fd, int mode);
// 1 for a character device, else 0 (errno EBADF when fd is not open).
int _isatty(int fd);
// Closes fd (forgetting its mode and lock records); 0, or -1 with errno.
int _close(int fd);

// Opens with the design library's flags (mapped to Linux's; _O_NOINHERIT
// gives close-on-exec, _O_TEMPORARY, _O_SHORT_LIVED, _O_RANDOM and
// _O_SEQUENTIAL are hints and ignored). `pmode` is read only with _O_CREAT:
// without _S_IWRITE the file is created read-only. The path is UTF-8 for
// `_open`, UTF-16 for the others (a lone surrogate: -1 with EILSEQ).
int _open(const char* path, int flags, ...);
int _wopen(const char16_t* path, int flags, ...);
// As _wopen; `share` must be one of the _SH_ values (else EINVAL) and is then
// ignored.
int _wsopen(const char16_t* path, int flags, int share, ...);

// Linux open flags for the design library's flags (the mode bits dropped).
int crt_linux_open_flags(int flags);
