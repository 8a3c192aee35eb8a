// Win32 stand-in: RaiseException throws SehException. Tested by
// tests/winapi/misc_test.cpp and tests/pump/pump_test.cpp.
#include "winapi/exception.h"

void RaiseException(DWORD code, DWORD flags, DWORD, const ULONG_PTR*) { throw SehException{code, flags}; }
