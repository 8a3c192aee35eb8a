// Window services of the session layer: window-class names made unique per
// process, the list of registered classes, the operating-system version
// record, the session timer and the program's instance.
//
// Class names: "%ls%p" of a base name and the process's suffix value, "%p"
// being 16 upper-case hex digits. The suffix is fixed on first use: the
// calling thread's id (or session_instance when instance_mode_hook says so),
// so every class of the process carries the first caller's thread id. Results
// live in one static 128-unit buffer that the next class-name call overwrites.
//
// Session timer: one timer (id 0) on timer_window; a timer of n seconds calls
// its call-back once, with 0, n seconds after it was set, in steps of at most
// one minute (the WM_TIMER handler calls session_timer_tick).
//
// Single-threaded: everything runs on the thread that owns the windows.
// Tested by tests/pump/window_services_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/version.h"
#include "winapi/window.h"

// The window that carries the session timer (the channel stores its hidden
// window here), and the instance given to registered classes (never set in
// this program: classes are registered with a null instance).
extern HWND timer_window;
extern HINSTANCE session_instance;
// The program's own instance, kept by the program entry (null in worbex);
// windows of this instance are the program's own.
extern HINSTANCE ap_instance;

// ---- class names ----
char16_t* unique_class_name(const char16_t* base);
char16_t* unique_class_name_for(const char16_t* base, uint64_t value);
// 1 when the window's class name ends with this process's suffix, else 0
// (also for a window of another process, whose class is not known here).
int is_own_window(HWND hwnd);

// ---- registration and the class list ----
struct ClassListNode {
  ClassListNode* next;
  char16_t* name;  // gstrdup copy
};
static_assert(sizeof(ClassListNode) == 16, "one 16-byte node per remembered class");

// Replaces the record's class name by unique_class_name(name), sets its size
// to 80 and its instance to session_instance, registers it and remembers the
// name. Returns the atom, 0 on failure (nothing remembered). The record's
// class-name field is left pointing at the class-name buffer.
ATOM register_window_class(WNDCLASSEXW* wc);
// RegisterClassExW with the record unchanged; remembers the name on success.
ATOM register_window_class_plain(const WNDCLASSEXW* wc);
// Remembers a name without registering anything; the heap copy, or null when
// allocating failed.
char16_t* class_list_add(const char16_t* name);
// Unregisters (with session_instance) and forgets every remembered class.
void unregister_window_classes();
// The remembered classes, newest first.
const ClassListNode* class_list();

// ---- operating-system version ----
void os_version_check();
int os_mode();        // 1 for the 9x family or NT 4..6, else 0
int os_mode_known();  // os_mode() == 1
int os_is_win9x();    // the recorded platform id is 1
uint32_t os_version_word();  // major << 16 | minor (NT family only)
const OSVERSIONINFOW& os_version_record();

// ---- session timer and refresh ----
void session_timer_set(uint32_t seconds, void (*callback)(int));
void session_timer_stop();
void session_timer_tick();

// session_refresh, the handler of message 0x580, is in platform/session_keys.h
// beside the key queue it walks.
