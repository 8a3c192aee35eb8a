// Win32 stand-in: unnamed file mappings shared between processes.
//
// A mapping made from INVALID_HANDLE_VALUE (backed by the paging file on
// Win32) is a memfd_create file of the requested size; its handle is the file
// descriptor number (never 0, close-on-exec). Another process obtains the
// same memory by duplicating the handle (winapi/process.h: OpenProcess with
// PROCESS_DUP_HANDLE, then DuplicateHandle, which opens /proc/<pid>/fd/<n>).
// Views are shared mmap()s; the layer remembers each view's length so that
// UnmapViewOfFile needs only the address. Named mappings and mappings of
// real files are not offered (the system uses neither).
//
// Tested by tests/winapi/memory_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Creates an unnamed mapping of (size_high << 32 | size_low) bytes, zero
// filled. file must be INVALID_HANDLE_VALUE and name null; protect is
// PAGE_READWRITE or PAGE_READONLY. Null on failure (last error set:
// ERROR_INVALID_PARAMETER for a size of 0, a name or a real file;
// ERROR_NOT_ENOUGH_MEMORY / ERROR_TOO_MANY_OPEN_FILES from the system).
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD size_high,
                          DWORD size_low, LPCWSTR name);

// Maps bytes of the mapping starting at the offset (a multiple of the page
// size); bytes 0 means up to the end of the mapping. access FILE_MAP_WRITE or
// FILE_MAP_ALL_ACCESS maps read-write, FILE_MAP_READ read-only. Null on
// failure (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
// ERROR_NOT_ENOUGH_MEMORY); nothing is mapped then.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);

// Unmaps a view returned by MapViewOfFile. FALSE (ERROR_INVALID_PARAMETER)
// for an address that is not the start of a live view.
BOOL UnmapViewOfFile(LPCVOID address);

// Flushes nothing (views are shared memory) but checks the address like
// UnmapViewOfFile does.
BOOL FlushViewOfFile(LPCVOID address, SIZE_T bytes);
