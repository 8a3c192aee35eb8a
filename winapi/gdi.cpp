// Win32 stand-in: device contexts and fixed-cell fonts (see winapi/gdi.h).
// Tested by tests/winapi/session_support_test.cpp.
#include "winapi/gdi.h"

#include <map>
#include <mutex>

#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_detail;

namespace {

// Handle values: a tag in the top 16 bits, a serial number below.
constexpr uint64_t kFontTag = uint64_t(0x4B46) << 48;
// The tag is OR-ed with the serial, so the first handle made with this tag and serial 2 is
// 0x4B44000000000002. The two tags keep font and context values apart.
constexpr uint64_t kDcTag = uint64_t(0x4B44) << 48;
constexpr uint64_t kSystemFont = kFontTag | 1;

struct Cell {
  int width;
  int height;
};
// `font` is a handle value looked up again at each measurement, not a pointer to a Cell, so it may
// outlive the font it names.
struct Context {
  HWND window;
  uint64_t font;
};

// `mu` guards both maps and the counter. Fonts and contexts draw serials from the same `next`,
// which starts at 2 because the system font holds 1. It only counts up, so a released handle's
// value is not handed out again.
struct Gdi {
  std::mutex mu;
  std::map<uint64_t, Cell> fonts{{kSystemFont, Cell{kSystemFontCellWidth, kSystemFontCellHeight}}};
  std::map<uint64_t, Context> contexts;
  uint64_t next = 2;
};

Gdi& gdi() {
  static Gdi* g = new Gdi;  // never destroyed: contexts may be released late
  return *g;
}

uint64_t value_of(const void* h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }
template <typename T>
T handle_of(uint64_t v) {
  return reinterpret_cast<T>(static_cast<uintptr_t>(v));
}

}  // namespace

HGDIOBJ GetStockObject(int which) { return which == SYSTEM_FONT ? handle_of<HGDIOBJ>(kSystemFont) : nullptr; }

HDC GetDC(HWND hwnd) {
  // A null window skips the lookup and stands for the screen. The lookup runs before the lock is
  // taken, so the window table is not consulted while `mu` is held.
  if (hwnd && !find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  uint64_t v = kDcTag | g.next++;
  g.contexts[v] = Context{hwnd, kSystemFont};
  return handle_of<HDC>(v);
}

int ReleaseDC(HWND hwnd, HDC dc) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.contexts.find(value_of(dc));
  // The window must equal the one given to GetDC, null included. On a mismatch the context stays
  // live, and no error code is set.
  if (it == g.contexts.end() || it->second.window != hwnd) return 0;
  g.contexts.erase(it);
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.contexts.find(value_of(dc));
  // Membership in `fonts` is the whole test of an object, so a deleted font is refused here just
  // like a context value passed as one.
  if (it == g.contexts.end() || !g.fonts.count(value_of(object))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Callers select this value back when done. It is returned without a lookup, so it may name a
  // font deleted in the meantime.
  uint64_t previous = it->second.font;
  it->second.font = value_of(object);
  return handle_of<HGDIOBJ>(previous);
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.contexts.find(value_of(dc));
  if (it == g.contexts.end() || type != OBJ_FONT) return nullptr;
  return handle_of<HGDIOBJ>(it->second.font);
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.contexts.find(value_of(dc));
  if (it == g.contexts.end() || !text || count < 0 || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A font deleted while selected measures as the system font.
  auto f = g.fonts.find(it->second.font);
  // The system font's entry is present because DeleteObject returns before it could erase it. Five
  // units in its 8 x 16 cell measure 40 x 16; a count of zero gives width 0 but still height 16.
  Cell cell = f != g.fonts.end() ? f->second : g.fonts[kSystemFont];
  *size = SIZE{LONG(count) * cell.width, cell.height};
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
  uint64_t v = value_of(object);
  if (v == kSystemFont) return TRUE;
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  // Contexts that hold the font are left alone and keep its value; a second delete of the same
  // font gives FALSE.
  return g.fonts.erase(v) ? TRUE : FALSE;
}

HFONT winapi_create_cell_font(int width, int height) {
  Gdi& g = gdi();
  std::lock_guard<std::mutex> lock(g.mu);
  uint64_t v = kFontTag | g.next++;
  g.fonts[v] = Cell{width, height};
  return handle_of<HFONT>(v);
}
