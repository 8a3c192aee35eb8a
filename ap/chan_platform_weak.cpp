// Minimal stand-ins for the session-layer services of ap/chan_platform.h,
// used only while the platform layer's own definitions are not linked in:
// every symbol is weak, so the real ones win.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ap/ap_error.h"
#include "ap/chan_platform.h"
#include "winapi/exception.h"
#include "winapi/process.h"

// Supplies a basic message pump and window-class registration, with the version check, wait hooks
// and session functions left empty. register_window_class takes its name from unique_class_name,
// whose static buffer the next call overwrites.
__attribute__((weak)) HWND timer_window = nullptr;

__attribute__((weak)) LRESULT pump_one_message() {
  MSG msg;
  BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  if (got == 0) ap_quit();
  if (got < 0) return 0;
  TranslateMessage(&msg);
  try {
    return DispatchMessageW(&msg);
  } catch (const SehException& e) {
    // Tested first because 0xE codes also have the top bit set: 0xE0000001 raises 90, 0xC0000005
    // is rethrown, and 0x40000000 is dropped with a result of 0.
    if ((e.code >> 28) == 0xE) ap_signal_error(90);
    if (e.code & 0x80000000u) throw;
    return 0;
  }
}

__attribute__((weak)) char16_t* unique_class_name(const char16_t* base) {
  static char16_t buffer[128];
  static unsigned long long suffix = GetCurrentThreadId();
  size_t n = 0;
  // The base name is cut at 100 units so that 16 hex digits and the final zero fit: 117 of 128.
  while (base[n] && n < 100) {
    buffer[n] = base[n];
    ++n;
  }
  char hex[17];
  snprintf(hex, sizeof hex, "%016llX", suffix);
  for (int i = 0; i < 16; ++i) buffer[n++] = char16_t(hex[i]);
  buffer[n] = 0;
  return buffer;
}

__attribute__((weak)) ATOM register_window_class(WNDCLASSEXW* wc) {
  wc->lpszClassName = unique_class_name(wc->lpszClassName);
  wc->cbSize = sizeof(WNDCLASSEXW);
  wc->hInstance = nullptr;
  return RegisterClassExW(wc);
}

__attribute__((weak)) void os_version_check() {}
__attribute__((weak)) void wait_enter_hook(int, int) {}
__attribute__((weak)) void wait_leave_hook(int, int) {}
__attribute__((weak)) void session_timer_tick() {}
__attribute__((weak)) void session_refresh() {}

