// Saved window rectangles and the workspace file type's open command.
//
// A window's rectangle is kept under the configuration key as the REG_SZ
// value "WindowRects\<name>" holding "left,top,right,bottom" ("%i,%i,%i,%i",
// screen coordinates). It is written only once the configuration key exists
// and never for a minimised window. Reading goes through config_search_copy,
// so a command-line pair or environment variable of the same name also
// serves.
//
// kqxfile_fix_open_command puts the "%1" placeholder at the end of
// HKEY_CLASSES_ROOT "kqxfile\shell\open\command" in double quotes, so that a
// workspace path with blanks reaches the program as one argument.
//
// Single-threaded (uses the configuration module's shared buffers).
//
// Tested by tests/config/window_rects_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi/registry.h"
#include "winapi/window.h"

// The four coordinates of a window's outer rectangle.
struct WindowRectangle {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Saves the outer rectangle of `window` (GetWindowRect) under `name`, unless
// the window is minimised (its WS_MINIMIZE style bit, what IsIconic tests) or
// the configuration key does not exist yet. A window that is not there saves
// nothing.
void window_rect_save(HWND window, const char16_t* name);
// The same with the rectangle and the minimised state given.
void window_rect_save_rect(const WindowRectangle& rect, bool minimised, const char16_t* name);
// Writes an empty text as the rectangle of `name`: 1 or 0.
int window_rect_clear(const char16_t* name);
// Reads the rectangle of `name`: the length of the text found, or 0 when it
// has fewer than four fields (fields taken before the missing one are stored
// already). Empty fields between commas are skipped; text after the fourth
// field is ignored.
size_t window_rect_load(const char16_t* name, WindowRectangle* out);
// ERROR_SUCCESS or the error of opening the key or, after the fix, of closing it.
LONG kqxfile_fix_open_command();
