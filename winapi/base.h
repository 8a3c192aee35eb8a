// Win32 stand-in: the basic types, handles, last-error slot and constants.
//
// The system's code was designed against Win32; on Linux it calls this layer,
// which keeps the Win32 names and argument meanings over POSIX and Linux
// calls (see winapi/README.md for the decisions). This header holds what every
// area shares: integer and handle types with Win32 names and 64-bit Windows
// sizes (`LONG` and `DWORD` are 32 bits), the per-thread last-error value and
// `CloseHandle`. UTF-16 text is `char16_t`.
//
// Handles: a `HANDLE` is pointer-sized. A file-mapping handle is the number of
// its file descriptor; a process or thread handle is a tagged value naming a
// slot of the layer's handle table (winapi/process.h). `CloseHandle` tells the
// two apart. A window handle (`HWND`) is a 32-bit value unique on the machine
// (winapi/window.h).
//
// System error numbers are in winapi/winerror.h (kept apart so that headers
// with their own copies of a few codes can still include this one).
//
// Tested by tests/winapi/process_test.cpp, tests/winapi/memory_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef WORD ATOM;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define CALLBACK
#define WINAPI

// A handle value that names no object; also the "current process" pseudo
// handle, as on Win32 (both are -1).
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

// Access rights used by the system's code.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))

// The calling thread's last error (a system error number of winapi/winerror.h).
// Every failing call of the layer sets it; successful calls leave it alone
// unless their Win32 counterpart documents otherwise.
DWORD GetLastError();
void SetLastError(DWORD code);

// Closes a file-mapping handle (its descriptor), a process handle or a thread
// handle. FALSE with ERROR_INVALID_HANDLE for a value that names nothing
// (null, the pseudo handle, a closed handle).
BOOL CloseHandle(HANDLE handle);
