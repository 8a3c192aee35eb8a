// Win32 stand-in: window classes, windows, posted and sent messages, the
// message loop and timers. There is no display: windows are message
// endpoints whose titles, sizes and enabled state are recorded, not drawn.
//
// Window handles are 32-bit values unique on the machine, outside -1..256:
// (counter << 22) | process id, the counter running 1..511 per process
// (Linux process ids are below 2^22). Each window owns a Unix datagram socket
// under a name made from its handle in the user's runtime directory
// (winapi/private_dir.h), so the processes of its user can post to it and
// no other user's can (as on the design platform, where another user's
// processes cannot post to a session's windows). A thread that uses a
// message function also gets a socket named after its thread id, which
// carries PostThreadMessageW messages.
//
// Posting: PostMessageW sends one datagram {window, message, wParam, lParam,
// stamp}. No such window: FALSE (the socket refuses the connection), which is
// how a process learns that its peer is gone. A full receive queue (the
// kernel's is short) is not a failure at once: the post waits until the
// receiver makes room, and meanwhile takes the calling thread's own queue
// (datagrams from senders its windows refuse are dropped, the others kept in
// order for retrieval, messages sent to the thread are served), so that two
// processes posting to each other never wait on each other. It gives up with
// FALSE when the receiver has gone (ERROR_INVALID_WINDOW_HANDLE), and when
// no room came within WINAPI_FULL_QUEUE_WAIT_MS (ERROR_NOT_ENOUGH_QUOTA): a
// receiver that no longer reads, or a stranger's socket under the name. The
// datagram of a SendMessageW is posted the same way.
//
// Sending: SendMessageW to a window of the calling thread calls its procedure
// directly. To any other window it sends a datagram carrying one end of a
// fresh socket pair (the reply address) and waits for the result; while it
// waits it serves messages SENT to the calling thread's own windows (two
// processes that send to each other at the same time both complete) and
// queues posted ones without dispatching them. When the receiver ends before
// it replies, the reply socket closes: SendMessageW returns 0 with
// ERROR_INVALID_WINDOW_HANDLE. ReplyMessage answers early; a procedure that
// returns (or unwinds) without replying answers with its result (or 0).
//
// Retrieval: GetMessageW / PeekMessageW serve, in this order: messages sent
// to the thread's windows (dispatched inside the call, never returned),
// posted messages in the order they were posted (each datagram carries a
// machine-wide monotonic stamp; messages from several sockets are merged by
// it), WM_QUIT after PostQuitMessage, then WM_TIMER (low priority, coalesced:
// one pending tick per timer whatever the number of expirations; KillTimer
// drops it). GetMessageW waits with poll() on all the thread's sockets and
// timerfds; it returns 0 for WM_QUIT, -1 on a bad argument.
//
// Threads: windows, timers and the queue belong to the creating thread, as on
// Win32; the process-wide tables are guarded by a mutex and no lock is held
// while a window procedure runs. After fork() the child starts with no
// windows, classes stay registered (per-process table, copied).
//
// Tested by tests/winapi/window_test.cpp, tests/winapi/message_test.cpp,
// tests/winapi/timer_test.cpp.
#pragma once

#include "winapi/base.h"
#include "winapi/process.h"  // GetCurrentThreadId, GetCurrentProcessId

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};
typedef MSG* LPMSG;
static_assert(sizeof(MSG) == 48, "MSG has the 64-bit Win32 size");

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW has the 64-bit Win32 size");

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
static_assert(sizeof(WNDCLASSW) == 72, "WNDCLASSW has the 64-bit Win32 size");

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// PeekMessageW options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Window styles and ShowWindow states (recorded only).
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWMINNOACTIVE = 7;

