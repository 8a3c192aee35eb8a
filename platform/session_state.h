// The session window's state, shared by the key queue, the message boxes and
// the terminal emulation, and the seams at which other layers attach.
//
// A full session (a program with a session window) creates its windows,
// measures its font and then installs what it made with session_install; the
// operations of the layer only use the state. No such code exists in this
// program: worbex never installs a session, so session_window and
// session_frame stay null and the metrics 0, and every window operation of
// the layer does nothing while its state changes still happen. Tests install
// windows of a recorded client size (a headless session).
//
// Everything here is a plain process-wide static used by one thread, the one
// that owns the windows and pumps their messages.
//
// Tested by tests/session/ (through the operations that use the state).
#pragma once

#include <cstdint>

#include "winapi/window.h"

// ---- the session state ----
extern HWND session_window;             // the session window (null: none)
extern HWND session_frame;              // its frame window
extern int32_t session_char_width;      // pixels per column
extern int32_t session_line_height;     // pixels per row
extern int32_t session_cursor_row;      // text cursor
extern int32_t session_cursor_col;
extern int32_t session_region_top;      // rows of the scrolling region
extern int32_t session_region_bottom;   // (initially 0 and 24)
extern int32_t session_caret_mode;      // 0 hidden, 1 underline (initial), 2 bar
extern int32_t session_caret_without_focus;  // non-zero: place the caret without the focus
// bit 0 Shift down, 1 Ctrl down, 2 Alt down, 3 Caps Lock on, 4 Num Lock on,
// 5 Scroll Lock on; higher bits are kept as they are.
extern uint32_t session_modifiers;
extern int32_t session_purge_flag;      // 1: session_purge_keys_if_enabled purges

constexpr uint32_t kModShift = 0x01, kModCtrl = 0x02, kModAlt = 0x04;
constexpr uint32_t kModCapsLock = 0x08, kModNumLock = 0x10, kModScrollLock = 0x20;

// What a full session hands over once its windows exist and its font is
// measured.
struct SessionSetup {
  HWND window;
  HWND frame;
  int32_t char_width;
  int32_t line_height;
  int32_t caret_without_focus;
};
void session_install(const SessionSetup& setup);

// Every item above back to its initial value, the key queue emptied and the
// key-seen flag cleared (a session starting over; tests).
void session_state_reset();

// ---- seams to the layers around this one ----

// Asks for the session refresh (message 0x580 to the process's own window)
// and answers non-zero when the post succeeded. The channel installs its
// post_session_refresh when it creates its window; until then (and with null)
// every request fails, so a deferred key is refused rather than left waiting
// for a refresh that cannot come.
using SessionRefreshPost = int (*)();
void session_set_refresh_post(SessionRefreshPost post);
int session_request_refresh();

// The terminal-stream decoder's tty_set_caps_lock(on): the modifier
// operations tell it the Caps Lock state. The decoder installs its function
// when it starts; until then the state is only recorded.
using CapsLockSink = void (*)(int on);
void session_set_caps_lock_sink(CapsLockSink sink);
void session_tell_caps_lock(int on);
// The last state told (-1 before the first), whatever the sink.
int session_caps_lock_told();
