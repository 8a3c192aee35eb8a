// The stand-ins the session layer uses: key-state table, focus and caret per
// thread, beeps, queue status, client areas and update regions, the window
// tree, device contexts and fonts, locale separators, user name, debug sink,
// file deletion and the desktop setting.
#include <gtest/gtest.h>

#include <pwd.h>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "winapi/debug.h"
#include "winapi/file_delete.h"
#include "winapi/gdi.h"
#include "winapi/input.h"
#include "winapi/locale.h"
#include "winapi/paint.h"
#include "winapi/user.h"
#include "winapi/window_tree.h"
#include "winapi/winerror.h"

namespace {

// Handles nothing itself, so what the tests see from a window is the default procedure's
// behaviour. ContextsAndFonts relies on this when it expects WM_GETFONT to answer 0.
LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Gives each test an empty message queue and paint log, and destroys the windows made through
// make(). Key states, the caret, the beep count and the debug output are not reset here, so tests
// that use them clear them or compare with an earlier reading.
class Stand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static local registers the class on the first SetUp only; later tests reuse the atom,
    // although each test has its own fixture object.
    static ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = plain_proc;
      wc.lpszClassName = u"StandInTestWindow";
      return RegisterClassExW(&wc);
    }();
    ASSERT_NE(atom, 0);
    // Messages left by an earlier test would otherwise upset checks such as GetQueueStatus
    // returning 0 at the start.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    winapi_clear_paint_log();
  }
  void TearDown() override {
    // Runs in creation order, so a parent goes before its children, and the list can hold windows
    // a test has already destroyed. The result is therefore not checked.
    for (HWND w : made_) DestroyWindow(w);
  }
  // The position (5, 7) is deliberately not the origin: a client rectangle starting at (0, 0) then
  // cannot be the window's position by mistake. EXPECT is used because ASSERT needs a function
  // returning void.
  HWND make(int width, int height, DWORD style = 0, HWND parent = nullptr) {
    HWND w = CreateWindowExW(0, u"StandInTestWindow", nullptr, style, 5, 7, width, height, parent, nullptr, nullptr,
                             nullptr);
    EXPECT_NE(w, nullptr);
    made_.push_back(w);
    return w;
  }
  std::vector<HWND> made_;
};

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(Stand, KeyStateTable) {
  winapi_clear_key_state();
  // The high bit (0x80) means down and the low bit (0x01) toggled, so 0x81 is both and the 0x01
  // below is toggled only.
  winapi_set_key_state(VK_MENU, 0x81);
  winapi_set_key_state(VK_CAPITAL, 0x01);
  BYTE state[256];
  ASSERT_TRUE(GetKeyboardState(state));
  EXPECT_EQ(state[VK_MENU], 0x81);
  EXPECT_EQ(state[VK_CAPITAL], 0x01);
  EXPECT_EQ(state[VK_SHIFT], 0);
  // The down state is the sign bit of a SHORT. Without the cast the value would compare as -32768,
  // not 0x8000. The exact match also shows that the toggle bit is not passed on.
  EXPECT_EQ(uint16_t(GetAsyncKeyState(VK_MENU)), 0x8000);
  EXPECT_EQ(GetAsyncKeyState(VK_CAPITAL), 0) << "toggled is not down";
  // 300 lies beyond the 256 entries of the table and must read as a key that is up.
  EXPECT_EQ(GetAsyncKeyState(300), 0);
  EXPECT_FALSE(GetKeyboardState(nullptr));
  winapi_clear_key_state();
}

TEST_F(Stand, FocusBelongsToTheThreadAndItsWindows) {
  HWND w = make(10, 10);
  EXPECT_EQ(SetFocus(w), nullptr);
  EXPECT_EQ(GetFocus(), w);
  std::thread([&] {
    EXPECT_EQ(GetFocus(), nullptr) << "another thread has its own focus";
    // Null is also what SetFocus returns when nothing had the focus, so the last error on the next
    // line is what proves the refusal.
    EXPECT_EQ(SetFocus(w), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE)) << "a window of another thread";
    EXPECT_EQ(GetFocus(), nullptr);
  }).join();
  // Returns the window that had the focus, which shows that the refused call on the other thread
  // changed nothing here.
  EXPECT_EQ(SetFocus(nullptr), w);
  SetFocus(w);
  DestroyWindow(w);
  EXPECT_EQ(GetFocus(), nullptr) << "a destroyed window loses the focus";
}

