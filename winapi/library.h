// Win32 stand-in: native libraries.
//
// A library is a shared object opened with dlopen (RTLD_NOW | RTLD_LOCAL);
// the HMODULE is dlopen's handle and GetProcAddress is dlsym. A name without
// "/" is found by the dynamic loader's own search (LD_LIBRARY_PATH, the
// cache, the system folders), standing in for the design platform's library
// search order. Last errors as the design platform gives them:
//   126 ERROR_MOD_NOT_FOUND   no such file along the search
//   193 ERROR_BAD_EXE_FORMAT  a file was found but cannot be loaded
//   127 ERROR_PROC_NOT_FOUND  GetProcAddress of a name the library lacks
// Loading a library twice gives the same handle and needs two FreeLibrary.
//
// Tested by tests/winapi/library_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

typedef void (*FARPROC)();

HMODULE LoadLibraryW(LPCWSTR file_name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
