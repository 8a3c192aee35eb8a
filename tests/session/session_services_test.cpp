// Services around the session window: text metrics with the previous font
// selected again, the window utilities on a small tree, the locale
// separators, the user name's size rule, file deletion, the small table and
// path helpers, and the recorded beeps and debug output. (The boxes'
// standard-error output is checked by the whole-process tests.)
#include <gtest/gtest.h>

#include <cstdio>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "platform/session_services.h"
#include "tests/config/scoped_env.h"
#include "tests/session/session_fixture.h"
#include "winapi/debug.h"
#include "winapi/winerror.h"

namespace {

// Starts each test from the reset state of SessionTest, with no session window and no cell
// metrics. A test that depends on them has to call session_install itself, and its windows are
// destroyed in TearDown.
class Services : public SessionTest {};

// ---- metrics ----

TEST_F(Services, TextMetricsOfXWithThePreviousFontSelectedAgain) {
  HFONT wide = winapi_create_cell_font(7, 13);
  HFONT other = winapi_create_cell_font(5, 9);
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The height sits in the upper 16 bits and the width in the lower ones, so a cell 8 wide and 16
  // high reads 0x00100008. A null font measures whatever the context has selected.
  EXPECT_EQ(dc_text_metrics(dc, nullptr), uint32_t(16 << 16 | 8)) << "the context's own (system) font";
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(other));
  EXPECT_EQ(dc_text_metrics(dc, wide), uint32_t(13 << 16 | 7));
  // Measuring with another font must leave the context as it was. The later call with a null font
  // depends on this too: it yields 9 and 5 only if the smaller font is still selected.
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), reinterpret_cast<HGDIOBJ>(other));
  EXPECT_EQ(dc_text_height(dc, wide), 13);
  EXPECT_EQ(dc_text_width(dc, wide), 7);
  EXPECT_EQ(dc_text_metrics(dc, nullptr), uint32_t(9 << 16 | 5));
  // The context goes back before the fonts are deleted, because one of them is still selected into
  // it.
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  DeleteObject(reinterpret_cast<HGDIOBJ>(wide));
  DeleteObject(reinterpret_cast<HGDIOBJ>(other));
}

// At namespace scope because a window procedure is a plain function and can capture nothing. It
// must be set before the metrics of a window using font_proc are asked for.
HFONT window_font;
LRESULT CALLBACK font_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_GETFONT) return reinterpret_cast<LRESULT>(window_font);
  return DefWindowProcW(h, msg, w, l);
}

TEST_F(Services, WindowTextMetricsUseTheWindowsOwnFont) {
  window_font = winapi_create_cell_font(9, 18);
  HWND with_font = make_window(100, 100, 0, nullptr, nullptr, font_proc);
  HWND plain = make_window(100, 100);
  // Only the first window answers WM_GETFONT with a font. The second leaves the message to
  // DefWindowProcW and ends up with the same 8 x 16 as a context with its own font.
  EXPECT_EQ(window_text_metrics(with_font), uint32_t(18 << 16 | 9));
  EXPECT_EQ(window_text_metrics(plain), uint32_t(16 << 16 | 8));
  DeleteObject(reinterpret_cast<HGDIOBJ>(window_font));
}

TEST_F(Services, CharSizeIsTheInstalledMetrics) {
  int32_t width = -1;
  EXPECT_EQ(session_char_size(&width), 0);
  // The width starts at -1, so the 0 proves that it is written even while no metrics are
  // installed.
  EXPECT_EQ(width, 0);
  session_install(SessionSetup{nullptr, nullptr, 8, 16, 0});
  EXPECT_EQ(session_char_size(&width), 16);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(session_char_size(nullptr), 16);
}

// ---- window utilities ----

