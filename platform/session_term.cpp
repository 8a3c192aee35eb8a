// Terminal emulation on the session window (see platform/session_term.h).
// Tested by tests/session/terminal_test.cpp.
#include "platform/session_term.h"

#include <algorithm>
#include <cstring>

#include "platform/config.h"
#include "platform/session_state.h"
#include "winapi/input.h"
#include "winapi/paint.h"

// Keeps a small terminal model (cursor, scroll region, caret mode) and turns changes to it into
// scroll, caret and repaint calls on the session window. A caller looks up a capability with
// term_getstr and hands the code to term_puts or term_goto, while session_term_op applies cursor
// steps and attributes directly. Rows and columns become pixels through session_line_height and
// session_char_width. A new caret mode shows only once session_create_caret runs again;
// session_place_caret then moves the caret to the cursor.
int32_t term_attribute[2] = {0, 0};

namespace {

void caret_hidden() { session_caret_mode = 0; }
void caret_underline() { session_caret_mode = 1; }
void caret_bar() { session_caret_mode = 2; }

// The client rectangle of a window, or nothing for null (or a window that
// is gone): the callers then have nothing to invalidate or scroll.
bool client_of(HWND window, RECT* rect) {
  *rect = RECT{};
  // InvalidateRect with a null window invalidates every window on the desktop, so callers must
  // return when this is false.
  return window && GetClientRect(window, rect);
}

// The region's rectangle for the scrolls of the new-line and reverse steps.
RECT region_rect() {
  RECT c{};
  client_of(session_window, &c);
  // With a line height of 16 and region rows 2 to 5 this gives top 32 and bottom 95.
  return RECT{c.left, session_region_top * session_line_height, c.right,
              (session_region_bottom + 1) * session_line_height - 1};
}

void scroll_region(int lines) {
  RECT r = region_rect();
  ScrollWindow(session_window, 0, lines * session_line_height, &r, nullptr);
}

// Invalidates the client rectangle r of window between two pixel rows.
void invalidate_rows(HWND window, RECT r, int top, int bottom) {
  r.top = top;
  r.bottom = bottom;
  InvalidateRect(window, &r, FALSE);
}

void new_line() {
  // On the bottom row the text moves and the cursor stays, so a line feed does not carry it out of
  // the region.
  if (session_cursor_row == session_region_bottom) {
    scroll_region(-1);
  } else {
    ++session_cursor_row;
  }
}

}  // namespace

// Entry i must hold the code 'A' + i, since term_puts turns the letter into an index.
const TermCap term_cap_table[16] = {
    {"ce", "A", nullptr},         {"cl", "B", nullptr},     {"cm", "C", nullptr},         {"ks", "D", nullptr},
    {"sr", "E", term_scroll_reverse}, {"ti", "F", nullptr}, {"vi", "G", caret_hidden},    {"ve", "H", caret_underline},
    {"vs", "I", caret_bar},       {"cs", "J", nullptr},     {"cd", "K", nullptr},         {"nd", "L", nullptr},
    {"up", "M", nullptr},         {"te", "N", nullptr},     {"ke", "O", nullptr},         {"vb", "P", nullptr},
};

int term_getent(char*, const char* name) {
  const char* term = config_lookup_narrow("TERM");
  return name && term && std::strcmp(name, term) == 0 ? 1 : 0;
}

int term_getnum(const char* name) {
  if (!name) return -1;
  if (std::strcmp(name, "li") == 0) return config_int_range(u"session_rows", 16, 2, 1023);
  if (std::strcmp(name, "co") == 0) return config_int_range(u"session_cols", 77, 32, 1023);
  return -1;
}

int term_getflag(const char*) { return 0; }

const char* term_getstr(const char* name) {
  // Two letters or more; a shorter name is read no further than its end.
  if (!name || !name[0] || !name[1]) return nullptr;
  // Letters past the second are ignored, so "cmx" also finds "cm" and yields "C". The result
  // points into the static table and must not be freed.
  for (int i = 15; i >= 0; --i)
    if (term_cap_table[i].name[0] == name[0] && term_cap_table[i].name[1] == name[1]) return term_cap_table[i].code;
  return nullptr;
}

// Expects the code from term_getstr, not the capability name. The state changes at once, so
// nothing is left to print, and term_puts does nothing with the null result.
const char* term_goto(const char* cap, int a, int b) {
  if (cap && std::strcmp(cap, "C") == 0) {
    session_cursor_col = a;
    session_cursor_row = b;
  } else if (cap && std::strcmp(cap, "J") == 0) {
    session_region_bottom = a;
    session_region_top = b;
  }
  return nullptr;
}

void term_puts(const char* code, int, int, int) {
  // Keeps the table index within 0..15. "G" gives 6, the vi entry, whose operation hides the
  // caret; later letters are ignored.
  if (!code || code[0] < 'A' || code[0] > 'P') return;
  if (auto op = term_cap_table[code[0] - 'A'].op) op();
}

int term_scroll_region(int32_t* top, int32_t* bottom) {
  *top = session_region_top;
  *bottom = session_region_bottom;
  return session_region_bottom;
}

