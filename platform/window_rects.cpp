// Saved window rectangles and the open-command fix (see window_rects.h).
// Tested by tests/config/window_rects_test.cpp.
#include "platform/window_rects.h"

#include <cstdio>
#include <string>

#include "platform/config.h"
#include "platform/config_text.h"
#include "platform/registry_store.h"
#include "strings/gnumber.h"
#include "strings/gstring.h"

namespace {

using cfgtext::view;

// Stores window rectangles as comma-separated text in the configuration, reads them back, and
// quotes the placeholder in a file type's open command. Saving, clearing and loading all build the
// value name with rect_value_name, so a name cut to the length limit still matches itself.
constexpr size_t kRectTextUnits = 32;
constexpr size_t kOpenCommandUnits = 276;
constexpr DWORD kOpenCommandLimitBytes = 265;
constexpr LONG_PTR kMinimisedStyle = 0x20000000;  // WS_MINIMIZE

// "WindowRects\" + name, cut to 255 units.
std::u16string rect_value_name(const char16_t* name) {
  std::u16string full = u"WindowRects\\" + std::u16string(view(name));
  if (full.size() > kRegistryPathUnits - 1) full.resize(kRegistryPathUnits - 1);
  return full;
}

}  // namespace

void window_rect_save_rect(const WindowRectangle& rect, bool minimised, const char16_t* name) {
  if (!config_key_exists() || minimised) return;
  char text[kRectTextUnits];
  snprintf(text, sizeof text, "%i,%i,%i,%i", int(rect.left), int(rect.top), int(rect.right), int(rect.bottom));
  std::u16string wide = cfgtext::from_ascii(text);
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  registry_write_string(rect_value_name(name).c_str(), wide.c_str(), root, path);
}

void window_rect_save(HWND window, const char16_t* name) {
  if (!config_key_exists()) return;
  // Tested before GetWindowRect is used, because a minimised window reports where its icon is
  // parked, not the frame worth restoring.
  const bool minimised = (GetWindowLongPtrW(window, GWL_STYLE) & kMinimisedStyle) != 0;
  RECT r;
  if (minimised || !GetWindowRect(window, &r)) return;
  window_rect_save_rect(WindowRectangle{r.left, r.top, r.right, r.bottom}, false, name);
}

int window_rect_clear(const char16_t* name) { return config_write_string(rect_value_name(name).c_str(), u""); }

size_t window_rect_load(const char16_t* name, WindowRectangle* out) {
  char16_t text[kRectTextUnits];
  size_t length = config_search_copy(rect_value_name(name).c_str(), u"", text, kRectTextUnits);
  int32_t* fields[4] = {&out->left, &out->top, &out->right, &out->bottom};
  char16_t* from = text;
  for (int32_t* field : fields) {
    char16_t* token = gstrtok(from, u",", nullptr);
    // Fields are stored as they are parsed, so after a 0 the caller must not use the rectangle. On
    // success the result is the text length, not a field count: "10,20,300,400" gives 13.
    if (!token) return 0;
    *field = gatoi(token);
    // A null string makes the next gstrtok call go on from where the last one stopped.
    from = nullptr;
  }
  return length;
}

LONG kqxfile_fix_open_command() {
  HKEY key;
  LONG e = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"kqxfile\\shell\\open\\command", 0,
                         KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key);
  if (e != ERROR_SUCCESS) return e;
  char16_t text[kOpenCommandUnits] = {};
  DWORD type = 0, size = kOpenCommandLimitBytes;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The query succeeds with at most 265 bytes, so this index is at most 132, well inside the 276
    // units.
    text[size / 2] = 0;  // the stored text need not carry its terminator
    std::u16string command(view(text));
    size_t n = command.size();
    // Only a command that ends in a bare %1 is changed: prog %1 becomes prog "%1". The result ends
    // in a quote, so a second run leaves it alone.
    if (n >= 3 && command.compare(n - 2, 2, u"%1") == 0) {
      command.replace(n - 2, 2, u"\"%1\"");
      // The type read above is written back, so an expandable string stays expandable; the size
      // counts the terminator.
      RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(command.c_str()),
                     DWORD((command.size() + 1) * 2));
    }
  }
  return RegCloseKey(key);
}