TEST_F(Services, WindowUtilitiesOnASmallTree) {
  static std::vector<std::pair<HWND, LPARAM>> heard;
  heard.clear();
  HWND frame = make_window(700, 500);
  HWND child = make_window(640, 400, WS_CHILD, frame);
  HWND grandchild = make_window(100, 100, WS_CHILD, child);
  HWND second = make_window(10, 10, WS_CHILD, frame);
  HWND owned = make_window(10, 10, 0, frame);  // a parent given, but not a child window
  session_install(SessionSetup{child, frame, 8, 16, 0});

  EXPECT_EQ(child_parent(grandchild), child);
  EXPECT_EQ(child_parent(child), frame);
  EXPECT_EQ(child_parent(frame), nullptr);
  EXPECT_EQ(child_parent(owned), nullptr);
  EXPECT_EQ(session_top_of(nullptr), nullptr);
  EXPECT_EQ(session_top_of(child), frame);
  EXPECT_EQ(session_top_of(grandchild), frame);

  // Only child windows belong to the tree: the owned window hears nothing.
  seen.clear();
  // The reply is 7 because test_proc returns the message's offset from WM_USER. Each window
  // records the message once, so the size of seen counts the windows reached.
  EXPECT_EQ(send_to_tree(frame, WM_USER + 7, 0, 0), 7);
  EXPECT_EQ(seen.size(), 4u);  // grandchild, child, second, frame

  winapi_clear_paint_log();
  seen.clear();
  // Two effects are expected: the given window is invalidated whole without erasing, and 0x8BA
  // goes to the top window. Here test_proc hands 0x8BA to DefWindowProcW, as it lies beyond
  // WM_USER + 99, so only the paint log is checked; the next test catches the message.
  session_notify_frame(grandchild, 42);
  auto log = winapi_paint_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].hwnd, grandchild);
  EXPECT_TRUE(log[0].whole);
  EXPECT_FALSE(log[0].erase);
  (void)second;
}


TEST_F(Services, SendToTreeVisitsChildrenBeforeTheirParent) {
  static std::vector<HWND> order;
  order.clear();
  struct P {
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
      if (msg == WM_USER + 1) {
        order.push_back(h);
        return 5;
      }
      // Records the value carried by the message, not the window that received it, so the test can
      // see what was passed on.
      if (msg == 0x8BA) {
        order.push_back(reinterpret_cast<HWND>(l));
        return 0;
      }
      return DefWindowProcW(h, msg, w, l);
    }
  };
  HWND top = make_window(10, 10, 0, nullptr, nullptr, P::proc);
  HWND a = make_window(10, 10, WS_CHILD, top, nullptr, P::proc);
  HWND a1 = make_window(10, 10, WS_CHILD, a, nullptr, P::proc);
  HWND b = make_window(10, 10, WS_CHILD, top, nullptr, P::proc);
  EXPECT_EQ(send_to_tree(top, WM_USER + 1, 0, 0), 5);
  // A whole subtree is finished before the next sibling: a1 and its parent a come before b, and
  // the top window is last.
  EXPECT_EQ(order, (std::vector<HWND>{a1, a, b, top}));
  // session_notify_frame sends 0x8BA with the value to the top window.
  session_install(SessionSetup{a, top, 8, 16, 0});
  order.clear();
  // The value is the handle of b while the window argument is a1, so finding b in the list shows
  // that the value arrived, and a single entry that it arrived once.
  session_notify_frame(a1, LPARAM(reinterpret_cast<intptr_t>(b)));
  EXPECT_EQ(order, (std::vector<HWND>{b}));
}

TEST_F(Services, OwnInstanceWindows) {
  EXPECT_EQ(is_own_instance_window(nullptr), 1);
  EXPECT_EQ(is_own_instance_window(make_window(10, 10)), 1) << "the program's instance is null here";
  // The instance is never used as a module; it only has to differ from the program's null one.
  EXPECT_EQ(is_own_instance_window(make_window(10, 10, 0, nullptr, reinterpret_cast<HINSTANCE>(0x1234))), 0);
}

TEST_F(Services, FocusFollowsMouseIsOffWithoutADesktop) { EXPECT_EQ(focus_follows_mouse(), 0); }

// ---- locale, user, files ----