// GetWindowLongPtrW / SetWindowLongPtrW slots.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))
#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// ---- Window classes (a per-process table) ----
// Class names compare without regard to case (a to z) and are kept per
// instance, as on Win32. RegisterClassExW needs cbSize 80. Result: the class
// atom (0xC000 and up), 0 on failure (ERROR_CLASS_ALREADY_EXISTS,
// ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY). A class name may be given
// as an atom (MAKEINTATOM) wherever a name is taken.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassW(const WNDCLASSW* wc);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while a
// window of the class exists.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
// Fills *wc (lpszClassName is the caller's pointer); FALSE with
// ERROR_CLASS_DOES_NOT_EXIST.
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSW* wc);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wc);
// Copies the class name of a window of this process (at most max_count - 1
// units and a terminator); returns the units copied. 0 with
// ERROR_INVALID_WINDOW_HANDLE for a window of another process (its class is
// not known here) or no window.
int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count);

// ---- Windows ----
// Creates a window of a registered class on the calling thread; its procedure
// receives WM_NCCREATE and WM_CREATE (with a CREATESTRUCTW) before the call
// returns. Null on failure (ERROR_CANNOT_FIND_WND_CLASS, a procedure that
// refused creation, no free handle, a forced handle already in use:
// ERROR_NOT_ENOUGH_QUOTA, or a socket error: ERROR_NOT_ENOUGH_MEMORY).
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY, kills the window's timers, closes its
// socket (posts to it fail from now on; posted messages not yet retrieved are
// dropped). Only the owning thread may destroy a window (ERROR_ACCESS_DENIED).
BOOL DestroyWindow(HWND hwnd);
// TRUE for a live window of this process, or of another process when its
// socket accepts connections.
BOOL IsWindow(HWND hwnd);
// Records the state; returns TRUE when the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int show);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count);
int GetWindowTextLengthW(HWND hwnd);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// The owning thread's id; *pid (when not null) its process id. For a window of
// another process: 0 thread, and the process id taken from the handle.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid);
// WM_CREATE/WM_NCCREATE answers, WM_CLOSE destroys, WM_SETTEXT/WM_GETTEXT act
// on the recorded title; everything else gives 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// ---- Messages ----
// hwnd null posts to the calling thread's queue (as PostThreadMessageW).
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// TRUE when the calling thread is inside the procedure of a message sent from
// another thread or process and had not replied yet; the result is sent now.
BOOL ReplyMessage(LRESULT result);
// TRUE while serving a message sent from another thread or process.
BOOL InSendMessage();
// TRUE for a message, 0 for WM_QUIT, -1 on a bad argument (null msg, a
// window filter that is not a window of the calling thread).
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Blocks until a message is available (sent ones are served meanwhile).
BOOL WaitMessage();
// No keyboard: always FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure (or the TIMERPROC of a WM_TIMER whose lParam is
// one). Exceptions thrown by the procedure pass through unchanged.
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exit_code);

// Removes from the calling thread's queue the posted `msg` to `hwnd` whose
// sender stamped it before `sent_before_ns` (the message clock, see
// winapi_message_clock_ns): a message that no retrieval should ever return
// once the thread has learnt it is out of date. Only what the thread has
// already taken from its sockets (a wait, a send's or a post's wait took it
// in) is removed; what still waits in a socket comes in later as usual.
// Returns how many were removed. No system call.
size_t winapi_drop_posted_messages(HWND hwnd, UINT msg, uint64_t sent_before_ns);

// ---- Timers (timerfd per timer, owned by the calling thread) ----
// hwnd must be a window of the calling thread or null (then a new identifier
// is chosen and the WM_TIMER carries a null window). Setting an existing
// (window, id) replaces it and drops its pending tick. Interval below 10 ms
// counts as 10. Result: non-zero (the id, or 1 for id 0 on a window); 0 on
// failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- The waits of a thread that lives on one window ----
// Makes `hwnd` (a window of the calling thread) the one its waits block on:
// while it is the thread's only window, a wait with nothing to return blocks
// in the receive of the window's own socket (one system call instead of a
// poll and a receive), as long as the thread's other sources (its thread
// queue, timers and parent watch) were looked at less than
// WINAPI_WINDOW_WAIT_MS ago; such a receive gives up after
// WINAPI_WINDOW_WAIT_MS and the wait then looks at everything. A thread
// message or timer tick may so come up to twice that late, and a thread
// message after a later window message of the same sender. FALSE for a
// window that is not the calling thread's, or when its socket cannot be set.
constexpr unsigned WINAPI_WINDOW_WAIT_MS = 10;
BOOL winapi_wait_on_window(HWND hwnd);

