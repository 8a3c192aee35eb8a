// The error channel: a raise calls the installed handler, then throws.
#include "core/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Keeps the two process-wide handlers; the numbered raises funnel through ap_signal_error, while
// ap_fatal_syserror bypasses both handlers.
ApErrorHandler error_handler = nullptr;
ApQuitHandler quit_handler = nullptr;
}  // namespace

void set_error_callback(ApErrorHandler handler) {
  error_handler = handler == &ap_signal_error ? nullptr : handler;
}

ApErrorHandler error_callback() { return error_handler; }

void set_quit_callback(ApQuitHandler handler) { quit_handler = handler; }

void raise_error_callback(int code) {
  if (error_handler) error_handler(code);
}

void ap_signal_error(int code) {
  raise_error_callback(code);
  throw ApSignal{code};
}

void ap_error10() { ap_signal_error(10); }
void ap_error11() { ap_signal_error(11); }
void ap_error16() { ap_signal_error(16); }
// errno is read before the handler runs, so the handler cannot change the code: errno 12 raises
// 112.
void ap_error_errno() { ap_signal_error(errno + 100); }

void ap_quit() {
  if (quit_handler) quit_handler();
  // Exit handlers and static destructors run, but the stack is not unwound, so callers' local
  // objects are not destroyed.
  exit(0);
}

void ap_fatal_syserror(unsigned code) {
  printf("via: syserror %u errno %u\n\r", code, unsigned(errno));
  fflush(stdout);
  exit(3);
}