TEST_F(Stand, CaretIsRecorded) {
  HWND w = make(10, 10);
  POINT p;
  // Removes a caret that may be left from before; whether there was one does not matter, so the
  // result is ignored.
  DestroyCaret();
  EXPECT_FALSE(SetCaretPos(1, 2)) << "no caret";
  EXPECT_FALSE(GetCaretPos(&p));
  ASSERT_TRUE(CreateCaret(w, nullptr, 8, 2));
  ASSERT_TRUE(SetCaretPos(16, 30));
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 16);
  EXPECT_EQ(p.y, 30);
  WinapiCaret c = winapi_caret();
  EXPECT_EQ(c.owner, w);
  EXPECT_EQ(c.width, 8);
  EXPECT_EQ(c.height, 2);
  ASSERT_TRUE(CreateCaret(w, nullptr, 2, 16));  // replaces it, at (0, 0)
  EXPECT_EQ(winapi_caret().position.x, 0);
  // A null owner is refused without harming the current caret: the DestroyCaret that follows still
  // finds one.
  EXPECT_FALSE(CreateCaret(nullptr, nullptr, 1, 1));
  EXPECT_TRUE(DestroyCaret());
  EXPECT_EQ(winapi_caret().owner, nullptr);
}

TEST_F(Stand, BeepsAreCounted) {
  const uint64_t before = winapi_beep_count();
  MessageBeep(0);
  MessageBeep(0x30);
  EXPECT_EQ(winapi_beep_count(), before + 2);
}

TEST_F(Stand, QueueStatusShowsPostedMessagesAndTicksWithoutTakingThem) {
  HWND w = make(10, 10);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 0, 0));
  // The high word holds the kinds now in the queue, the low word those added since the last call.
  // The call before the post returned 0, so the message counts as new and sets both.
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), (QS_POSTMESSAGE << 16) | QS_POSTMESSAGE);
  EXPECT_EQ(GetQueueStatus(QS_TIMER), 0u) << "masked by the flags";
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "still there";
  EXPECT_EQ(m.message, UINT(WM_USER));
  ASSERT_NE(SetTimer(w, 1, 10, nullptr), 0u);
  while (!(GetQueueStatus(QS_ALLINPUT) & QS_TIMER)) WaitMessage();
  // The loop's last call may already have reported the tick as new, so only the high word, what is
  // still waiting, is compared.
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT) >> 16, QS_TIMER);
  KillTimer(w, 1);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
}

TEST_F(Stand, ClientAreaAndUpdateRegion) {
  HWND w = make(640, 400);
  RECT r;
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_TRUE(same(r, RECT{0, 0, 640, 400}));
  EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
  // The two together span (10, 20) to (700, 500); cut to the 640 by 400 client area this gives the
  // (10, 20, 640, 400) expected below.
  RECT a{10, 20, 30, 40}, b{600, 380, 700, 500};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, TRUE);
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  EXPECT_TRUE(same(r, RECT{10, 20, 640, 400})) << "bounding rectangle, clipped to the client area";
  RECT part{0, 0, 100, 100};
  ValidateRect(w, &part);
  EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE)) << "a part does not cover it";
  ValidateRect(w, nullptr);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  InvalidateRect(w, nullptr, FALSE);
  ASSERT_TRUE(UpdateWindow(w));
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE)) << "updating paints it";
  auto log = winapi_paint_log();
  // Three InvalidateRect calls and one UpdateWindow; the ValidateRect and GetUpdateRect calls
  // leave no entry. Entry 1 keeps b as it was passed, not clipped.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(same(log[1].rect, b));
  EXPECT_TRUE(log[1].erase);
  EXPECT_TRUE(log[2].whole);
  EXPECT_EQ(log[3].kind, WinapiPaintCall::kUpdate);
  // Foreign and null windows: refused, nothing logged; except that a null
  // window is the whole screen to InvalidateRect, logged as such.
  winapi_clear_paint_log();
  EXPECT_FALSE(ScrollWindow(nullptr, 0, 16, nullptr, nullptr));
  EXPECT_FALSE(UpdateWindow(nullptr));
  EXPECT_FALSE(InvalidateRect(reinterpret_cast<HWND>(0x12345), nullptr, TRUE));
  EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(0x12345), &r));
  EXPECT_TRUE(winapi_paint_log().empty());
  EXPECT_TRUE(InvalidateRect(nullptr, &a, TRUE));
  log = winapi_paint_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].hwnd, nullptr);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  winapi_clear_paint_log();
  ASSERT_TRUE(ScrollWindow(w, 0, -16, &a, nullptr));
  log = winapi_paint_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dy, -16);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE)) << "scrolling leaves the region alone";
}

TEST_F(Stand, ParentsAndChildren) {
  HWND top = make(100, 100);
  HWND a = make(10, 10, WS_CHILD, top);
  // Created between the two children so that a sibling walk which wrongly counted owned windows
  // would meet it between a and b.
  HWND owned = make(10, 10, 0, top);
  HWND b = make(10, 10, WS_CHILD, top);
  HWND a1 = make(10, 10, WS_CHILD, a);
  EXPECT_EQ(GetParent(a1), a);
  EXPECT_EQ(GetParent(owned), top) << "the owner given";
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b) << "the owned window is no child";
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  EXPECT_EQ(GetWindow(a, GW_CHILD), a1);
  EXPECT_EQ(GetWindow(a1, GW_CHILD), nullptr);
  EXPECT_EQ(GetWindow(top, 99), nullptr);
  DestroyWindow(a);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindowLongPtrW(b, GWL_STYLE) & WS_CHILD, LONG_PTR(WS_CHILD));
}

