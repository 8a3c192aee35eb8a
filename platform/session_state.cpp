// The session window's state and the seams to the layers around it (see
// platform/session_state.h).
#include "platform/session_state.h"

#include "platform/session_keys.h"
#include "platform/session_term.h"

// Defines the shared session variables and two optional callbacks through which other layers
// attach. Installing a session copies in its windows and metrics, while a reset installs an empty
// one and then restores the remaining state. Refresh requests and Caps Lock reports pass through
// the callbacks, and both cope with none being set.
HWND session_window = nullptr;
HWND session_frame = nullptr;
int32_t session_char_width = 0;
int32_t session_line_height = 0;
int32_t session_cursor_row = 0;
int32_t session_cursor_col = 0;
int32_t session_region_top = 0;
int32_t session_region_bottom = 24;
int32_t session_caret_mode = 1;
int32_t session_caret_without_focus = 0;
uint32_t session_modifiers = 0;
int32_t session_purge_flag = 1;

namespace {
SessionRefreshPost refresh_post = nullptr;
CapsLockSink caps_lock_sink = nullptr;
int caps_lock_told = -1;
}  // namespace

void session_install(const SessionSetup& setup) {
  session_window = setup.window;
  session_frame = setup.frame;
  session_char_width = setup.char_width;
  session_line_height = setup.line_height;
  session_caret_without_focus = setup.caret_without_focus;
}

void session_state_reset() {
  // The callbacks and the last Caps Lock state told are not touched by a reset.
  session_install(SessionSetup{nullptr, nullptr, 0, 0, 0});
  session_cursor_row = session_cursor_col = 0;
  session_region_top = 0;
  session_region_bottom = 24;
  session_caret_mode = 1;
  session_modifiers = 0;
  session_purge_flag = 1;
  term_attribute[0] = term_attribute[1] = 0;
  // Clearing the count is enough, since entries beyond it are not read.
  key_queue.count = 0;
  session_key_seen_reset();
}

void session_set_refresh_post(SessionRefreshPost post) { refresh_post = post; }

int session_request_refresh() { return refresh_post ? refresh_post() : 0; }

void session_set_caps_lock_sink(CapsLockSink sink) { caps_lock_sink = sink; }

void session_tell_caps_lock(int on) {
  // Recorded before the sink runs, so a sink that asks for the last state told gets the new one.
  caps_lock_told = on;
  if (caps_lock_sink) caps_lock_sink(on);
}

int session_caps_lock_told() { return caps_lock_told; }
