// Error raising and process exit for the auxiliary processor.
//
// A raise calls the hook, reports the code to the parent and throws ApSignal
// to the command loop's return point (see ap_error.h). The exit and abort
// handlers tell the parent of an unclean end (77). A raise while exit handlers
// run ends the process at once: exit handlers are never re-entered.
#include "ap/ap_error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "ap/fpcontrol.h"

int ap_clean_exit = 0;

namespace {
void (*error_hook)(int) = nullptr;
void (*report_function)(int) = nullptr;
bool return_point_set = false;
bool exiting = false;
FpControlWords return_point_fp{};

[[noreturn]] void leave_during_exit(int code) { _exit(code == -1 ? 0 : 1); }
}  // namespace

void set_error_hook(void (*hook)(int code)) { error_hook = hook; }
void ap_set_report_function(void (*report)(int code)) { report_function = report; }

void ap_report(int code) {
  if (report_function) report_function(code);
}

void ap_set_return_point() {
  return_point_fp = fp_control_words_save();
  return_point_set = true;
}

void ap_return_point_restore() { fp_control_words_restore(return_point_fp); }
bool ap_return_point_is_set() { return return_point_set; }
bool ap_exiting() { return exiting; }

namespace {
// Runs before the raise throws ApSignal to the return point.
void worbex_raise(int code) {
  if (error_hook) error_hook(code);
  if (exiting) leave_during_exit(code);
  if (code == -1) {
    raise(SIGILL);
    return;
  }
  if (code != 0) ap_report(code);
  if (!return_point_set) {
    // Nothing to return to (still connecting or announcing): end the process.
    exit(1);
  }
}

void worbex_quit() { ap_clean_exit = 1; }
}  // namespace

void ap_install_error_handler() {
  set_error_callback(worbex_raise);
  set_quit_callback(worbex_quit);
}

void ap_on_sigill(int) {
  ap_clean_exit = 1;
  if (exiting) _exit(0);
  exit(0);
}

namespace {
void report_unclean_end() {
  if (ap_clean_exit == 0) {
    ap_clean_exit = 1;
    ap_report(77);
  }
}
}  // namespace

void ap_on_abort(int) {
  exiting = true;
  report_unclean_end();
}

void ap_on_exit() {
  exiting = true;
  report_unclean_end();
}

void ap_fatal(const char* text) {
  printf("\x0fworbex sys err%s %s\n", *text ? ": " : "", text);
  exit(1);
}