TEST_F(Services, SeparatorsOfTheUsersLocale) {
  ScopedEnv env;
  env.set("LC_ALL", "C");
  char16_t buffer[8] = {u'?', u'?'};
  EXPECT_EQ(std::u16string(decimal_separator(buffer, 8)), u".");
  EXPECT_EQ(std::u16string(thousands_separator(buffer, 8)), u"");
  // Puts a visible unit back, so an empty string afterwards proves that the failing call wrote the
  // terminator. A single unit cannot hold both the separator and its terminator.
  buffer[0] = u'?';
  EXPECT_EQ(std::u16string(decimal_separator(buffer, 1)), u"") << "too small a buffer fails: left empty";
  // A locale with a decimal comma, where the machine has one.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
    // Opened only to learn whether the machine has this locale, then freed at once. The first one
    // found is enough, and with none of them the loop checks nothing.
    locale_t l = newlocale(LC_NUMERIC_MASK, name, locale_t(0));
    if (!l) continue;
    freelocale(l);
    env.set("LC_ALL", name);
    EXPECT_EQ(std::u16string(decimal_separator(buffer, 8)), u",") << name;
    break;
  }
}

TEST_F(Services, UserNameWithTheSizeRule) {
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = pw->pw_name;
  char16_t buffer[256];
  DWORD size = 256;
  ASSERT_TRUE(session_user_name(buffer, &size));
  EXPECT_EQ(size, expected.size() + 1) << "units with the terminator";
  EXPECT_EQ(std::u16string(buffer), std::u16string(expected.begin(), expected.end()));
  // The size is capacity on the way in and units needed on the way out. For a name of 4 letters, 5
  // succeeds, while 4 fails and is replaced by 5.
  size = DWORD(expected.size());  // one short
  EXPECT_FALSE(session_user_name(buffer, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, expected.size() + 1) << "the size needed";
}

TEST_F(Services, DeleteFile) {
  char path[] = "/tmp/kelvro-session-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The array's size counts the terminator, which must not become part of the string.
  const std::u16string wide(path, path + sizeof path - 1);
  EXPECT_TRUE(gdelete_file(wide.c_str()));
  EXPECT_NE(access(path, F_OK), 0);
  EXPECT_FALSE(gdelete_file(wide.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// ---- small helpers ----

TEST(SessionHelpers, CodeTableEightAndNothingOutside) {
  // Only 1 to 8 have entries. 0 and 9 lie just outside and give 0, as do the far values below,
  // which must not be used as an index.
  const int expected[10] = {0, 2, 4, 1, 3, 5, 8, 10, 12, 0};
  for (int i = 0; i <= 9; ++i) EXPECT_EQ(code_table8(i), expected[i]) << i;
  EXPECT_EQ(code_table8(-1), 0);
  EXPECT_EQ(code_table8(1 << 30), 0);
}

TEST(SessionHelpers, PathAppendJoinsWithSlash) {
  struct Row {
    const char16_t* directory;
    const char16_t* expected;
  };
  // A slash is added only when the directory is not empty and does not already end in a slash or
  // backslash.
  const Row rows[] = {
      {u"", u"name"}, {u"dir", u"dir/name"}, {u"dir/", u"dir/name"}, {u"dir\\", u"dir\\name"}, {u"/", u"/name"},
  };
  for (const Row& row : rows) {
    char16_t buffer[32];
    std::u16string(row.directory).copy(buffer, 31);
    // copy writes no terminator, and path_append needs one to find the end of the directory.
    buffer[std::u16string(row.directory).size()] = 0;
    EXPECT_EQ(path_append(buffer, u"name"), buffer);
    EXPECT_EQ(std::u16string(buffer), row.expected);
  }
}

TEST_F(Services, BeepAndDebugOutputAreRecorded) {
  // The count may already include beeps of earlier tests, so only its growth is compared.
  const uint64_t beeps = winapi_beep_count();
  session_beep();
  EXPECT_EQ(winapi_beep_count(), beeps + 1);
  winapi_clear_debug_output();
  debug_output(u"first");
  debug_output(u"second");
  EXPECT_EQ(winapi_debug_output(), (std::vector<std::u16string>{u"first", u"second"}));
}

TEST_F(Services, InfoAndErrorBoxesGiveTheFocusBack) {
  HWND w = make_window(10, 10);
  SetFocus(w);
  show_info_box(u"info");
  EXPECT_EQ(GetFocus(), w);
  show_error_box(u"error %d", 5);
  EXPECT_EQ(GetFocus(), w);
  // Takes the focus off the window before TearDown destroys it.
  SetFocus(nullptr);
}

}  // namespace
