// One step of the thread's message pump, with its exception rule and the
// interrupt test, and the two small allocators of the session layer.
//
// pump_one_message: a pending interrupt raises APL error 1007; otherwise one
// blocking GetMessageW (WM_QUIT ends the process cleanly through ap_quit),
// the pump hooks, TranslateMessage and DispatchMessageW inside a guard. The
// guard stands for the design's structured-exception handler: a software
// exception (SehException with a code in 0xE0000000..0xEFFFFFFF, and any other
// C++ exception, which the design platform reports as 0xE06D7363) becomes APL
// error 90 through ap_signal_error; a code with the top bit clear is absorbed
// (the step returns 0); any other code propagates to outer handlers. ApSignal
// (an APL error raised inside a window procedure) always passes untouched.
//
// Tested by tests/pump/pump_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi/window.h"

// One blocking pump step; the result of DispatchMessageW (0 when the
// exception rule absorbed an exception, or when GetMessageW failed).
LRESULT pump_one_message();

// Serves, without waiting, every message already queued for the thread (sent
// messages are served inside the retrieval, posted ones dispatched under the
// exception rule); WM_QUIT ends the process cleanly through ap_quit. For work
// that runs long between waits.
void pump_pending_messages();

// The exception rule: raises 90 for 0xE0000000..0xEFFFFFFF (never returns
// then); otherwise 1 (absorb) when the top bit is clear, 0 (pass on) when set.
int ap_exception_filter(uint32_t code);

// Sets the interrupt flag (safe to call from a signal handler).
void interrupt_request();
// If the interrupt flag is set: clears it and raises APL error 1007.
void interrupt_check();

// malloc(size); APL error 10 when a non-zero size cannot be had.
void* xmalloc(size_t size);
// size zero bytes from malloc; null when the allocation fails.
void* zalloc(size_t size);
