// Terminal emulation on the session window: a small termcap-style interface
// for a console stream shown there, the cursor step call-back of the output
// encoder (session_term_op), scrolling, the caret and the invalidation
// family.
//
// Everything works on the session state (platform/session_state.h): cursor,
// scroll region, caret mode, metrics. Window calls go to session_window (or
// the window given); without a session window they do nothing while the
// state still changes.
//
// Capabilities: "li" and "co" are numbers read from the configuration
// ("session_rows", default 16 within 2..1023; "session_cols", default 77
// within 32..1023); no flags; sixteen string capabilities, each a one-letter
// code string "A".."P" that term_puts performs:
//   ce A, cl B, cm C, ks D, sr E (scroll reverse), ti F, vi G (caret hidden),
//   ve H (underline caret), vs I (bar caret), cs J, cd K, nd L, up M, te N,
//   ke O, vb P; all but E, G, H and I perform nothing.
// Cursor motion ("C") and the scroll region ("J") go through term_goto.
//
// Example, the output encoder after a line feed:
//     session_term_op(record, -2);   // next row, or scroll the region up
//
// Single-threaded. Tested by tests/session/terminal_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/window.h"

// The two attribute slots set by session_term_op (read by nothing here).
extern int32_t term_attribute[2];

struct TermCap {
  char name[3];  // two letters
  char code[2];  // one letter
  void (*op)();  // null: performs nothing
};
extern const TermCap term_cap_table[16];

// ---- capabilities ----
// 1 when name equals the configured "TERM" (narrow lookup) byte for byte.
int term_getent(char* buffer, const char* name);
// "li", "co": the configured size; any other name: -1.
int term_getnum(const char* name);
int term_getflag(const char* name);
// The code string of the capability named by the first two letters; null
// when none matches (also for a name shorter than two letters).
const char* term_getstr(const char* name);
// "C": cursor column a, row b; "J": region bottom a, top b. Always null.
const char* term_goto(const char* cap, int a, int b);
// Performs the code string's operation (first letter "A".."P").
void term_puts(const char* code, int a, int b, int c);
// Both rows of the region; the bottom.
int term_scroll_region(int32_t* top, int32_t* bottom);

// The output encoder's call-back: 1 column + 1; 2 set an attribute slot
// (record[0] 7: the first, 15: the second, to record[1]); 3 both slots
// (record[1], record[2]); -1 column - 1 (not below 0); -2 new line; -3
// column 0 and a new line. Returns op.
int session_term_op(const uint8_t* record, int op);

// ---- scrolling ----
void term_scroll_reverse();
// On the region's top row: scroll the region down n lines; else row - 1.
void session_scroll_reverse_n(int n);
// On the region's bottom row: scroll the region up n lines; else nothing.
void session_scroll_forward_n(int n);
void session_scroll_up_line();
void session_scroll_by(int columns, int rows, int update);

// ---- caret, focus, frame ----
void session_create_caret(HWND window);
// At the cursor when the session window has the focus (or the flag is set).
void session_place_caret();
void session_update(HWND window);
HWND session_focus();
BOOL post_frame_message(HWND window, int64_t value);

// ---- invalidation (never erasing unless told) ----
// A null window does nothing in every one of them.
void invalidate_from(HWND window, int y, int erase);
void invalidate_rows_from(HWND window, int row);
void invalidate_all(HWND window);
void invalidate_rect(HWND window, const RECT* rect);
void invalidate_row_range(HWND window, int first, int last);
void invalidate_band(HWND window, int index, int height, int erase);
void invalidate_row(HWND window, int row);
void invalidate_session_row(int row);
void invalidate_row_tail(HWND window, int row, int column);
void invalidate_frame_row(int row);
void invalidate_cursor_row(HWND window);
