// C-runtime stand-in: the design platform's wide-character file routines by
// path, over Linux calls with UTF-8 paths.
//
// Paths are UTF-16; they reach Linux as UTF-8, and a lone surrogate (which
// has no UTF-8 form) fails the call with EILSEQ instead of naming another
// file. "/" separates; "\" is an ordinary character of a name, and there are
// no drive letters (one tree): a split path's drive is always empty.
// Failures return as the design's library does (-1, or null) with errno set.
//
// Differences from Linux that the design's library has and this layer keeps:
// `_wrename` never replaces an existing file (EACCES); `_wremove` and
// `_wunlink` of a directory give EACCES; `_wfullpath` works on the text
// (".", ".." and repeated "/" removed; the file need not exist).
//
// Tested by tests/winapi/crt_test.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "winapi/base.h"

// The design library's status records: 64-bit times; a 64-bit size for
// `_wstat64`, a 32-bit one for `_fstat`. st_mode uses the same type bits as
// Linux (_S_IFDIR 0x4000, _S_IFCHR 0x2000, _S_IFIFO 0x1000, _S_IFREG 0x8000);
// a socket reads as _S_IFIFO and a block device as _S_IFCHR.
struct crt_stat64 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  int64_t access_time;
  int64_t write_time;
  int64_t change_time;
};
struct crt_stat64i32 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int32_t st_size;
  int64_t access_time;
  int64_t write_time;
  int64_t change_time;
};

constexpr int _S_IFMT = 0xF000;
constexpr int _S_IFDIR = 0x4000;
constexpr int _S_IFCHR = 0x2000;
constexpr int _S_IFIFO = 0x1000;
constexpr int _S_IFREG = 0x8000;

// Largest parts of a split path, terminator included.
constexpr int _MAX_DRIVE = 3;
constexpr int _MAX_DIR = 256;
constexpr int _MAX_FNAME = 256;
constexpr int _MAX_EXT = 256;

// 0 when the path exists and allows `mode` (0 existence, 2 write, 4 read,
// 6 both); else -1 with ENOENT or EACCES (another mode: EINVAL).
int _waccess(const char16_t* path, int mode);
// fopen with a UTF-16 mode: "r", "w", "a", "+" as usual; "b" and "t" choose
// nothing (no translation); a ",ccs=" encoding is refused (EINVAL).
FILE* _wfopen(const char16_t* path, const char16_t* mode);
// Renames; an existing `to` is never replaced (EACCES).
int _wrename(const char16_t* from, const char16_t* to);
int _wremove(const char16_t* path);
int _wunlink(const char16_t* path);
// Replaces the trailing six "X" of `tmpl` with a letter and five digits of
// the process id, the letter chosen so that no file of that name exists;
// returns tmpl, or null (EINVAL for a malformed template, EEXIST when all 26
// names exist; tmpl is unchanged then).
char16_t* _wmktemp(char16_t* tmpl);
// The absolute form of `path` (relative to the current directory) in `out`
// (maxlen units, terminator included); null with ERANGE when it does not
// fit. A null `out` gives a new buffer from malloc (caller frees).
char16_t* _wfullpath(char16_t* out, const char16_t* path, size_t maxlen);
// Splits into drive (always empty), directory (up to the last "/", kept),
// name and extension (from the last "." of the name). A null output is
// skipped. A part longer than its _MAX_ size (terminator included) leaves
// every output empty and sets errno ERANGE.
void _wsplitpath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fname, char16_t* ext);
int _wstat64(const char16_t* path, crt_stat64* out);
// fstat into the 32-bit size record; a size above 2^31 - 1 gives -1 with
// EOVERFLOW (the record unchanged).
int _fstat(int fd, crt_stat64i32* out);
int _wchdir(const char16_t* path);
// The current directory in buf (maxlen units, terminator included): null with
// ERANGE when it does not fit; a null buf gives a malloc'ed one of at least
// maxlen units.
char16_t* _wgetcwd(char16_t* buf, int maxlen);
