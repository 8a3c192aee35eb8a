// Win32 stand-in: client areas, update regions and scrolling, recorded (see
// winapi/paint.h). Tested by tests/winapi/session_support_test.cpp.
#include "winapi/paint.h"

#include <algorithm>
#include <mutex>

#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_detail;

namespace {

// Keeps one update rectangle per window in the shared registry and a separate process-wide log of
// the paint calls, drawing nothing. Calls that name a window find its record through with_record,
// and those that are logged append their entry only after it has returned, so the registry lock
// and log_mu are never held together here.
std::mutex log_mu;
std::vector<WinapiPaintCall> paint_log;

void log_call(const WinapiPaintCall& c) {
  std::lock_guard<std::mutex> lock(log_mu);
  paint_log.push_back(c);
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT client_of(const WindowRecord& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// Runs f on the window record under the registry lock; FALSE (last error
// set) when the window is not one of this process.
template <typename F>
BOOL with_record(HWND hwnd, F f) {
  // The lock is held while f runs and is not recursive, so f must not call back into anything that
  // takes it, with_record included.
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  f(*it->second);
  return TRUE;
}

}  // namespace

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return with_record(hwnd, [&](WindowRecord& w) { *rect = client_of(w); });
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) {
    // Every window of the screen on the design platform: logged, no region
    // changes here.
    log_call(WinapiPaintCall{WinapiPaintCall::kInvalidate, nullptr, rect == nullptr, rect ? *rect : RECT{}, erase, 0, 0});
    return TRUE;
  }
  BOOL ok = with_record(hwnd, [&](WindowRecord& w) {
    RECT c = client_of(w);
    RECT add = rect ? *rect : c;
    // Clipping a rectangle that lies outside leaves it inverted, which empty() catches:
    // {500,0,600,10} in a client area 400 wide becomes {500,0,400,10}.
    add = RECT{std::max(add.left, c.left), std::max(add.top, c.top), std::min(add.right, c.right),
               std::min(add.bottom, c.bottom)};
    if (empty(add)) return;
    if (empty(w.update)) {
      w.update = add;
    } else {
      // The union may cover area nobody invalidated: {0,0,10,10} and {20,20,30,30} give
      // {0,0,30,30}.
      w.update = RECT{std::min(w.update.left, add.left), std::min(w.update.top, add.top),
                      std::max(w.update.right, add.right), std::max(w.update.bottom, add.bottom)};
    }
    // Once asked for, the erase stays pending until the region is cleared.
    w.update_erase = w.update_erase || erase;
  });
  // The log takes the caller's rectangle unclipped, even when clipping left nothing to add.
  if (ok) log_call(WinapiPaintCall{WinapiPaintCall::kInvalidate, hwnd, rect == nullptr, rect ? *rect : RECT{}, erase, 0, 0});
  return ok;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  return with_record(hwnd, [&](WindowRecord& w) {
    const RECT& u = w.update;
    // A rectangle covering only part of the region changes nothing, as one rectangle cannot
    // express the remainder.
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) {
      w.update = RECT{};
      w.update_erase = false;
    }
  });
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  bool pending = false;
  // For an unknown window the lambda never runs: the result is FALSE and the caller's rect stays
  // unwritten.
  with_record(hwnd, [&](WindowRecord& w) {
    pending = !empty(w.update);
    if (rect) *rect = pending ? w.update : RECT{};
  });
  return pending ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  BOOL ok = with_record(hwnd, [&](WindowRecord& w) {
    w.update = RECT{};
    w.update_erase = false;
  });
  if (ok) log_call(WinapiPaintCall{WinapiPaintCall::kUpdate, hwnd, true, RECT{}, FALSE, 0, 0});
  return ok;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT*) {
  // The empty function only checks that the window exists.
  BOOL ok = with_record(hwnd, [](WindowRecord&) {});
  if (ok) log_call(WinapiPaintCall{WinapiPaintCall::kScroll, hwnd, rect == nullptr, rect ? *rect : RECT{}, FALSE, dx, dy});
  return ok;
}

std::vector<WinapiPaintCall> winapi_paint_log() {
  std::lock_guard<std::mutex> lock(log_mu);
  // Returns a copy, made before the lock is released.
  return paint_log;
}

void winapi_clear_paint_log() {
  std::lock_guard<std::mutex> lock(log_mu);
  paint_log.clear();
}
