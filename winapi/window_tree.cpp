// Win32 stand-in: parents and children of windows (see winapi/window_tree.h).
// Tested by tests/winapi/session_support_test.cpp.
#include "winapi/window_tree.h"

#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_detail;

HWND GetParent(HWND hwnd) {
  auto w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->parent;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  if (relation != GW_CHILD && relation != GW_HWNDNEXT && relation != GW_HWNDPREV) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const WindowRecord& self = *it->second;
  // The wanted window among the children of one parent (the top-level
  // windows, for null), by creation order.
  auto parent_of = [](const WindowRecord& w) { return (w.style & WS_CHILD) ? w.parent : nullptr; };
  HWND parent = relation == GW_CHILD ? hwnd : parent_of(self);
  const WindowRecord* best = nullptr;
  for (auto& [value, w] : r.windows) {
    if (parent_of(*w) != parent || w.get() == &self) continue;
    bool after = w->order > self.order;
    bool wanted = relation == GW_HWNDPREV ? !after : (relation == GW_CHILD || after);
    if (!wanted) continue;
    bool better = !best || (relation == GW_HWNDPREV ? w->order > best->order : w->order < best->order);
    if (better) best = w.get();
  }
  return best ? hwnd_from(best->value) : nullptr;
}
