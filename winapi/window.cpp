// Win32 stand-in: window classes and windows (the message flow is in
// winapi/message.cpp).
//
// Classes are a per-process table indexed by atom. A window is a record in
// the process-wide registry plus a datagram socket bound under a name made
// from its handle in the user's runtime directory
// (winapi/message_names.cpp). Handles are
// (counter << 22) | pid with the counter in 1..511, so they fit in 31 bits,
// lie far above 256 and differ between processes; a test may force the next
// values. No lock is held while a window procedure runs.
//
// Tested by tests/winapi/window_test.cpp.
#include "winapi/window.h"

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "winapi/internal.h"
#include "winapi/syscalls.h"
#include "winapi/window_internal.h"
#include "winapi/winerror.h"

namespace winapi_detail {

namespace {
// Taking the lock before fork means the child's copy of the registry is never caught halfway
// through another thread's change. The parent and child handlers each release their own copy.
void registry_prepare_fork() { registry().mu.lock(); }
void registry_parent_fork() { registry().mu.unlock(); }
// The child owns none of the parent's windows: close its copies of their
// sockets so that they die with the parent.
void registry_child_fork() {
  Registry& r = registry();
  for (auto& [value, w] : r.windows) {
    if (w->sock >= 0) close(w->sock);
    // A record may outlive the map through a shared pointer, so it must not keep a descriptor
    // number that is already closed.
    w->sock = -1;
    // Classes survive the fork but their windows do not. Without this the child could never
    // unregister a class the parent had windows of.
    if (r.classes.size() > size_t(w->atom - 0xC000) && r.classes[w->atom - 0xC000]) r.classes[w->atom - 0xC000]->windows--;
  }
  r.windows.clear();
  r.generation.fetch_add(1);
  r.forced.clear();
  r.mu.unlock();
}
}  // namespace

// The registry is allocated once and never freed, so it stays usable while static objects are
// destroyed. The initialiser runs once, which also installs the fork handlers once.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    pthread_atfork(registry_prepare_fork, registry_parent_fork, registry_child_fork);
    return reg;
  }();
  return *r;
}

// The shared pointer keeps the record alive even if the window is unregistered meanwhile. The lock
// covers the lookup only, not later use of the record.
std::shared_ptr<WindowRecord> find_window(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  return it == r.windows.end() ? nullptr : it->second;
}

namespace {
// This process's id, asked once (each is a system call, and every received
// message is checked against it); asked again in a forked child.
std::atomic<pid_t> cached_pid{0};
// Zero means not asked yet. Threads that race here store the same value, so relaxed ordering is
// enough.
pid_t own_pid() {
  static const bool once = [] {
    pthread_atfork(nullptr, nullptr, [] { cached_pid.store(0); });
    return true;
  }();
  (void)once;
  pid_t p = cached_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = getpid();
    cached_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}
}  // namespace

// The user must match in every case. After that, a message for no window or from this process
// passes, and only other processes are held against the window's peer list.
bool sender_accepted(HWND hwnd, pid_t pid, uid_t uid) {
  if (uid != receiving_user_id()) return false;
  if (!hwnd || pid == own_pid()) return true;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  if (it == r.windows.end()) return true;  // gone meanwhile: its messages are dropped later anyway
  const std::vector<pid_t>& peers = it->second->peers;
  // An empty list means no restriction; the first winapi_accept_messages_from call for the window
  // turns it into a list of the only other processes admitted.
  if (peers.empty()) return true;
  for (pid_t p : peers)
    if (p == pid) return true;
  return false;
}

// Gives a snapshot taken under the lock. Windows created or destroyed later do not show in it, but
// they do change the registry's generation.
std::vector<std::pair<HWND, int>> thread_window_sockets(pid_t thread) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<std::pair<HWND, int>> out;
  for (auto& [value, w] : r.windows)
    if (w->thread == thread && w->sock >= 0) out.emplace_back(hwnd_from(value), w->sock);
  return out;
}

}  // namespace winapi_detail

using namespace winapi_detail;

