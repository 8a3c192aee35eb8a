// Win32 stand-in: software exceptions.
//
// A structured-exception guard of the design becomes a C++ try/catch:
// RaiseException throws SehException carrying the exception code. It is a
// type of its own, distinct from the program's ApSignal (ap/ap_error.h), so a
// guard that handles software exceptions never catches an APL error raise.
//
// Tested by tests/winapi/misc_test.cpp, tests/pump/pump_test.cpp.
#pragma once

#include "winapi/base.h"

// What RaiseException throws.
struct SehException {
  DWORD code;
  DWORD flags;
};

constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
// The code under which the design platform reports a C++ exception.
constexpr DWORD EXCEPTION_CPLUSPLUS = 0xE06D7363u;

constexpr int EXCEPTION_EXECUTE_HANDLER = 1;
constexpr int EXCEPTION_CONTINUE_SEARCH = 0;
constexpr int EXCEPTION_CONTINUE_EXECUTION = -1;

// Throws SehException{code, flags}; the arguments are not kept.
[[noreturn]] void RaiseException(DWORD code, DWORD flags, DWORD argument_count, const ULONG_PTR* arguments);
