// The few session-layer services the channel calls: one pump step, the
// window-class helpers, the OS version record, the wait hooks, the session
// timer and refresh. They belong to the platform layer; the channel declares
// them here and ap/chan_platform_weak.cpp supplies minimal stand-ins that the
// platform layer's own definitions replace at link time.
#pragma once

#include "winapi/window.h"

LRESULT pump_one_message();
ATOM register_window_class(WNDCLASSEXW* wc);
char16_t* unique_class_name(const char16_t* base);
void os_version_check();
void wait_enter_hook(int a, int reason);
void wait_leave_hook(int a, int reason);
extern HWND timer_window;
void session_timer_tick();
void session_refresh();
