// Test fixture of the session layer: the session state back to its initial
// values, every key up, the thread's queue emptied, and the return point set
// so that APL errors reach the test as ApSignal. Refresh requests go to a
// window of the fixture whose procedure runs session_refresh on 0x580, as the
// channel's does (the channel's own window also runs a liveness timer whose
// ticks would show as pending input; the tests that use it make it
// themselves). A test window of a recorded client size can stand in for the
// session window (a headless session).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ap/ap_error.h"
#include "ap/channel.h"
#include "platform/session_keys.h"
#include "platform/session_state.h"
#include "platform/window_services.h"
#include "winapi/input.h"
#include "winapi/paint.h"

class SessionTest : public ::testing::Test {
 protected:
  // What the test window's procedure does with WM_USER + n (set per test).
  static inline std::vector<UINT> seen;
  static inline void (*on_message)(UINT msg) = nullptr;
  static inline HWND refresh_window = nullptr;

  void SetUp() override {
    ap_set_return_point();
    session_state_reset();
    refresh_window = make_window(0, 0);
    session_set_refresh_post([] { return PostMessageW(refresh_window, WM_AP_SESSION, 0, 0); });
    winapi_clear_key_state();
    discard_queue();
    winapi_clear_paint_log();
    seen.clear();
    on_message = nullptr;
  }
  void TearDown() override {
    session_set_refresh_post(nullptr);
    for (HWND w : windows_) DestroyWindow(w);
    session_state_reset();
    discard_queue();
  }

  // Dispatches whatever is queued for this thread (stale refresh requests
  // of an earlier test included).
  static void discard_queue() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  static LRESULT CALLBACK test_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_AP_SESSION) {
      session_refresh();
      return 0;
    }
    if (msg >= WM_USER && msg < WM_USER + 100) {
      seen.push_back(msg);
      if (on_message) on_message(msg);
      return LRESULT(msg - WM_USER);
    }
    return DefWindowProcW(h, msg, w, l);
  }

  // A window of this thread whose client area is width x height.
  HWND make_window(int width, int height, DWORD style = 0, HWND parent = nullptr, HINSTANCE instance = nullptr,
                   WNDPROC proc = test_proc) {
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = test_proc;
      wc.lpszClassName = u"SessionTestWindow";
      return RegisterClassExW(&wc);
    }();
    EXPECT_NE(atom, 0);
    HWND w = CreateWindowExW(0, u"SessionTestWindow", nullptr, style, 0, 0, width, height, parent, nullptr, instance,
                             nullptr);
    EXPECT_NE(w, nullptr);
    if (proc != test_proc) SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    windows_.push_back(w);
    return w;
  }

  // The code raised by f, 0 when none.
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (const ApSignal& s) {
      ap_return_point_restore();
      return s.code;
    }
    return 0;
  }

 private:
  std::vector<HWND> windows_;
};
