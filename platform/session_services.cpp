// Message boxes, metrics, locale, user name and window utilities of the
// session layer (see platform/session_services.h).
// Tested by tests/session/session_services_test.cpp.
#include "platform/session_services.h"

#include <cstdarg>
#include <vector>

#include "platform/hooks.h"
#include "platform/session_state.h"
#include "platform/window_services.h"
#include "strings/gformat.h"
#include "strings/gstring.h"
#include "winapi/debug.h"
#include "winapi/file_delete.h"
#include "winapi/input.h"
#include "winapi/locale.h"
#include "winapi/msgbox.h"
#include "winapi/paint.h"
#include "winapi/user.h"
#include "winapi/window_tree.h"

namespace {

// Wraps Win32 calls for message boxes, text measuring, locale queries and window lookups, so the
// session layer has one place to go through. The information and error boxes run a hook first and
// put the focus back afterwards. Text measuring funnels into one function that packs height and
// width into a single word, which the height and width getters unpack. Window lookups climb parent
// by parent and stop at the session frame. The session state is only read here, never changed.
constexpr char16_t kCaption[] = u"Kelvro Orvane-64";
constexpr char16_t kErrorCaption[] = u"Kelvro APL Error";
constexpr size_t kErrorBoxUnits = 1024;

}  // namespace

int show_message_box(const char16_t* text) { return MessageBoxW(nullptr, text, kCaption, MB_ICONWARNING); }

void show_info_box(const char16_t* text) {
  message_box_hook(0, 0);
  HWND focus = GetFocus();
  MessageBoxW(nullptr, text, kCaption, MB_TASKMODAL | MB_ICONINFORMATION);
  SetFocus(focus);
}

void show_error_box(const char16_t* format, ...) {
  // Runs before the instance mode test, so the hook is called even when that mode then suppresses
  // the box.
  message_box_hook(0, 0);
  if (instance_mode_hook()) return;
  HWND focus = GetFocus();
  char16_t text[kErrorBoxUnits];
  va_list args;
  va_start(args, format);
  int n = gvsprintf(text, kErrorBoxUnits, format, args);
  va_end(args);
  if (n < 0) {
    // Too long for the box: the formatter leaves it empty, so format in full
    // and show the first 1023 units.
    std::vector<char16_t> whole(kErrorBoxUnits * 2);
    // Each pass needs its own va_start, because formatting consumes the argument list. The buffer
    // starts at 2048 units and doubles until the text fits or the size reaches 2^28 units, which
    // bounds the loop.
    for (;;) {
      va_start(args, format);
      n = gvsprintf(whole.data(), whole.size(), format, args);
      va_end(args);
      if (n >= 0 || whole.size() >= (size_t(1) << 28)) break;
      whole.resize(whole.size() * 2);
    }
    // A text that never fitted leaves keep at 0 and so an empty box. Otherwise it did not fit 1024
    // units, so 1023 can be copied without reading past its end.
    const size_t keep = n < 0 ? 0 : kErrorBoxUnits - 1;
    for (size_t i = 0; i < keep; ++i) text[i] = whole[i];
    text[keep] = 0;
  }
  MessageBoxW(nullptr, text, kErrorCaption, MB_TASKMODAL | MB_ICONINFORMATION);
  SetFocus(focus);
}

void cursor_select_error() { show_error_box(u"Cursor does not select an object"); }

void session_beep() { MessageBeep(0); }

void debug_output(const char16_t* text) { OutputDebugStringW(text); }

int32_t session_char_size(int32_t* width) {
  if (width) *width = session_char_width;
  return session_line_height;
}

uint32_t dc_text_metrics(HDC dc, HFONT font) {
  HGDIOBJ previous = font ? SelectObject(dc, reinterpret_cast<HGDIOBJ>(font)) : nullptr;
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, u"X", 1, &size);
  // With no font given nothing was selected, previous is null and the context is left as it was.
  if (previous) SelectObject(dc, previous);
  // A height of 16 and a width of 8 give 0x00100008.
  return (uint32_t(size.cy) << 16) | (uint32_t(size.cx) & 0xFFFF);
}

int32_t dc_text_height(HDC dc, HFONT font) { return int32_t(dc_text_metrics(dc, font) >> 16); }

int32_t dc_text_width(HDC dc, HFONT font) { return int32_t(dc_text_metrics(dc, font) & 0xFFFF); }

uint32_t window_text_metrics(HWND window) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  HDC dc = GetDC(window);
  const uint32_t metrics = dc_text_metrics(dc, font);
  ReleaseDC(window, dc);
  return metrics;
}

namespace {
char16_t* separator(LCTYPE type, char16_t* buffer, int capacity) {
  // The terminator is written only when the buffer has room for at least one unit.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, capacity) == 0 && capacity > 0) buffer[0] = 0;
  return buffer;
}
}  // namespace

char16_t* thousands_separator(char16_t* buffer, int capacity) { return separator(LOCALE_STHOUSAND, buffer, capacity); }

char16_t* decimal_separator(char16_t* buffer, int capacity) { return separator(LOCALE_SDECIMAL, buffer, capacity); }

BOOL session_user_name(char16_t* buffer, DWORD* size) { return GetUserNameW(buffer, size); }

BOOL gdelete_file(const char16_t* path) { return DeleteFileW(path); }

int is_own_instance_window(HWND window) {
  if (!window) return 1;
  return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)) == ap_instance ? 1 : 0;
}

HWND child_parent(HWND window) {
  return (DWORD(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD) ? GetParent(window) : nullptr;
}

HWND session_top_of(HWND window) {
  if (!window) return nullptr;
  HWND p = child_parent(window);
  // Climbs at most two levels: a direct child of the frame yields the frame, a deeper window
  // yields its grandparent. A missing parent, or one that is not a child window, ends in null.
  return p == session_frame ? p : child_parent(p);
}

void session_notify_frame(HWND window, int64_t value) {
  if (window) InvalidateRect(window, nullptr, FALSE);
  SendMessageW(session_top_of(window), 0x8BA, 0, LPARAM(value));
}

LRESULT send_to_tree(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Depth first: each child's whole subtree gets the message before the next sibling is fetched,
  // and the window itself comes last.
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    send_to_tree(child, message, wparam, lparam);
  return SendMessageW(window, message, wparam, lparam);
}

int focus_follows_mouse() {
  BOOL value = FALSE;
  return SystemParametersInfoW(SPI_GETACTIVEWINDOWTRACKING, 0, &value, 0) ? value : 0;
}

int code_table8(int index) {
  static const int table[8] = {2, 4, 1, 3, 5, 8, 10, 12};
  // Index 3 reads table[2] and gives 1.
  return index >= 1 && index <= 8 ? table[index - 1] : 0;
}

char16_t* path_append(char16_t* directory, const char16_t* name) {
  const size_t n = gstrlen(directory);
  if (n > 0 && directory[n - 1] != u'/' && directory[n - 1] != u'\\') {
    // The separator overwrites the terminator, so a new one must follow before gstrcat looks for
    // the end: "a" and "b" become "a/b". This takes one unit more than the two texts and their
    // terminator.
    directory[n] = u'/';
    directory[n + 1] = 0;
  }
  gstrcat(directory, name);
  return directory;
}