// ---- The bound of a post to a full queue ----
// A receiver of this layer takes its whole queue at every message wait, and
// the peers of this system leave at most a few datagrams in each other's
// queue (a wake, a code, a stale wake) while the other waits for them, so
// their posts find a full queue only when strangers filled it, and then wait
// only until the receiver next waits (its computation is what the poster is
// waiting for anyway). The bound counts from the first full look and is
// reached only when no room comes for that long: a receiver that no longer
// reads, a socket a stranger bound under a dead window's name, or a flood
// that wins every place the receiver frees for that long. 30 s is three
// times the start-up wait within which a child must answer at all, far
// beyond a slow receiver on a loaded machine (strangers flooding from 16
// processes delayed a post to a reading receiver by at most 0.4 s).
constexpr unsigned WINAPI_FULL_QUEUE_WAIT_MS = 30000;

// ---- A send to the window of a process the caller holds ----
// As SendMessageW, and also abandoned (0, ERROR_INVALID_WINDOW_HANDLE, as for
// a receiver that ended) once `process` (a process handle) has ended: before
// the message goes, while it waits for room, and while it waits for the
// answer. A window's name is free for any process to bind once its owner has
// died; a sender that holds the owner's process is so never held by what
// answers there. 0 with ERROR_INVALID_HANDLE for a handle that is not a
// process's.
LRESULT winapi_send_message_watching(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HANDLE process);

// ---- Senders ----
// A window accepts messages only from processes of this process's user; once
// this is called it accepts them only from this process and the processes
// named this way (a channel's window and its peer). FALSE for a window that
// is not this process's.
BOOL winapi_accept_messages_from(HWND hwnd, DWORD pid);
// Number of datagrams this process has dropped because their sender was
// refused (another user, which only root can be now, or not a peer of the
// window). Descriptors that come with a datagram the layer drops are closed
// where their close cannot hold the receiving thread (a closer thread; a
// socket's lingering switched off).
uint64_t winapi_refused_message_count();

// ---- Test hooks of the layer ----
// The next `count` CreateWindowExW calls of this process take these values as
// handles (a value may be outside 32 bits); a call whose forced value is in
// use by another window fails. count 0 clears the list.
void winapi_force_next_window_handles(const uint64_t* values, size_t count);
// Number of messages this process has posted successfully (PostMessageW,
// PostThreadMessageW, PostQuitMessage excluded) since it started.
uint64_t winapi_posted_message_count();
// Number of PostThreadMessageW calls of this process that failed (a thread
// without a message queue, or one that is gone).
uint64_t winapi_failed_thread_post_count();
// Number of messages the calling thread holds taken from its sockets and not
// yet retrieved (posted) or served (sent): what a long session must not let
// grow.
size_t winapi_queued_message_count();
// The sender's stamp (nanoseconds of the message clock) of the posted message
// this thread retrieved last; 0 for WM_QUIT, WM_TIMER or none. A window
// procedure reads it for the message it is dispatching.
uint64_t winapi_message_stamp();
// The clock that stamps messages (CLOCK_MONOTONIC, one for all processes):
// a message stamped before a moment was sent before it.
uint64_t winapi_message_clock_ns();
// The bound of the waits on one window (winapi_wait_on_window) set from now
// on; 0 restores WINAPI_WINDOW_WAIT_MS.
void winapi_set_window_wait_bound_ms(unsigned milliseconds);
// Called (on the posting thread) each time a post or send finds the
// receiver's queue full and starts to wait; null removes it.
void winapi_set_queue_full_hook(void (*hook)(HWND target));
// The bound of the wait for room in a full queue (see "Posting" above) set
// from now on; 0 restores WINAPI_FULL_QUEUE_WAIT_MS.
void winapi_set_full_queue_wait_ms(unsigned milliseconds);
