// Window rectangles (saved text, token parsing, the rules on when nothing is
// written) and the open-command fix of the workspace file type.
#include <string>

#include "platform/config_text.h"
#include "winapi/utf_coder.h"
#include "platform/window_rects.h"
#include "tests/config/config_fixture.h"

namespace {

// Filled into a rectangle before a load, so a field the loader did not store still shows this
// value.
constexpr int32_t kUntouched = -12345;

// One saved text and what loading it must give. The result is the length of the whole text once
// four fields are found, else 0: "10,20,300,400,9" gives 15, its ignored tail included.
struct LoadCase {
  const char16_t* text;
  size_t result;
  WindowRectangle rect;
};
// Fields are stored as they are parsed, so a short text still changes the rectangle: "1,2" returns
// 0 yet sets left and top. A caller has to check the result before using the rectangle.
const LoadCase kLoadCases[] = {
    {u"10,20,300", 0, {10, 20, 300, kUntouched}},  // three fields: 0, the three stored
    {u"10,20,300,400,9", 15, {10, 20, 300, 400}},   // text after the fourth field ignored
    {u"10,,20,300,400", 14, {10, 20, 300, 400}},    // the empty field is skipped
    {u",-5,-6,7,8,", 11, {-5, -6, 7, 8}},
    {u"a,b,c,d", 7, {0, 0, 0, 0}},                  // fields convert as atoi does
    {u"1,2", 0, {1, 2, kUntouched, kUntouched}},
};

TEST_F(ConfigTest, RectangleTexts) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(utf16_to_utf8(c.text));
    ASSERT_EQ(config_write_string(u"WindowRects\\main", c.text), 1);
    // Refilled for each case, so values left by the row before cannot pass for this row's.
    WindowRectangle r{kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(window_rect_load(u"main", &r), c.result);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
  WindowRectangle r{kUntouched, kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(window_rect_load(u"nothing_saved", &r), 0u);
  EXPECT_EQ(r.left, kUntouched);
}

// Nothing is stored here: the loader also finds its text in the command tail, under the full name
// with the subkey. The 7 is the length of "1,2,3,4".
TEST_F(ConfigTest, RectangleFromTheCommandTail) {
  config_set_command_tail(u"WindowRects\\session=1,2,3,4");
  WindowRectangle r{};
  EXPECT_EQ(window_rect_load(u"session", &r), 7u);
  EXPECT_EQ(r.bottom, 4);
}

TEST_F(ConfigTest, SaveWritesOnlyOnceTheKeyExistsAndNotWhenMinimised) {
  const WindowRectangle rect{-8, 16, 1928, 1048};
  window_rect_save_rect(rect, false, u"main");
  EXPECT_EQ(config_key_exists(), 0);  // nothing written, not even the key
  WindowRectangle r{};
  EXPECT_EQ(window_rect_load(u"main", &r), 0u);

  ASSERT_EQ(config_write_string(u"other", u"x"), 1);  // now the key exists
  // The key exists by now, so the minimised flag alone has to stop this write.
  window_rect_save_rect(rect, true, u"main");
  EXPECT_EQ(window_rect_load(u"main", &r), 0u);
  window_rect_save_rect(rect, false, u"main");
  char16_t text[32];
  EXPECT_EQ(str(config_read_string(u"WindowRects\\main", u"", text, 32)), u"-8,16,1928,1048");
  // 15 is the length of "-8,16,1928,1048", the text just saved.
  EXPECT_EQ(window_rect_load(u"main", &r), 15u);
  EXPECT_EQ(r.left, -8);
  EXPECT_EQ(r.bottom, 1048);

  // The widest rectangle (47 characters) is cut to the 31 units of its text.
  const WindowRectangle widest{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  window_rect_save_rect(widest, false, u"wide");
  EXPECT_EQ(str(config_read_string(u"WindowRects\\wide", u"", text, 32)), u"-2147483648,-2147483648,-214748");

  EXPECT_EQ(window_rect_clear(u"main"), 1);
  EXPECT_EQ(window_rect_load(u"main", &r), 0u);
}

TEST_F(ConfigTest, SaveTakesTheRectangleOfAWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KelvroRectTestClass";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"KelvroRectTestClass", u"t", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // MoveWindow takes a width and a height, while the saved text holds edges: right is 10 + 300 =
  // 310 and bottom is 20 + 400 = 420.
  ASSERT_TRUE(MoveWindow(window, 10, 20, 300, 400, FALSE));
  ASSERT_EQ(config_write_string(u"other", u"x"), 1);  // the configuration key exists

  char16_t text[32];
  window_rect_save(window, u"main");
  EXPECT_EQ(str(config_read_string(u"WindowRects\\main", u"", text, 32)), u"10,20,310,420");

  // The window moves first, so a save made in spite of the minimised style would change the stored
  // text.
  ASSERT_TRUE(MoveWindow(window, 1, 2, 3, 4, FALSE));
  SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | 0x20000000);  // minimised
  window_rect_save(window, u"main");
  EXPECT_EQ(str(config_read_string(u"WindowRects\\main", u"", text, 32)), u"10,20,310,420");

  DestroyWindow(window);
  UnregisterClassW(u"KelvroRectTestClass", nullptr);
  window_rect_save(window, u"main");  // a window that is gone saves nothing
  EXPECT_EQ(str(config_read_string(u"WindowRects\\main", u"", text, 32)), u"10,20,310,420");
}

class OpenCommandTest : public ConfigTest {
 protected:
  // Writes the default value of the command key, creating the key if needed. A size of 0 stands
  // for the whole text with its terminator; another size is a byte count used as given, which lets
  // a test leave the terminator out.
  void put(const std::u16string& text, DWORD type = REG_SZ, DWORD size = 0) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"kqxfile\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (!size) size = DWORD((text.size() + 1) * 2);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Uses EXPECT since ASSERT needs a function returning void.
  std::u16string get(DWORD* type = nullptr) {
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"kqxfile\\shell\\open\\command", 0, KEY_READ, &key), ERROR_SUCCESS);
    char16_t buffer[300] = {};
    DWORD size = sizeof buffer - 2;
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    // Drops one stored terminator if there is one: 16 bytes of "aplw %1" give 8 - 1 = 7 units, and
    // 14 bytes without it also give 7. The size check keeps an empty value from indexing before
    // the buffer.
    return std::u16string(buffer, size / 2 - (size >= 2 && buffer[size / 2 - 1] == 0));
  }
};

