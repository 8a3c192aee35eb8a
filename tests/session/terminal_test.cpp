// Terminal emulation on a headless session window (640 x 400 client, 8 x 16
// cells): the capabilities read from the configuration, the code strings,
// cursor motion, every session_term_op code, scroll rectangles at the
// region's top and bottom with and without a session window, the caret in its
// three modes, and each row of the invalidation table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/config.h"
#include "platform/registry_store.h"
#include "platform/session_term.h"
#include "tests/config/scoped_env.h"
#include "tests/registry/temp_registry.h"
#include "tests/session/session_fixture.h"

namespace {

// RECT has no comparison operator of its own, so the edges are compared one by one.
bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string text(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// Creating the session window is left to install() rather than done in SetUp, because some tests
// need the terminal state without a window. The frame is 700 wide and the window 640, so the right
// edge of a logged rectangle also tells which of them was used.
class Terminal : public SessionTest {
 protected:
  HWND window = nullptr;
  HWND frame = nullptr;
  void install() {
    frame = make_window(700, 500);
    window = make_window(640, 400, WS_CHILD, frame);
    session_install(SessionSetup{window, frame, 8, 16, 0});
    // Creating and installing the windows may paint; clearing the log here lets only_call count
    // just what the test itself causes.
    winapi_clear_paint_log();
  }
  // The only paint call logged since the log was cleared.
  static WinapiPaintCall only_call() {
    auto log = winapi_paint_log();
    EXPECT_EQ(log.size(), 1u);
    // An ASSERT cannot be used in a function that returns a value, so an empty log gives a blank
    // call and the test fails on its checks instead of reading past the end.
    return log.empty() ? WinapiPaintCall{} : log[0];
  }
};

// ---- capabilities from the configuration ----

class TerminalConfig : public Terminal {
 protected:
  TempRegistry registry;
  ScopedEnv env;
  void SetUp() override {
    Terminal::SetUp();
    registry_store_reset();
    // An empty command tail and the two unset variables leave the size to the defaults until a row
    // of the test sets a value.
    config_set_command_tail(u"");
    env.unset("session_rows");
    env.unset("session_cols");
  }
};

TEST_F(TerminalConfig, NumbersWithinTheirBoundsOrTheDefault) {
  struct Row {
    const char* cap;
    const char* value;  // null: unset
    int expected;
  };
  // Rows are accepted from 2 to 1023 and columns from 32 to 1023. A value outside is not clamped
  // but replaced by the default: 1024 rows give 16, not 1023. Text that is no number and negative
  // values do the same.
  const Row rows[] = {
      {"li", nullptr, 16}, {"li", "1", 16},    {"li", "2", 2},       {"li", "40", 40},  {"li", "1023", 1023},
      {"li", "1024", 16},  {"li", "5000", 16}, {"li", "rows", 16},   {"li", "-3", 16},
      {"co", nullptr, 77}, {"co", "31", 77},   {"co", "32", 32},     {"co", "1023", 1023},
      {"co", "1024", 77},  {"co", "wide", 77},
  };
  for (const Row& row : rows) {
    const char* name = std::strcmp(row.cap, "li") == 0 ? "session_rows" : "session_cols";
    if (row.value) env.set(name, row.value);
    else env.unset(name);
    EXPECT_EQ(term_getnum(row.cap), row.expected) << row.cap << " " << (row.value ? row.value : "unset");
  }
  // The capability name must match in full here, unlike in term_getstr, where the first two
  // letters decide.
  EXPECT_EQ(term_getnum("lines"), -1);
  EXPECT_EQ(term_getnum("l"), -1);
  EXPECT_EQ(term_getflag("am"), 0);
}

TEST_F(TerminalConfig, TerminalNameComparedWithTheConfiguredTerm) {
  struct Row {
    const char* term;  // null: unset
    const char* name;
    int expected;
  };
  // The whole name has to match: xterm is no match for xterm-256color. Once TERM has a value, the
  // built-in WIN is no longer accepted.
  const Row rows[] = {
      {nullptr, "WIN", 1},          {nullptr, "win", 0},  // the built-in default, byte for byte
      {"", "WIN", 1},                                     // an empty value falls through to it
      {"xterm-256color", "xterm-256color", 1},
      {"xterm-256color", "xterm", 0}, {"xterm-256color", "WIN", 0},
  };
  char buffer[16];
  for (const Row& row : rows) {
    if (row.term) env.set("TERM", row.term);
    else env.unset("TERM");
    EXPECT_EQ(term_getent(buffer, row.name), row.expected) << (row.term ? row.term : "unset") << " " << row.name;
  }
}

// ---- string capabilities and code strings ----

TEST_F(Terminal, SixteenNamesGiveTheirCodeLetters) {
  // The position decides the letter: ce at 0 gives A, cm at 2 gives C, sr at 4 gives E, cs at 9
  // gives J and vb at 15 gives P. The other tests pass these letters to term_goto and term_puts,
  // so changing the order changes their meaning.
  const char* names[16] = {"ce", "cl", "cm", "ks", "sr", "ti", "vi", "ve",
                           "vs", "cs", "cd", "nd", "up", "te", "ke", "vb"};
  for (int i = 0; i < 16; ++i) {
    const char* code = term_getstr(names[i]);
    ASSERT_NE(code, nullptr) << names[i];
    EXPECT_EQ(std::string(code), std::string(1, char('A' + i))) << names[i];
  }
  EXPECT_EQ(std::string(term_getstr("cex")), "A") << "the first two letters decide";
  // Wrong case, swapped letters and names shorter than two letters all miss.
  for (const char* miss : {"zz", "Ce", "ec", "c", "", "s"}) EXPECT_EQ(term_getstr(miss), nullptr) << miss;
  // A one-byte allocation: reading a second byte would be caught by the
  // address sanitizer.
  std::unique_ptr<char[]> empty(new char[1]{0});
  EXPECT_EQ(term_getstr(empty.get()), nullptr);
  EXPECT_EQ(term_getstr(nullptr), nullptr);
}

TEST_F(Terminal, GotoMovesTheCursorAndSetsTheRegion) {
  // The column comes first, then the row. With J the same two places hold the bottom and then the
  // top of the region, so 20, 3 means rows 3 to 20.
  EXPECT_EQ(term_goto("C", 5, 3), nullptr);
  EXPECT_EQ(session_cursor_col, 5);
  EXPECT_EQ(session_cursor_row, 3);
  EXPECT_EQ(term_goto("J", 20, 3), nullptr);
  int32_t top = 0, bottom = 0;
  EXPECT_EQ(term_scroll_region(&top, &bottom), 20);
  EXPECT_EQ(top, 3);
  EXPECT_EQ(bottom, 20);
  // Only the exact one-letter strings C and J act. A doubled letter, the capability's own name and
  // an empty string leave the cursor and region alone.
  for (const char* other : {"CC", "cm", "X", ""}) term_goto(other, 9, 9);
  EXPECT_EQ(session_cursor_col, 5);
  EXPECT_EQ(session_cursor_row, 3);
  EXPECT_EQ(session_region_top, 3);
  EXPECT_EQ(session_region_bottom, 20);
}

TEST_F(Terminal, PutsPerformsTheCaretCodesAndNothingElse) {
  install();
  term_puts("G", 0, 0, 0);
  EXPECT_EQ(session_caret_mode, 0);
  term_puts("I", 0, 0, 0);
  EXPECT_EQ(session_caret_mode, 2);
  term_puts("H", 0, 0, 0);
  EXPECT_EQ(session_caret_mode, 1);
  // The cursor is away from the edges and the arguments below are not zero, so a code that moved
  // it would be noticed. E is missing from the list because it does act: it moves up or scrolls,
  // as the next test shows.
  session_cursor_row = session_cursor_col = 4;
  for (const char* nothing : {"A", "B", "C", "D", "F", "J", "K", "L", "M", "N", "O", "P", "Q", "a", "@", ""})
    term_puts(nothing, 1, 2, 3);
  term_puts(nullptr, 1, 2, 3);
  EXPECT_EQ(session_caret_mode, 1);
  EXPECT_EQ(session_cursor_row, 4);
  EXPECT_EQ(session_cursor_col, 4);
  EXPECT_TRUE(winapi_paint_log().empty());
}

// ---- scrolling ----

TEST_F(Terminal, ScrollReverseOnTheTopRowScrollsTheRegionDownElsewhereMovesUp) {
  install();
  term_goto("J", 20, 3);
  // One row below the region's top, so the first E only moves from row 4 to 3 and the second, now
  // on the top row, scrolls.
  term_goto("C", 0, 4);
  term_puts(term_getstr("sr"), 0, 0, 0);
  EXPECT_EQ(session_cursor_row, 3);
  EXPECT_TRUE(winapi_paint_log().empty());
  term_puts(term_getstr("sr"), 0, 0, 0);
  EXPECT_EQ(session_cursor_row, 3);
  WinapiPaintCall c = only_call();
  EXPECT_EQ(c.kind, WinapiPaintCall::kScroll);
  EXPECT_EQ(c.hwnd, window);
  EXPECT_EQ(c.dx, 0);
  EXPECT_EQ(c.dy, 16);
  // The region's rows 3 to 20 span 3 * 16 = 48 down to 21 * 16 - 1 = 335, one pixel short of the
  // next row.
  EXPECT_TRUE(same(c.rect, RECT{0, 48, 640, 21 * 16 - 1})) << text(c.rect);
  // n lines at once, whatever n, only on the top row.
  winapi_clear_paint_log();
  session_scroll_reverse_n(3);
  EXPECT_EQ(only_call().dy, 48);
}

TEST_F(Terminal, ScrollForwardOnlyOnTheBottomRow) {
  install();
  term_goto("J", 20, 3);
  term_goto("C", 7, 19);
  // Row 19 is one above the bottom, and there the call does nothing: it neither scrolls nor moves
  // the cursor, unlike a new line.
  session_scroll_forward_n(2);
  EXPECT_TRUE(winapi_paint_log().empty());
  EXPECT_EQ(session_cursor_row, 19);
  term_goto("C", 7, 20);
  session_scroll_forward_n(2);
  WinapiPaintCall c = only_call();
  EXPECT_EQ(c.dy, -32);
  EXPECT_TRUE(same(c.rect, RECT{0, 48, 640, 335})) << text(c.rect);
  EXPECT_EQ(session_cursor_row, 20);
}

TEST_F(Terminal, ScrollUpLineAndScrollBy) {
  install();
  term_goto("J", 20, 3);
  session_scroll_up_line();
  WinapiPaintCall c = only_call();
  EXPECT_EQ(c.dy, -16);
  // The bottom edge is 20 * 16 = 320, so the region's last row stays out of this scroll, while the
  // forward and reverse scrolls reach 335.
  EXPECT_TRUE(same(c.rect, RECT{0, 48, 640, 320})) << text(c.rect);
  winapi_clear_paint_log();
  // Distances are given in cells: 2 columns of 8 make 16 and -1 row of 16 makes -16. The last
  // argument asks for an update of the window after the scroll; with 0 there is only the scroll.
  session_scroll_by(2, -1, 1);
  auto log = winapi_paint_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, WinapiPaintCall::kScroll);
  EXPECT_TRUE(log[0].whole);
  EXPECT_EQ(log[0].dx, 16);
  EXPECT_EQ(log[0].dy, -16);
  EXPECT_EQ(log[1].kind, WinapiPaintCall::kUpdate);
  winapi_clear_paint_log();
  session_scroll_by(0, 1, 0);
  EXPECT_EQ(only_call().kind, WinapiPaintCall::kScroll);
}

// ---- the output encoder's call-back ----

TEST_F(Terminal, EveryTermOpCode) {
  struct Row {
    const char* what;
    int row, col;  // before (region 3..20)
    uint8_t record[3];
    int op;
    int row_after, col_after, attr0, attr1;
    int scrolls;  // ScrollWindow calls (dy -16 each)
  };
  // In op 2 the first byte selects the slot: 7 stores the second byte in slot 0, 15 stores it in
  // slot 1, and the third byte is ignored. Op 3 stores the second and third bytes whatever the
  // first is. A new line scrolls only when the row equals the region's bottom: at 20 it scrolls
  // and stays, at 22 it goes on to 23.
  const Row rows[] = {
      {"1 next column", 5, 9, {0, 0, 0}, 1, 5, 10, 0, 0, 0},
      {"2 first slot", 5, 9, {7, 33, 44}, 2, 5, 9, 33, 0, 0},
      {"2 second slot", 5, 9, {15, 33, 44}, 2, 5, 9, 0, 33, 0},
      {"2 other selector", 5, 9, {8, 33, 44}, 2, 5, 9, 0, 0, 0},
      {"3 both slots", 5, 9, {0, 33, 44}, 3, 5, 9, 33, 44, 0},
      {"-1 back", 5, 9, {0, 0, 0}, -1, 5, 8, 0, 0, 0},
      {"-1 at column 0", 5, 0, {0, 0, 0}, -1, 5, 0, 0, 0, 0},
      {"-2 new line", 5, 9, {0, 0, 0}, -2, 6, 9, 0, 0, 0},
      {"-2 on the bottom row scrolls", 20, 9, {0, 0, 0}, -2, 20, 9, 0, 0, 1},
      {"-2 below the region moves on", 22, 9, {0, 0, 0}, -2, 23, 9, 0, 0, 0},
      {"-3 carriage return and new line", 5, 9, {0, 0, 0}, -3, 6, 0, 0, 0, 0},
      {"-3 on the bottom row scrolls", 20, 9, {0, 0, 0}, -3, 20, 0, 0, 0, 1},
      {"other op", 5, 9, {7, 1, 1}, 4, 5, 9, 0, 0, 0},
      {"op 0", 5, 9, {7, 1, 1}, 0, 5, 9, 0, 0, 0},
  };
  install();
  for (const Row& row : rows) {
    term_goto("J", 20, 3);
    term_goto("C", row.col, row.row);
    // Cleared for every row of the table, so a value stored by an earlier op cannot pass for the
    // result of this one.
    term_attribute[0] = term_attribute[1] = 0;
    winapi_clear_paint_log();
    // The op itself is returned, also for codes that do nothing.
    EXPECT_EQ(session_term_op(row.record, row.op), row.op) << row.what;
    EXPECT_EQ(session_cursor_row, row.row_after) << row.what;
    EXPECT_EQ(session_cursor_col, row.col_after) << row.what;
    EXPECT_EQ(term_attribute[0], row.attr0) << row.what;
    EXPECT_EQ(term_attribute[1], row.attr1) << row.what;
    auto log = winapi_paint_log();
    // Must stop the test on a mismatch, because log[0] is read next.
    ASSERT_EQ(int(log.size()), row.scrolls) << row.what;
    if (row.scrolls) {
      EXPECT_EQ(log[0].dy, -16) << row.what;
      EXPECT_TRUE(same(log[0].rect, RECT{0, 48, 640, 335})) << row.what << " " << text(log[0].rect);
    }
  }
}

TEST_F(Terminal, WithoutASessionWindowTheStateStillChanges) {
  const uint8_t record[3] = {0, 0, 0};
  term_goto("J", 10, 2);
  term_goto("C", 4, 10);
  session_term_op(record, -3);  // bottom row: a scroll that has no window to act on
  EXPECT_EQ(session_cursor_row, 10);
  EXPECT_EQ(session_cursor_col, 0);
  // On the region's top row the reverse scroll would need the window; from row 5 further down it
  // is a plain move to row 4, which must work without one.
  term_goto("C", 4, 2);
  term_scroll_reverse();
  session_scroll_up_line();
  session_scroll_by(1, 1, 1);
  session_scroll_forward_n(1);
  term_goto("C", 4, 5);
  term_scroll_reverse();
  EXPECT_EQ(session_cursor_row, 4);
  EXPECT_TRUE(winapi_paint_log().empty());
}

// ---- caret ----

TEST_F(Terminal, CaretPlacedInTheThreeModesWithAndWithoutFocus) {
  install();
  term_goto("C", 5, 3);
  struct Row {
    int mode;
    int width, height;  // caret made by session_create_caret (0: none)
    int y;
  };
  // Mode 1 is a bar 2 high along the cell's bottom edge: on row 3 it starts at 4 * 16 - 2 = 62.
  // Mode 2 is a bar 2 wide and a full cell high, from y 48. Mode 0 makes no caret. Column 5 gives
  // x = 5 * 8 = 40 in all three.
  const Row rows[] = {{1, 8, 2, 4 * 16 - 2}, {2, 2, 16, 3 * 16}, {0, 0, 0, 3 * 16}};
  for (const Row& row : rows) {
    // Removes the caret of the previous row; otherwise mode 0 would appear to have made one.
    DestroyCaret();
    session_caret_mode = row.mode;
    session_create_caret(window);
    WinapiCaret made = winapi_caret();
    EXPECT_EQ(made.owner, row.width ? window : nullptr) << row.mode;
    EXPECT_EQ(made.width, row.width) << row.mode;
    EXPECT_EQ(made.height, row.height) << row.mode;
    if (!made.owner) CreateCaret(window, nullptr, 1, 1);  // to see where mode 0 would place one

    SetFocus(nullptr);
    // A position that no cell has, so an untouched caret can be told from a placed one. It is set
    // again before the check with the focus.
    SetCaretPos(-1, -1);
    session_place_caret();
    EXPECT_EQ(winapi_caret().position.x, -1) << "no focus: not placed, mode " << row.mode;
    // With this flag the caret is placed although the window lacks the focus. It is cleared again
    // so that the last check depends on the focus alone.
    session_caret_without_focus = 1;
    session_place_caret();
    EXPECT_EQ(winapi_caret().position.x, 40) << row.mode;
    EXPECT_EQ(winapi_caret().position.y, row.y) << row.mode;
    session_caret_without_focus = 0;
    SetCaretPos(-1, -1);
    SetFocus(window);
    EXPECT_EQ(session_focus(), window);
    session_place_caret();
    EXPECT_EQ(winapi_caret().position.y, row.y) << "with the focus, mode " << row.mode;
  }
  SetFocus(nullptr);
  DestroyCaret();
  session_create_caret(nullptr);
  EXPECT_EQ(winapi_caret().owner, nullptr);
}

// ---- invalidation ----

TEST_F(Terminal, InvalidationTable) {
  install();
  // Puts the cursor on row 7, which the cursor row entry expects as 7 * 16 = 112 to 128.
  term_goto("C", 0, 7);
  const RECT small{1, 2, 3, 4};
  struct Row {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the window and the small
    // rectangle are passed as arguments.
    void (*call)(HWND window, const RECT* small);
    bool on_frame;
    RECT expected;
    BOOL erase;
  };
  // Row n covers 16n to 16n + 16, and a row range includes its last row: 2 to 4 gives 32 to 80. A
  // band has its own height: index 3 of height 10 gives 30 to 40. A row tail starts one column
  // early, (10 - 1) * 8 = 72, and is held within 0 and the client width, so column 200 gives 640.
  const Row rows[] = {
      {"from", [](HWND w, const RECT*) { invalidate_from(w, 100, 1); }, false, {0, 100, 640, 400}, TRUE},
      {"from, no erase", [](HWND w, const RECT*) { invalidate_from(w, 100, 0); }, false, {0, 100, 640, 400}, FALSE},
      {"rows from", [](HWND w, const RECT*) { invalidate_rows_from(w, 5); }, false, {0, 80, 640, 400}, FALSE},
      {"all", [](HWND w, const RECT*) { invalidate_all(w); }, false, {0, 0, 640, 400}, FALSE},
      {"rect", [](HWND w, const RECT* r) { invalidate_rect(w, r); }, false, {1, 2, 3, 4}, FALSE},
      {"row range", [](HWND w, const RECT*) { invalidate_row_range(w, 2, 4); }, false, {0, 32, 640, 80}, FALSE},
      {"band", [](HWND w, const RECT*) { invalidate_band(w, 3, 10, 1); }, false, {0, 30, 640, 40}, TRUE},
      {"row", [](HWND w, const RECT*) { invalidate_row(w, 6); }, false, {0, 96, 640, 112}, FALSE},
      {"session row", [](HWND, const RECT*) { invalidate_session_row(6); }, false, {0, 96, 640, 112}, FALSE},
      {"row tail at 0", [](HWND w, const RECT*) { invalidate_row_tail(w, 6, 0); }, false, {0, 96, 640, 112}, FALSE},
      {"row tail at 10", [](HWND w, const RECT*) { invalidate_row_tail(w, 6, 10); }, false, {72, 96, 640, 112}, FALSE},
      {"row tail beyond", [](HWND w, const RECT*) { invalidate_row_tail(w, 6, 200); }, false, {640, 96, 640, 112},
       FALSE},
      {"frame row", [](HWND, const RECT*) { invalidate_frame_row(2); }, true, {0, 32, 700, 48}, FALSE},
      {"cursor row", [](HWND w, const RECT*) { invalidate_cursor_row(w); }, false, {0, 112, 640, 128}, FALSE},
  };
  for (const Row& row : rows) {
    winapi_clear_paint_log();
    row.call(window, &small);
    WinapiPaintCall c = only_call();
    EXPECT_EQ(c.kind, WinapiPaintCall::kInvalidate) << row.what;
    EXPECT_EQ(c.hwnd, row.on_frame ? frame : window) << row.what;
    EXPECT_TRUE(same(c.rect, row.expected)) << row.what << " " << text(c.rect);
    EXPECT_EQ(c.erase, row.erase) << row.what;
  }
  // A null window: nothing (a null window is every window of the screen to
  // InvalidateRect, and the rectangle would hold what nothing filled), except
  // for invalidate_rect, which passes the caller's rectangle on as it is.
  session_install(SessionSetup{nullptr, nullptr, 8, 16, 0});
  for (const Row& row : rows) {
    winapi_clear_paint_log();
    row.call(nullptr, &small);
    const bool passes_on = std::string(row.what) == "rect";
    EXPECT_EQ(winapi_paint_log().size(), passes_on ? 1u : 0u) << row.what;
  }
}

}  // namespace
