// Internals shared by the window and message modules of the Win32 stand-in:
// the process-wide registry of window classes and windows, socket names and
// addresses, and the hook by which DestroyWindow clears a window's queued
// messages and timers. Not for the system's code.
//
// Tested through the public calls (tests/winapi/window_test.cpp,
// tests/winapi/message_test.cpp).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include "winapi/window.h"

namespace winapi_detail {

struct WindowClassRecord {
  std::u16string name;
  std::u16string menu_name;
  WNDCLASSEXW wc{};  // lpszClassName points at `name`
  ATOM atom = 0;
  int windows = 0;   // live windows of this class
};

struct WindowRecord {
  uint64_t value = 0;
  pid_t thread = 0;  // owning thread (gettid)
  int sock = -1;     // bound datagram socket
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::u16string title;
  bool enabled = true;
  bool visible = false;
  bool destroying = false;
  RECT rect{};
  DWORD style = 0;
  DWORD ex_style = 0;
  LONG_PTR user_data = 0;
  HWND parent = nullptr;  // as given to CreateWindowExW
  uint64_t order = 0;     // creation order: siblings are listed oldest first
  // The update region as its bounding rectangle (winapi/paint.h); empty
  // when the window needs no painting.
  RECT update{};
  bool update_erase = false;
  // Processes besides this one whose messages the window accepts; empty:
  // any process of this user.
  std::vector<pid_t> peers;
};

struct Registry {
  std::mutex mu;
  std::vector<std::unique_ptr<WindowClassRecord>> classes;  // index = atom - 0xC000; null when unregistered
  std::map<uint64_t, std::shared_ptr<WindowRecord>> windows;
  unsigned next_counter = 1;
  uint64_t next_order = 1;
  std::vector<uint64_t> forced;  // forced handle values, next first
  // Moves on whenever a window joins or leaves `windows` (under `mu`): a
  // thread's message wait keeps its list of sockets until this changes.
  std::atomic<uint64_t> generation{0};
};

// The registry; never destroyed (exit handlers destroy windows late).
Registry& registry();

inline uint64_t hwnd_value(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND hwnd_from(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// The live window of this process with that handle, or null.
std::shared_ptr<WindowRecord> find_window(HWND hwnd);

// Socket addresses (winapi/message_names.cpp): one file per window (from
// its handle) and one per thread queue (from its thread id) in the user's
// runtime directory. Returns the address length; 0 with errno when there is
// no private directory (told once on standard error).
socklen_t window_address(uint64_t value, sockaddr_un& addr);
socklen_t thread_address(pid_t thread, sockaddr_un& addr);

// The user whose messages this process's sockets take (the owner of the
// directory they live in).
uid_t receiving_user_id();

// Whether a datagram from this sender may reach the window (null: the
// thread's queue): the sender must run as this process's user, and a window
// with peers accepts only them and this process.
bool sender_accepted(HWND hwnd, pid_t pid, uid_t uid);

// A non-blocking datagram socket bound to the address (len 0: none, errno
// kept), receiving its senders' credentials with each datagram. A stale
// file at the name (its socket's process ended without removing it) is
// replaced. -1 with errno (EADDRINUSE: a live socket holds the name).
int bind_datagram_socket(const sockaddr_un& addr, socklen_t len);

// Whether a name in the runtime directory has the form of the layer's
// socket files ("w-" and 16 lower-case hex digits, or "t-" and 8): other
// names there are never touched.
bool layer_socket_name(const char* name);

// True when `path` is a socket file of user `euid` that no socket is bound
// to any more (a connect is refused): what a process that ended without
// removing its names left. One connect.
bool stale_socket_file(const char* path, uid_t euid);

// Closes a socket made by bind_datagram_socket, removing its name first
// when this process bound it (a forked child closes its copies only).
void close_bound_socket(int fd);

// Tests: the directory to use from now on as it is, unchecked ("": the
// runtime directory again). CreateProcessW hands it to the children it
// starts (message_socket_dir, winapi/internal.h).
void use_socket_dir(const std::string& dir);

// (window, socket) of every window the calling thread owns.
std::vector<std::pair<HWND, int>> thread_window_sockets(pid_t thread);

// Closes a descriptor that came with a datagram the layer does not take,
// never waiting in the calling thread (winapi/descriptor_closer.cpp).
void discard_received_descriptor(int fd);

// Message module: drops the window's queued messages (sent ones answered with
// a closed reply) and kills its timers. Called by DestroyWindow on the owning
// thread, after the window left the registry.
void forget_window(HWND hwnd);

// Message module: closes a thread's windows when the thread ends.
void destroy_thread_windows(pid_t thread);

}  // namespace winapi_detail
