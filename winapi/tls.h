// Win32 stand-in: thread-local storage slots over pthread keys.
//
// A slot index is a pthread key; every thread sees null in a slot until it
// stores a value. TlsGetValue sets the last error to ERROR_SUCCESS on success
// so that a stored null can be told from a failure, as on Win32.
//
// Tested by tests/winapi/misc_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

// A new slot, or TLS_OUT_OF_INDEXES (ERROR_NOT_ENOUGH_MEMORY).
DWORD TlsAlloc();
// Null with ERROR_INVALID_PARAMETER for an index never allocated.
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);
