// Window-class names and registration, the class list, the OS version record,
// the session timer and the session refresh (see platform/window_services.h).
// Tested by tests/pump/window_services_test.cpp.
#include "platform/window_services.h"

#include <cstdlib>

#include "platform/hooks.h"
#include "platform/pump.h"
#include "strings/gformat.h"
#include "strings/gstring.h"

// Gives window classes a per-process name suffix, remembers the registered ones for later removal,
// records the system version and runs one long-interval timer. Registration builds the name in a
// shared buffer and puts a heap copy on the class list, which unregister_window_classes empties.
// The version getters return zeros until os_version_check has run. The timer splits a long wait
// into steps, and session_timer_tick either starts the next step or calls the call-back.
HWND timer_window = nullptr;
HINSTANCE session_instance = nullptr;
HINSTANCE ap_instance = nullptr;

namespace {

constexpr size_t kNameUnits = 128;
char16_t class_name_buffer[kNameUnits];
uint64_t suffix_value = 0;
bool suffix_taken = false;
ClassListNode* class_head = nullptr;

OSVERSIONINFOW version_record{};
int mode_word = 0;
uint32_t version_word = 0;

uint32_t timer_remaining = 0;
void (*timer_callback)(int) = nullptr;
UINT_PTR timer_running = 0;

uint64_t suffix() {
  // Computed once, so that is_own_window compares against the same suffix that earlier class names
  // received, whichever thread asks later.
  if (!suffix_taken) {
    suffix_value = instance_mode_hook() ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session_instance))
                                        : static_cast<uint64_t>(GetCurrentThreadId());
    suffix_taken = true;
  }
  return suffix_value;
}

// Formats into the shared buffer. The base may itself be the buffer (a name
// returned by an earlier call): it is copied first.
char16_t* format_name(const char16_t* base, uint64_t value) {
  char16_t copy[kNameUnits];
  if (base == class_name_buffer) {
    gstrcpy(copy, base);
    base = copy;
  }
  // A base too long for the buffer leaves it empty (gsprintf's overflow rule);
  // registering an empty name then fails.
  gsprintf(class_name_buffer, kNameUnits, u"%ls%p", base, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
  return class_name_buffer;
}

void remember(const char16_t* name) { class_list_add(name); }

void start_timer(uint32_t seconds) {
  timer_remaining = seconds;
  // A wait of 150 seconds runs as steps of 60, 60 and 30: each tick subtracts 60 until at most 60
  // remain, and the tick after that last step calls the call-back.
  UINT ms = seconds <= 60 ? seconds * 1000 : 60000;
  timer_running = SetTimer(timer_window, 0, ms, nullptr);
}

void kill_running_timer() {
  if (timer_running) {
    KillTimer(timer_window, 0);
    timer_running = 0;
  }
}

}  // namespace

char16_t* unique_class_name(const char16_t* base) { return format_name(base, suffix()); }

char16_t* unique_class_name_for(const char16_t* base, uint64_t value) { return format_name(base, value); }

int is_own_window(HWND hwnd) {
  char16_t own[32];
  gsprintf(own, 32, u"%ls%p", u"", reinterpret_cast<void*>(static_cast<uintptr_t>(suffix())));
  char16_t name[256];
  int n = GetClassNameW(hwnd, name, 256);
  if (n <= 0) return 0;
  size_t own_len = gstrlen(own);
  size_t len = static_cast<size_t>(n);
  // Without this test the unsigned len - own_len below would wrap. With a 16-unit suffix and a
  // 22-unit name the comparison starts at index 6.
  if (len < own_len) return 0;
  for (size_t i = 0; i < own_len; ++i)
    if (name[len - own_len + i] != own[i]) return 0;
  return 1;
}

ATOM register_window_class(WNDCLASSEXW* wc) {
  wc->lpszClassName = unique_class_name(wc->lpszClassName);
  wc->cbSize = sizeof(WNDCLASSEXW);
  wc->hInstance = session_instance;
  ATOM atom = RegisterClassExW(wc);
  if (atom == 0) {
    (void)GetLastError();
    return 0;
  }
  // The list must take its own copy, because the name still lies in the shared buffer that the
  // next name call overwrites.
  remember(wc->lpszClassName);
  return atom;
}

ATOM register_window_class_plain(const WNDCLASSEXW* wc) {
  ATOM atom = RegisterClassExW(wc);
  if (atom != 0) remember(wc->lpszClassName);
  return atom;
}

// The returned copy belongs to the list and is freed by unregister_window_classes, so callers must
// not free it.
char16_t* class_list_add(const char16_t* name) {
  auto* node = static_cast<ClassListNode*>(zalloc(sizeof(ClassListNode)));
  if (!node) return nullptr;
  node->name = gstrdup(name);
  if (!node->name) {
    free(node);
    return nullptr;
  }
  node->next = class_head;
  class_head = node;
  return node->name;
}

void unregister_window_classes() {
  while (class_head) {
    ClassListNode* node = class_head;
    class_head = node->next;
    if (node->name) {
      // Windows of the class must be destroyed first: the system refuses to unregister a class
      // still in use, and the name is forgotten whatever the result.
      UnregisterClassW(node->name, session_instance);
      free(node->name);
    }
    free(node);
  }
}

const ClassListNode* class_list() { return class_head; }

void os_version_check() {
  // GetVersionExW requires the size field to be set before the call and fails otherwise.
  version_record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  GetVersionExW(&version_record);
  if (version_record.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    mode_word = 1;
  } else if (version_record.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (version_record.dwMajorVersion >= 4 && version_record.dwMajorVersion <= 6) mode_word = 1;
    // Version 5.1 gives 0x00050001, so words compare in version order.
    version_word = (version_record.dwMajorVersion << 16) | version_record.dwMinorVersion;
  }
}

int os_mode() { return mode_word; }
int os_mode_known() { return mode_word == 1; }
int os_is_win9x() { return version_record.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS; }
uint32_t os_version_word() { return version_word; }
const OSVERSIONINFOW& os_version_record() { return version_record; }

void session_timer_set(uint32_t seconds, void (*callback)(int)) {
  // Zero seconds only stops the timer; the call-back argument is then ignored.
  if (seconds > 0) {
    kill_running_timer();
    start_timer(seconds);
    timer_callback = callback;
  } else {
    kill_running_timer();
  }
}

void session_timer_stop() { session_timer_set(0, nullptr); }

void session_timer_tick() {
  if (timer_remaining <= 60) {
    // Stopped before the call-back runs, so that a timer set inside the call-back survives.
    kill_running_timer();
    if (timer_callback) timer_callback(0);
    return;
  }
  kill_running_timer();
  start_timer(timer_remaining - 60);
}
