// The one error channel of every layer: a raise and a quit, each of which
// calls the handler the program installed.
//
// Every failure is an APL error number. `ap_signal_error` calls the installed
// error handler and then throws `ApSignal`; a handler either does not return
// (worbex's reports the number to the parent and ends the process when there
// is no return point) or returns to let the throw happen. `ApSignal` is caught
// only where a program returns from a failed call: worbex's command loop, the
// bridge's exports, a host's session. Frames in between release what they own
// through RAII.
//
// `mkarray` (core/pocket.h) reports its failure through the same handler but
// returns null when the handler returns, for hosts that want a null.
//
// `ap_quit` ends the process cleanly (WM_QUIT): the quit handler runs first
// (worbex marks the exit as orderly), then exit(0).
//
// With no handler installed a raise throws and a quit exits: no library below
// a program can end its process on its own. Handlers are process-wide and set
// once at start-up, before other threads run.
//
// Tested by tests/core/error_test.cpp.
#pragma once

// Thrown by ap_signal_error; caught only at a return point.
struct ApSignal {
  int code;
};

using ApErrorHandler = void (*)(int code);
using ApQuitHandler = void (*)();

// Installs the error handler (null: none). Passing ap_signal_error itself
// installs none, since a raise cannot be its own handler.
void set_error_callback(ApErrorHandler handler);
ApErrorHandler error_callback();
void set_quit_callback(ApQuitHandler handler);

// Calls the error handler, if any, and returns when it returns.
void raise_error_callback(int code);

[[noreturn]] void ap_signal_error(int code);
[[noreturn]] void ap_error10();      // out of memory, or a size that does not fit
[[noreturn]] void ap_error11();      // domain
[[noreturn]] void ap_error16();      // not supported
[[noreturn]] void ap_error_errno();  // errno + 100

[[noreturn]] void ap_quit();

// An internal inconsistency no caller can mend: prints
// "via: syserror CODE errno ERRNO\n\r" on standard output, flushes, exits 3.
[[noreturn]] void ap_fatal_syserror(unsigned code);
