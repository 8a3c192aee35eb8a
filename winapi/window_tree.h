// Win32 stand-in: parents and children of windows.
//
// A window's parent is what CreateWindowExW was given (for a window without
// WS_CHILD, its owner); its children are the live WS_CHILD windows of this
// process created with it as parent, listed oldest first (the order in which
// the design platform lists children that were each added at the bottom);
// windows without WS_CHILD are the top-level windows. Only windows of this
// process are known.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/window.h"

constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_CHILD = 5;

// The parent given at creation; null (ERROR_INVALID_WINDOW_HANDLE when the
// window is not one of this process) for a window made without one.
HWND GetParent(HWND hwnd);
// GW_CHILD: the first child; GW_HWNDNEXT / GW_HWNDPREV: the next or previous
// sibling. Null when there is none; other relations are not offered
// (ERROR_INVALID_PARAMETER).
HWND GetWindow(HWND hwnd, UINT relation);
