// worbex's handling of a raise, the command loop's return point, and process
// exit.
//
// Every layer raises through the error channel of core/error.h. Inside worbex
// `ap_install_error_handler` makes this file's handler the one a raise calls:
// it calls the optional hook, reports the number to the parent (through the
// report function the channel installs at connect time) and then lets the
// raise return control to the command loop's return point by throwing
// `ApSignal`, which only the command loop and the start-up code catch. Codes:
// -1 quit (ends the process cleanly through SIGILL), 0 abandon without a
// report, anything else reported then returned. It also installs the quit
// handler that marks an orderly end.
//
// Tested by tests/ap/ap_error_test.cpp.
#pragma once

#include "core/error.h"

// Makes worbex's raise and quit the process's handlers (core/error.h).
void ap_install_error_handler();

void set_error_hook(void (*hook)(int code));

// The function that carries a code to the parent (the channel's
// chan_report_code bound to the parent window). Null: nothing is reported.
void ap_set_report_function(void (*report)(int code));
void ap_report(int code);

// The command loop's return point: `ap_set_return_point` records the
// floating-point control words; after catching ApSignal the loop calls
// `ap_return_point_restore`, which puts them back. A raise before any return
// point is set ends the process (exit status 1) after reporting.
void ap_set_return_point();
void ap_return_point_restore();
bool ap_return_point_is_set();

// Set before every orderly end; while clear, exit and abort report 77.
extern int ap_clean_exit;

void ap_on_sigill(int sig);
void ap_on_abort(int sig);
void ap_on_exit();

// Prints "\x0F" then "worbex sys err%s %s\n" with ": " (empty for an empty
// text) and the text, then exits 1.
[[noreturn]] void ap_fatal(const char* text);

// True once an exit handler has started: a raise then ends the process at once
// (_exit) instead of re-entering exit handlers or the loop.
bool ap_exiting();