// The fresh registry has no command key, and the open error is handed back to the caller.
TEST_F(OpenCommandTest, MissingKeyGivesTheOpenError) {
  EXPECT_EQ(kqxfile_fix_open_command(), ERROR_FILE_NOT_FOUND);
}

TEST_F(OpenCommandTest, PlaceholderGainsQuotesOnce) {
  put(u"/opt/kelvro/aplw %1");
  EXPECT_EQ(kqxfile_fix_open_command(), ERROR_SUCCESS);
  EXPECT_EQ(get(), u"/opt/kelvro/aplw \"%1\"");
  EXPECT_EQ(kqxfile_fix_open_command(), ERROR_SUCCESS);  // already quoted: unchanged
  EXPECT_EQ(get(), u"/opt/kelvro/aplw \"%1\"");
}

// These all report success, even where the query fails, so success does not mean the command was
// changed.
TEST_F(OpenCommandTest, TextsLeftAlone) {
  const std::u16string cases[] = {
      u"%1",                                 // fewer than three characters
      u"aplw %2",
      u"aplw \"%1\" -x",
      std::u16string(130, u'c') + u"%1",     // 132 characters: the query fails
  };
  for (const auto& text : cases) {
    put(text);
    EXPECT_EQ(kqxfile_fix_open_command(), ERROR_SUCCESS);
    EXPECT_EQ(get(), text);
  }
  // With its terminator this takes 132 units, or 264 bytes. The quotes lengthen it to 133
  // characters, and it must be written back whole.
  std::u16string longest = std::u16string(129, u'c') + u"%1";  // 131 characters still fit
  put(longest);
  kqxfile_fix_open_command();
  EXPECT_EQ(get(), std::u16string(129, u'c') + u"\"%1\"");
}

TEST_F(OpenCommandTest, StoredTypeAndMissingTerminator) {
  put(u"%SystemRoot%\\aplw %1", REG_EXPAND_SZ);
  kqxfile_fix_open_command();
  DWORD type = 0;
  EXPECT_EQ(get(&type), u"%SystemRoot%\\aplw \"%1\"");
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));  // an expandable command stays expandable

  // The new text cannot rely on a stored terminator to find the end. The helper strips one if
  // present, so this checks the characters alone.
  put(u"aplw %1", REG_SZ, 14);  // seven units, no terminator stored
  kqxfile_fix_open_command();
  EXPECT_EQ(get(), u"aplw \"%1\"");

  // The text ends in an unquoted %1, so the value type is what keeps it from being rewritten.
  put(u"bin %1", REG_BINARY);  // not a string: untouched
  kqxfile_fix_open_command();
  EXPECT_EQ(get(&type), u"bin %1");
  EXPECT_EQ(type, DWORD(REG_BINARY));
}

}  // namespace