namespace {

// Win32 lets a small integer stand where a name pointer is expected. Null passes this test too, so
// callers check for null first.
bool is_atom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// Only ASCII letters are folded; every other unit must match exactly.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool same_name(const std::u16string& a, LPCWSTR b) {
  size_t n = u16len(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The class named (or atom) for that instance; with any_instance, a class of
// that name registered by any instance when none matches exactly. Lock held.
WindowClassRecord* find_class_locked(Registry& r, LPCWSTR name, HINSTANCE instance, bool any_instance) {
  if (!name) return nullptr;
  if (is_atom(name)) {
    size_t i = reinterpret_cast<uintptr_t>(name);
    // An atom is 0xC000 plus the class's position, so 0xC002 means slot 2. The instance is not
    // compared on this path, and an emptied slot gives null.
    if (i < 0xC000 || i - 0xC000 >= r.classes.size()) return nullptr;
    return r.classes[i - 0xC000].get();
  }
  WindowClassRecord* other = nullptr;
  for (auto& c : r.classes) {
    if (!c || !same_name(c->name, name)) continue;
    if (c->wc.hInstance == instance) return c.get();
    // Remembers the first class of that name in registration order, while the search goes on for
    // an exact instance match.
    if (!other) other = c.get();
  }
  return any_instance ? other : nullptr;
}

ATOM register_class(const WNDCLASSEXW& wc) {
  if (!wc.lpszClassName || !wc.lpfnWndProc || is_atom(wc.lpszClassName) || wc.lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (find_class_locked(r, wc.lpszClassName, wc.hInstance, false)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Slots are not reused after unregistering, so this bounds all registrations over the life of
  // the process. The highest atom given is 0xC000 + 0x3FFE = 0xFFFE.
  if (r.classes.size() >= 0x3FFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto rec = std::make_unique<WindowClassRecord>();
  rec->name = wc.lpszClassName;
  rec->wc = wc;
  rec->wc.cbSize = sizeof(WNDCLASSEXW);
  // The stored structure must point at the record's own copy, because the caller's string may go
  // away. The record sits on the heap, so the pointer holds when the vector grows.
  rec->wc.lpszClassName = rec->name.c_str();
  // A menu given as an integer, or null, is kept as it came; only a real string is copied.
  if (wc.lpszMenuName && !is_atom(wc.lpszMenuName)) {
    rec->menu_name = wc.lpszMenuName;
    rec->wc.lpszMenuName = rec->menu_name.c_str();
  }
  rec->atom = static_cast<ATOM>(0xC000 + r.classes.size());
  ATOM atom = rec->atom;
  r.classes.push_back(std::move(rec));
  return atom;
}

// Takes the next handle value and binds its socket; 0 with the last error set.
uint64_t allocate_window(Registry& r, int& sock) {
  sockaddr_un addr;
  // Forced values are used before the counter and each is consumed even when it fails. Zero is
  // refused because it is this function's failure value.
  if (!r.forced.empty()) {
    uint64_t v = r.forced.front();
    r.forced.erase(r.forced.begin());
    if (v == 0 || r.windows.count(v)) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return 0;
    }
    sock = bind_datagram_socket(addr, window_address(v, addr));
    if (sock < 0) {
      // A name already bound is reported like a value already in the registry; any other errno is
      // translated.
      SetLastError(errno == EADDRINUSE ? DWORD(ERROR_NOT_ENOUGH_QUOTA) : error_from_errno(errno));
      return 0;
    }
    return v;
  }
  const uint64_t pid = static_cast<uint64_t>(getpid());
  // 511 tries visit each counter value once, starting from where the last call stopped.
  for (unsigned tries = 0; tries < 511; ++tries) {
    unsigned counter = r.next_counter;
    // Steps 1, 2 and so on to 511, then 511 % 511 + 1 = 1, so the counter never becomes 0.
    r.next_counter = counter % 511 + 1;
    // Counter 3 in process 1000 gives 3 * 4194304 + 1000 = 12583912. GetWindowThreadProcessId
    // takes the process id back out of the low 22 bits.
    uint64_t v = (uint64_t(counter) << 22) | pid;
    if (r.windows.count(v)) continue;
    sock = bind_datagram_socket(addr, window_address(v, addr));
    if (sock >= 0) return v;
    // A taken name only rules out this counter value, so the loop goes on; any other failure ends
    // the search.
    if (errno != EADDRINUSE) {
      set_error_from_errno(errno);
      return 0;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_QUOTA);
  return 0;
}

// Removes a window from the registry and closes its socket; true when it
// was there.
bool unregister_window(HWND hwnd) {
  Registry& r = registry();
  std::shared_ptr<WindowRecord> w;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.windows.find(hwnd_value(hwnd));
    if (it == r.windows.end()) return false;
    // Keeps the record alive after the erase, so its socket can be closed once the lock is
    // released. A second call finds no entry and returns false, so the socket is closed once.
    w = it->second;
    r.windows.erase(it);
    r.generation.fetch_add(1);
    size_t i = size_t(w->atom) - 0xC000;
    if (i < r.classes.size() && r.classes[i]) r.classes[i]->windows--;
  }
  close_bound_socket(w->sock);
  w->sock = -1;
  return true;
}

}  // namespace

// ---- classes ----

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(*wc);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled by position: the size comes first, and the last field, which WNDCLASSW lacks, is null.
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,         wc->lpfnWndProc,    wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,     wc->hIcon,          wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName,  wc->lpszClassName,  nullptr};
  return register_class(ex);
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // A name must match the instance exactly here, whereas CreateWindowExW also accepts another
  // instance's class.
  WindowClassRecord* c = find_class_locked(r, class_name, instance, false);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The slot is emptied, not erased: atoms are positions, so erasing would shift every later class
  // to a wrong atom.
  r.classes[c->atom - 0xC000].reset();
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  WindowClassRecord* c = find_class_locked(r, class_name, instance, false);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = c->wc;
  // Hands back the caller's own pointer or atom, not the registry's copy of the name, which goes
  // away when the class is unregistered.
  wc->lpszClassName = class_name;
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSW* wc) {
  WNDCLASSEXW ex;
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // GetClassInfoExW does not check cbSize and fills the whole structure on success, so ex needs no
  // setup.
  if (!GetClassInfoExW(instance, class_name, &ex)) return FALSE;
  *wc = WNDCLASSW{ex.style,   ex.lpfnWndProc, ex.cbClsExtra,     ex.cbWndExtra,   ex.hInstance,
                  ex.hIcon,   ex.hCursor,     ex.hbrBackground,  ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!buffer || max_count <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t i = size_t(it->second->atom) - 0xC000;
  const std::u16string& name = r.classes[i]->name;  // a class with windows is never unregistered
  // Leaves room for the terminator: with max_count 4, "Button" is cut to "But" and 3 is returned.
  size_t n = std::min(name.size(), size_t(max_count - 1));
  memcpy(buffer, name.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return static_cast<int>(n);
}

// ---- windows ----

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  Registry& r = registry();
  auto w = std::make_shared<WindowRecord>();
  {
    // The lock is held from the class lookup until the window is counted, so the class cannot be
    // unregistered while c points to it.
    std::lock_guard<std::mutex> lock(r.mu);
    WindowClassRecord* c = find_class_locked(r, class_name, instance, true);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    int sock = -1;
    uint64_t value = allocate_window(r, sock);
    // Nothing has been registered yet and allocate_window has set the last error, so there is
    // nothing to undo.
    if (value == 0) return nullptr;
    w->value = value;
    // The creating thread owns the window: only it may destroy it, and thread_window_sockets lists
    // the socket under it.
    w->thread = gettid();
    w->sock = sock;
    w->atom = c->atom;
    // Each window has its own copy of the procedure, so SetWindowLongPtrW can replace it without
    // touching the class.
    w->proc = c->wc.lpfnWndProc;
    w->instance = instance;
    if (window_name) w->title = window_name;
    w->enabled = (style & WS_DISABLED) == 0;
    w->visible = (style & WS_VISIBLE) != 0;
    // The rectangle holds edges, not sizes: x 10 with width 100 gives right 110. Each defaulted
    // value counts as 0.
    w->rect = RECT{x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y,
                   (x == CW_USEDEFAULT ? 0 : x) + (width == CW_USEDEFAULT ? 0 : width),
                   (y == CW_USEDEFAULT ? 0 : y) + (height == CW_USEDEFAULT ? 0 : height)};
    w->style = style;
    w->ex_style = ex_style;
    w->parent = parent;
    w->order = r.next_order++;
    c->windows++;
    r.windows[value] = w;
    r.generation.fetch_add(1);
  }
  HWND hwnd = hwnd_from(w->value);
  // The procedure sees the caller's original arguments, CW_USEDEFAULT included. The structure is
  // on this stack frame, so its pointer is valid only during the two creation messages.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   window_name, class_name, ex_style};
  LPARAM lp = reinterpret_cast<LPARAM>(&cs);
  bool ok = false;
  try {
    // A zero answer to WM_NCCREATE stops creation before WM_CREATE is sent; WM_CREATE refuses with
    // -1. The procedure is read again for the second message, so one installed during the first
    // receives it.
    ok = w->proc(hwnd, WM_NCCREATE, 0, lp) != 0 && w->proc(hwnd, WM_CREATE, 0, lp) != -1;
  } catch (...) {
    // After an exception no destroy messages are sent; the window is just removed and the
    // exception passed on.
    unregister_window(hwnd);
    forget_window(hwnd);
    throw;
  }
  if (!ok) {
    DestroyWindow(hwnd);
    // Set after DestroyWindow, since the procedure runs in there and may change the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread != gettid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A procedure that calls DestroyWindow again while handling WM_DESTROY gets TRUE at once instead
  // of recursing.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Removal waits for the end of the scope, so the window can still be found during both messages,
  // and it happens even if the procedure throws.
  struct Finish {
    HWND hwnd;
    ~Finish() {
      unregister_window(hwnd);
      forget_window(hwnd);
    }
  } finish{hwnd};
  w->proc(hwnd, WM_DESTROY, 0, 0);
  w->proc(hwnd, WM_NCDESTROY, 0, 0);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (find_window(hwnd)) return TRUE;
  // Another process's window exists while its socket accepts connections.
  sockaddr_un addr;
  socklen_t len = window_address(hwnd_value(hwnd), addr);
  if (len == 0) return FALSE;
  int fd = winapi_sys.socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  // Connecting a datagram socket sends nothing to the window. It fails when no live socket is
  // bound to the name, even if a dead process left its file behind.
  int rc = winapi_sys.connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  close(fd);
  return rc == 0;
}

namespace {
// Runs f on the window record under the lock; false (last error set) when
// the window is not one of this process.
template <typename F>
bool with_window(HWND hwnd, F f) {
  Registry& r = registry();
  // The mutex is not recursive, so f must not call anything that takes the registry lock, such as
  // find_window.
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.windows.find(hwnd_value(hwnd));
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  f(*it->second);
  return true;
}
}  // namespace

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  // The result is the previous state, not success: FALSE means the window was enabled, or was not
  // found, in which case the last error is set.
  BOOL was_disabled = FALSE;
  with_window(hwnd, [&](WindowRecord& w) {
    was_disabled = !w.enabled;
    w.enabled = enable != FALSE;
    // Keeps the style bit in step with the flag, because GetWindowLongPtrW reports the style and
    // IsWindowEnabled the flag.
    if (enable) w.style &= ~WS_DISABLED; else w.style |= WS_DISABLED;
  });
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  BOOL enabled = FALSE;
  with_window(hwnd, [&](WindowRecord& w) { enabled = w.enabled; });
  return enabled;
}

BOOL ShowWindow(HWND hwnd, int show) {
  BOOL was_visible = FALSE;
  with_window(hwnd, [&](WindowRecord& w) {
    was_visible = w.visible;
    w.visible = show != SW_HIDE;
  });
  return was_visible;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  // A null text clears the title.
  return with_window(hwnd, [&](WindowRecord& w) { w.title = text ? text : u""; });
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
  int n = 0;
  if (!buffer || max_count <= 0) return 0;
  // Terminated up front, so an unknown window leaves an empty string in the buffer.
  buffer[0] = 0;
  with_window(hwnd, [&](WindowRecord& w) {
    size_t k = std::min(w.title.size(), size_t(max_count - 1));
    memcpy(buffer, w.title.data(), k * sizeof(char16_t));
    buffer[k] = 0;
    n = static_cast<int>(k);
  });
  return n;
}

int GetWindowTextLengthW(HWND hwnd) {
  int n = 0;
  // The terminator is not counted, so a buffer for the whole title needs one unit more.
  with_window(hwnd, [&](WindowRecord& w) { n = static_cast<int>(w.title.size()); });
  return n;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return with_window(hwnd, [&](WindowRecord& w) { w.rect = RECT{x, y, x + width, y + height}; });
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return with_window(hwnd, [&](WindowRecord& w) { *rect = w.rect; });
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  LONG_PTR v = 0;
  bool known = true;
  with_window(hwnd, [&](WindowRecord& w) {
    switch (index) {
      case GWLP_WNDPROC: v = reinterpret_cast<LONG_PTR>(w.proc); break;
      case GWLP_HINSTANCE: v = reinterpret_cast<LONG_PTR>(w.instance); break;
      case GWLP_USERDATA: v = w.user_data; break;
      case GWL_STYLE: v = static_cast<LONG_PTR>(w.style); break;
      case GWL_EXSTYLE: v = static_cast<LONG_PTR>(w.ex_style); break;
      default: known = false;
    }
  });
  // For an unknown window the lambda never runs and known stays true, so the invalid-handle error
  // from with_window is kept.
  if (!known) SetLastError(ERROR_INVALID_PARAMETER);
  return v;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  bool known = true;
  with_window(hwnd, [&](WindowRecord& w) {
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w.proc);
        // A null procedure is ignored, since messages are sent through w.proc without a test; the
        // call then only reads the current one.
        if (value) w.proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_USERDATA: old = w.user_data, w.user_data = value; break;
      case GWL_STYLE: old = static_cast<LONG_PTR>(w.style), w.style = static_cast<DWORD>(value); break;
      case GWL_EXSTYLE: old = static_cast<LONG_PTR>(w.ex_style), w.ex_style = static_cast<DWORD>(value); break;
      default: known = false;
    }
  });
  if (!known) SetLastError(ERROR_INVALID_PARAMETER);
  return old;
}

