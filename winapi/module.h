// Win32 stand-in: looking functions of the system library up by name.
//
// Only "kernel32" (any case, with or without ".dll") is known: it is the
// layer itself, and GetProcAddress finds in it the functions that callers
// resolve at run time (today GetFileInformationByHandle and GetFileTime).
// Other names fail with ERROR_MOD_NOT_FOUND: nothing in the system loads
// other libraries through this call.
//
// A test can hide an export to take the path a caller follows when the
// function is missing.
//
// Tested by tests/winapi/file_test.cpp.
#pragma once

#include "winapi/base.h"

typedef void (*FARPROC)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Test seam: while hidden, GetProcAddress does not find `name`.
void winapi_hide_export(const char* name, bool hidden);
