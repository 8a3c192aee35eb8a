// Win32 stand-in: client areas, invalidation and scrolling, recorded rather
// than drawn.
//
// The client area of a window is its recorded size from (0, 0) (a window has
// no frame here). Each window keeps its update region as one bounding
// rectangle, clipped to the client area: InvalidateRect adds to it,
// ValidateRect removes it when the rectangle given covers it (or always for
// null), UpdateWindow counts as painting it (the region becomes empty; no
// WM_PAINT is sent, since nothing draws). ScrollWindow moves no pixels and
// leaves the region alone. Every InvalidateRect, ScrollWindow and
// UpdateWindow call that reaches a window is written to a log that tests
// read (winapi_paint_log).
//
// Only windows of this process are known: other handles fail with
// ERROR_INVALID_WINDOW_HANDLE and nothing is logged. InvalidateRect of a null
// window (every window of the screen, on the design platform) is logged with
// a null window and changes no region here; the other calls refuse null.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include <vector>

#include "winapi/window.h"

BOOL GetClientRect(HWND hwnd, LPRECT rect);
// rect null: the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// TRUE when the update region is not empty; its bounding rectangle (empty
// when there is none) when rect is not null.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
// rect null: the whole client area; clip recorded only.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip);

// ---- Test hooks of the layer ----
struct WinapiPaintCall {
  enum Kind { kInvalidate, kScroll, kUpdate } kind;
  HWND hwnd;
  bool whole;  // no rectangle given (the whole client area)
  RECT rect;   // the rectangle given
  BOOL erase;  // InvalidateRect
  int dx, dy;  // ScrollWindow
};
// The calls of this process since the log was last cleared, oldest first.
std::vector<WinapiPaintCall> winapi_paint_log();
void winapi_clear_paint_log();