// The record is read for op 2 and 3 only, so cursor steps need no valid record.
int session_term_op(const uint8_t* record, int op) {
  switch (op) {
    case 1: ++session_cursor_col; break;
    case 2:
      if (record[0] == 7) term_attribute[0] = record[1];
      else if (record[0] == 15) term_attribute[1] = record[1];
      break;
    case 3:
      term_attribute[0] = record[1];
      term_attribute[1] = record[2];
      break;
    case -3:
      session_cursor_col = 0;
      new_line();
      break;
    case -2: new_line(); break;
    case -1: session_cursor_col = std::max(session_cursor_col - 1, 0); break;
    default: break;
  }
  return op;
}

void term_scroll_reverse() { session_scroll_reverse_n(1); }

void session_scroll_reverse_n(int n) {
  // Away from the top row n has no effect: n = 3 still moves the cursor up one row and scrolls
  // nothing.
  if (session_cursor_row != session_region_top) {
    --session_cursor_row;
    return;
  }
  scroll_region(n);
}

void session_scroll_forward_n(int n) {
  if (session_cursor_row == session_region_bottom) scroll_region(-n);
}

void session_scroll_up_line() {
  RECT c{};
  client_of(session_window, &c);
  // The rectangle stops where the region's bottom row begins: rows 2 to 5 at height 16 give 32 to
  // 80.
  RECT r{c.left, session_region_top * session_line_height, c.right, session_region_bottom * session_line_height};
  ScrollWindow(session_window, 0, -session_line_height, &r, nullptr);
}

void session_scroll_by(int columns, int rows, int update) {
  // Null rectangles scroll the whole client area, whatever the scroll region is.
  ScrollWindow(session_window, columns * session_char_width, rows * session_line_height, nullptr, nullptr);
  if (update) UpdateWindow(session_window);
}

void session_create_caret(HWND window) {
  if (!window) return;
  if (session_caret_mode == 1) CreateCaret(window, nullptr, session_char_width, 2);
  else if (session_caret_mode == 2) CreateCaret(window, nullptr, 2, session_line_height);
}

void session_place_caret() {
  if (!session_window) return;
  // A message queue has one caret for all its windows, so moving it while another window has the
  // focus could displace that window's caret.
  if (GetFocus() != session_window && !session_caret_without_focus) return;
  const int x = session_cursor_col * session_char_width;
  // The underline covers the last two pixel rows of the line: row 2 at height 16 gives 3 * 16 - 2
  // = 46, while a bar starts at 32.
  const int y = session_caret_mode == 1 ? (session_cursor_row + 1) * session_line_height - 2
                                        : session_cursor_row * session_line_height;
  SetCaretPos(x, y);
}

void session_update(HWND window) {
  if (window) UpdateWindow(window);
}

HWND session_focus() { return GetFocus(); }

// The message is queued, not sent: the result tells whether queuing worked, not that the value was
// handled.
BOOL post_frame_message(HWND window, int64_t value) { return PostMessageW(window, 0x8B7, WPARAM(value), 0); }

void invalidate_from(HWND window, int y, int erase) {
  RECT r{};
  if (!client_of(window, &r)) return;  // nothing filled the rectangle
  r.top = y;
  InvalidateRect(window, &r, erase);
}

void invalidate_rows_from(HWND window, int row) {
  RECT r{};
  if (!client_of(window, &r)) return;
  r.top = row * session_line_height;
  InvalidateRect(window, &r, FALSE);
}

void invalidate_all(HWND window) {
  RECT r{};
  if (!client_of(window, &r)) return;
  InvalidateRect(window, &r, FALSE);
}

void invalidate_rect(HWND window, const RECT* rect) { InvalidateRect(window, rect, FALSE); }

// The last row is included: rows 2 to 4 at height 16 give 32 to 80, and a RECT's bottom edge is
// exclusive.
void invalidate_row_range(HWND window, int first, int last) {
  RECT r{};
  if (!client_of(window, &r)) return;  // nothing filled the rectangle
  invalidate_rows(window, r, first * session_line_height, (last + 1) * session_line_height);
}

void invalidate_band(HWND window, int index, int height, int erase) {
  RECT r{};
  if (!client_of(window, &r)) return;
  r.top = index * height;
  r.bottom = index * height + height;
  InvalidateRect(window, &r, erase);
}

void invalidate_row(HWND window, int row) {
  RECT r{};
  if (!client_of(window, &r)) return;
  invalidate_rows(window, r, row * session_line_height, row * session_line_height + session_line_height);
}

void invalidate_session_row(int row) { invalidate_row(session_window, row); }

void invalidate_row_tail(HWND window, int row, int column) {
  RECT r{};
  if (!client_of(window, &r)) return;
  // Starts one column early, so the cell before the given column is repainted too: column 5 at
  // width 8 starts at 32. The minimum keeps left from passing the right edge.
  r.left = column == 0 ? 0 : std::min((column - 1) * session_char_width, int(r.right));
  invalidate_rows(window, r, row * session_line_height, row * session_line_height + session_line_height);
}

void invalidate_frame_row(int row) {
  RECT r{};
  if (!client_of(session_frame, &r)) return;
  r.left = 0;
  invalidate_rows(session_frame, r, row * session_line_height, row * session_line_height + session_line_height);
}

void invalidate_cursor_row(HWND window) { invalidate_row(window, session_cursor_row); }
