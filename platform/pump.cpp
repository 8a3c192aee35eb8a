// One step of the message pump with its exception rule; the interrupt flag;
// xmalloc and zalloc. See platform/pump.h. Tested by tests/pump/pump_test.cpp.
#include "platform/pump.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>

#include "core/error.h"
#include "platform/hooks.h"
#include "winapi/exception.h"

namespace {
std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");
}  // namespace

int ap_exception_filter(uint32_t code) {
  if ((code >> 28) == 0xE) ap_signal_error(90);
  return (code & 0x80000000u) ? 0 : 1;
}

void interrupt_request() { interrupt_flag.store(1); }

void interrupt_check() {
  if (interrupt_flag.exchange(0) != 0) ap_signal_error(1007);
}

namespace {

// Dispatches one retrieved message under the exception rule.
LRESULT dispatch_guarded(MSG& msg) {
  pump_post_get_hook();
  pump_message_hook(&msg);
  TranslateMessage(&msg);
  try {
    return DispatchMessageW(&msg);
  } catch (const ApSignal&) {
    throw;
  } catch (const SehException& e) {
    if (ap_exception_filter(e.code)) return 0;
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (...) {
    if (ap_exception_filter(EXCEPTION_CPLUSPLUS)) return 0;
    throw;
  }
}

}  // namespace

LRESULT pump_one_message() {
  interrupt_check();
  pump_pre_get_hook();
  MSG msg;
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  if (got == 0) ap_quit();
  // -1 is a failed call (a bad argument): there is no message to dispatch.
  if (got < 0) return 0;
  return dispatch_guarded(msg);
}

void pump_pending_messages() {
  interrupt_check();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) ap_quit();
    dispatch_guarded(msg);
  }
}

void* xmalloc(size_t size) {
  void* p = malloc(size);
  if (!p && size != 0) ap_signal_error(10);
  return p;
}

void* zalloc(size_t size) { return calloc(1, size); }