BOOL winapi_accept_messages_from(HWND hwnd, DWORD pid) {
  auto w = find_window(hwnd);
  if (!w || pid == 0) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Registry& r = registry();
  // sender_accepted reads the peer list under this same lock. The scan below keeps a process from
  // being listed twice.
  std::lock_guard<std::mutex> lock(r.mu);
  for (pid_t p : w->peers)
    if (p == pid_t(pid)) return TRUE;
  w->peers.push_back(pid_t(pid));
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  DWORD thread = 0;
  if (auto w = find_window(hwnd)) {
    thread = static_cast<DWORD>(w->thread);
    if (pid) *pid = static_cast<DWORD>(getpid());
    return thread;
  }
  // For a window not in this registry the process id comes from the handle alone: 12583912 gives
  // 1000. Whether the window exists is not checked, and its thread is reported as 0.
  if (pid) *pid = static_cast<DWORD>(hwnd_value(hwnd) & ((1u << 22) - 1));
  return 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    // CreateWindowExW gives up on a zero answer, so the default must be TRUE. WM_CREATE falls to
    // the default 0, which lets creation go on.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SETTEXT: return SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lparam));
    case WM_GETTEXT: return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case 0x000E /* WM_GETTEXTLENGTH */: return GetWindowTextLengthW(hwnd);
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

void winapi_force_next_window_handles(const uint64_t* values, size_t count) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Replaces any values still queued; a null pointer empties the queue whatever the count says.
  r.forced.assign(values, values + (values ? count : 0));
}
