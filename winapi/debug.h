// Win32 stand-in: OutputDebugStringW. There is no debugger to listen, so the
// texts go to an in-process sink that tests read; nothing is printed.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include <string>
#include <vector>

#include "winapi/base.h"

void OutputDebugStringW(LPCWSTR text);

// ---- Test hooks of the layer ----
// The texts written since the sink was last cleared, oldest first.
std::vector<std::u16string> winapi_debug_output();
void winapi_clear_debug_output();