TEST_F(Stand, ContextsAndFonts) {
  HWND w = make(10, 10);
  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ system = GetStockObject(SYSTEM_FONT);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), system);
  SIZE s;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"XYZ", 3, &s));
  // Three characters of the 8 by 16 system font: 3 * 8 = 24. With the 6 by 11 font below, two
  // characters give 12.
  EXPECT_EQ(s.cx, 24);
  EXPECT_EQ(s.cy, 16);
  HFONT f = winapi_create_cell_font(6, 11);
  EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(f)), system);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"XY", 2, &s));
  EXPECT_EQ(s.cx, 12);
  EXPECT_EQ(s.cy, 11);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr) << "not a font";
  EXPECT_FALSE(GetTextExtentPoint32W(dc, u"X", -1, &s));
  // The failed release must leave the context valid, since the release with the right window still
  // returns 1.
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0) << "not that window's context";
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_FALSE(GetTextExtentPoint32W(dc, u"X", 1, &s)) << "released";
  EXPECT_EQ(SendMessageW(w, WM_GETFONT, 0, 0), 0) << "the default procedure: the system font";
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x12345)), nullptr);
  DeleteObject(reinterpret_cast<HGDIOBJ>(f));
}

TEST_F(Stand, LocaleSeparatorsAndTheSizeRule) {
  const char* saved = getenv("LC_ALL");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  char16_t buffer[4] = {u'?', u'?', u'?', u'?'};
  // Sizes count the terminator: "." needs 2 units, so a buffer of 1 is too small. The C locale has
  // no thousands separator, which leaves the terminator alone and gives 1.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, nullptr, 0), 2) << "units needed";
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 4), 2);
  EXPECT_EQ(std::u16string(buffer), u".");
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, 4), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 2, buffer, 4), 0) << "only the two separators";
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 4), 2) << "an unknown locale counts as C";
  EXPECT_EQ(std::u16string(buffer), u".");
  // Puts the variable back for later tests, and keeps unset distinct from empty. The checks above
  // are EXPECTs, so a failed one does not skip this.
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(Stand, UserNameSizeRule) {
  const std::string name = getpwuid(geteuid())->pw_name;
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // The size includes the terminator: a four-letter name needs 5. The successful call reports the
  // same figure.
  EXPECT_EQ(size, name.size() + 1);
  std::u16string buffer(size, u'?');
  ASSERT_TRUE(GetUserNameW(buffer.data(), &size));
  EXPECT_EQ(size, name.size() + 1);
  EXPECT_EQ(buffer, std::u16string(name.begin(), name.end()) + u'\0');
  EXPECT_FALSE(GetUserNameW(buffer.data(), nullptr));
}

TEST_F(Stand, DeleteFileRefusesDirectoriesAndReportsWhatIsMissing) {
  char dir[] = "/tmp/kelvro-delete-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // Widens byte by byte, which is correct only for ASCII, as these paths are.
  auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  EXPECT_FALSE(DeleteFileW(wide(d).c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(wide(d + "/none").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(wide(d + "/no/none").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  rmdir(dir);
}

// A name holding a lone surrogate has no UTF-8 form: it is refused and the
// file that its replacement character would name stays.
TEST_F(Stand, DeleteFileRefusesALoneSurrogateAndKeepsTheReplacementsFile) {
  char dir[] = "/tmp/kelvro-delete-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string replaced = std::string(dir) + "/a\xEF\xBF\xBD";  // "a" U+FFFD
  FILE* f = fopen(replaced.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::u16string lone(dir, dir + strlen(dir));
  lone += u"/a";
  // A high surrogate at the end of the name, with no low half after it. A lossy conversion would
  // make it U+FFFD and so reach the file created above.
  lone += char16_t(0xD800);
  EXPECT_FALSE(DeleteFileW(lone.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(access(replaced.c_str(), F_OK), 0);
  unlink(replaced.c_str());
  rmdir(dir);
}

TEST_F(Stand, DebugSinkAndDesktopSetting) {
  winapi_clear_debug_output();
  OutputDebugStringW(u"one");
  // A null string is recorded as an empty entry, not skipped.
  OutputDebugStringW(nullptr);
  EXPECT_EQ(winapi_debug_output(), (std::vector<std::u16string>{u"one", u""}));
  // Starts as TRUE so that reading FALSE afterwards proves the call wrote the value.
  BOOL v = TRUE;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETACTIVEWINDOWTRACKING, 0, &v, 0));
  EXPECT_FALSE(v);
  EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &v, 0));
}

}  // namespace
