// Win32 stand-in: native libraries and their functions by name.
//
// "kernel32" (any case, with or without ".dll") is the layer itself: a
// pseudo module in which GetProcAddress finds the functions callers resolve
// at run time (GetFileInformationByHandle and GetFileTime); FreeLibrary of it
// does nothing. A test can hide one of its exports to take the path a caller
// follows when the function is missing.
//
// Any other library is a shared object opened with dlopen (RTLD_NOW |
// RTLD_LOCAL); the HMODULE is dlopen's handle and GetProcAddress is dlsym. A
// name without "/" is found by the dynamic loader's own search
// (LD_LIBRARY_PATH, the cache, the system folders), standing in for the
// design platform's library search order. Last errors as that platform gives
// them:
//   126 ERROR_MOD_NOT_FOUND   no such file along the search
//   193 ERROR_BAD_EXE_FORMAT  a file was found but cannot be loaded
//   127 ERROR_PROC_NOT_FOUND  GetProcAddress of a name the library lacks
// Loading a library twice gives the same handle and needs two FreeLibrary.
//
// A library that the caller examined through a descriptor is loaded
// through that descriptor (winapi_load_library_fd): the dynamic loader
// opens "/proc/self/fd/N", which reaches the very file the descriptor
// holds, whatever its name holds by then. The loader knows a library again
// by the name it was opened by, and a descriptor's number is used again
// once it is closed; so the layer opens each such library through a
// descriptor of its own that it keeps while the library stays loaded (one
// per file: a second load of the same file reuses it and gives the same
// handle), and closes it only once the library is gone.
//
// Such a library is then listed under its own file's name, when the caller
// gives one: the loader's list (what dladdr, dl_iterate_phdr, backtraces and
// a debugger attached to the process read) would otherwise show
// "/proc/self/fd/N", which means another file, or none, in any other
// process. The name is put in the list only after the load, and only while
// it names the very file loaded (no link; same device and inode as the
// descriptor); otherwise the library keeps the descriptor's name. The
// loader still finds the library again by the descriptor's name (it keeps
// that one among the library's names). What the library resolved during its
// own load through $ORIGIN (its dependencies' run path) was resolved from
// the descriptor's folder, /proc/self/fd.
//
// A process without /proc (not mounted, or something else mounted there)
// cannot load through a descriptor: the load fails with
// ERROR_NOT_SUPPORTED (never 126, "not found", which would send the user
// looking for a file that is there).
//
// Tested by tests/winapi/file_test.cpp and tests/winapi/library_test.cpp.
#pragma once

#include <sys/types.h>

#include "winapi/base.h"

typedef void (*FARPROC)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Loads the library open as `fd` (a regular file; the descriptor stays the
// caller's), as LoadLibraryW does: the handle, or null with the last error
// (ERROR_BAD_EXE_FORMAT for a file that is not a loadable library,
// ERROR_NOT_SUPPORTED in a process without /proc). With `name` (an absolute
// path), the library is listed under that name while it names the file
// loaded (above); a library already listed under a name keeps it.
HMODULE winapi_load_library_fd(int fd, const char* name = nullptr);

// The library loaded through winapi_load_library_fd from the file of
// device `dev` and inode `ino`, when it is still loaded: its handle again
// (counted, as a second load gives it); else null with ERROR_MOD_NOT_FOUND.
HMODULE winapi_library_loaded_from(dev_t dev, ino_t ino);

// Test seam: while hidden, GetProcAddress does not find `name` in "kernel32".
void winapi_hide_export(const char* name, bool hidden);
