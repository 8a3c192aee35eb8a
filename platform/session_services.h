// Services around the session window: message boxes, beeps and debug
// output, text metrics of the letter "X", the locale's number separators,
// the user name, file deletion, a few window utilities, and two small table
// and path helpers.
//
// Message boxes have no display here: the stand-in writes caption and text
// to standard error and answers the default button. Captions: "Kelvro
// Orvane-64" for show_message_box (warning icon) and show_info_box
// (task-modal, information icon); "Kelvro APL Error" for show_error_box
// (task-modal, information icon). show_error_box formats like gsprintf and
// shows at most the first 1023 units of the text.
//
// Single-threaded. Tested by tests/session/session_services_test.cpp and the
// whole-process tests in tests/session/session_process_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/gdi.h"
#include "winapi/window.h"

// ---- boxes, beeps, debug output ----
int show_message_box(const char16_t* text);
void show_info_box(const char16_t* text);
void show_error_box(const char16_t* format, ...);
// show_error_box("Cursor does not select an object").
void cursor_select_error();
void session_beep();
void debug_output(const char16_t* text);

// ---- metrics ----
// The line height; the character width goes to *width when not null.
int32_t session_char_size(int32_t* width);
// Size of "X" measured with font selected (null: the context's own font),
// the previous font selected again afterwards: height << 16 | width.
uint32_t dc_text_metrics(HDC dc, HFONT font);
int32_t dc_text_height(HDC dc, HFONT font);
int32_t dc_text_width(HDC dc, HFONT font);
// The same for a window's own font (WM_GETFONT), on a context of its own.
uint32_t window_text_metrics(HWND window);

// ---- locale, user, files ----
// The user's separator into buffer (capacity units, terminator included);
// empty when the query fails. Returns buffer.
char16_t* thousands_separator(char16_t* buffer, int capacity);
char16_t* decimal_separator(char16_t* buffer, int capacity);
// GetUserNameW: *size in: capacity; out: units with the terminator (or the
// units needed when too small, with FALSE).
BOOL session_user_name(char16_t* buffer, DWORD* size);
BOOL gdelete_file(const char16_t* path);

// ---- window utilities ----
// 1 for null or a window of the program's own instance (ap_instance).
int is_own_instance_window(HWND window);
// The parent of a WS_CHILD window, else null.
HWND child_parent(HWND window);
// The top window of the session below which a window lies.
HWND session_top_of(HWND window);
// Invalidates the window and sends 0x8BA with value to its top window.
void session_notify_frame(HWND window, int64_t value);
// Sends the message to every window of the tree, children first; the last
// result.
LRESULT send_to_tree(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Whether focus follows the mouse; 0 when the query fails.
int focus_follows_mouse();

// ---- small helpers ----
// The index-th value (1..8) of 2, 4, 1, 3, 5, 8, 10, 12; 0 outside 1..8.
int code_table8(int index);
// Appends "/" unless directory is empty or ends with "/" or "\", then name.
// The buffer must have room. Returns directory.
char16_t* path_append(char16_t* directory, const char16_t* name);
