// Win32 stand-in: keyboard state, focus, caret, beeps and the queue status.
// There is no keyboard and no display, so each is a record that the code
// reads and tests set or inspect:
//
// - Keyboard state: one process-wide table of 256 bytes (0x80 down,
//   0x01 toggled), all zero at start. GetKeyboardState copies it;
//   GetAsyncKeyState answers 0x8000 for a key whose down bit is set.
//   Tests set entries with winapi_set_key_state.
// - Focus: per thread, as on the design platform; only a window of the
//   calling thread can take it. A destroyed window loses it.
// - Caret: one per thread, owned by a window of that thread; its size and
//   position are recorded (winapi_caret tells them).
// - MessageBeep sounds nothing and is counted.
// - GetQueueStatus looks at the thread's queue with PeekMessageW(PM_NOREMOVE),
//   so messages sent to the thread are served while it looks (as any peek
//   does); posted messages report QS_POSTMESSAGE, pending ticks QS_TIMER. The
//   low word (kinds added since the last call) repeats the high word.
//
// Tested by tests/winapi/session_support_test.cpp.
#pragma once

#include "winapi/gdi.h"
#include "winapi/window.h"

typedef int16_t SHORT;

// Virtual keys the session layer reads.
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;

// GetQueueStatus kinds.
constexpr UINT QS_KEY = 0x0001;
constexpr UINT QS_MOUSEMOVE = 0x0002;
constexpr UINT QS_MOUSEBUTTON = 0x0004;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_PAINT = 0x0020;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_HOTKEY = 0x0080;
constexpr UINT QS_ALLINPUT = 0x00FF;

// Copies the key-state table (256 bytes); FALSE for a null buffer.
BOOL GetKeyboardState(BYTE* state);
// 0x8000 when the key's down bit is set, else 0 (0 for keys outside 0..255).
SHORT GetAsyncKeyState(int vk);

// The focus window of the calling thread (null when none, or when it was
// destroyed).
HWND GetFocus();
// Gives the focus to a window of the calling thread (null: to none); the
// previous focus window. Null with ERROR_INVALID_WINDOW_HANDLE, focus
// unchanged, for any other window.
HWND SetFocus(HWND hwnd);

// Creates the thread's caret (replacing one it had) for a window of the
// calling thread, at (0, 0). The bitmap is recorded only.
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
// FALSE (ERROR_ACCESS_DENIED) when the thread has no caret.
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* point);

BOOL MessageBeep(UINT type);

// The kinds of messages waiting for the calling thread, masked by flags, in
// both halves of the result.
DWORD GetQueueStatus(UINT flags);

// ---- Test hooks of the layer ----
void winapi_set_key_state(int vk, BYTE state);
// Every key up and untoggled.
void winapi_clear_key_state();
// MessageBeep calls of this process since it started.
uint64_t winapi_beep_count();
struct WinapiCaret {
  HWND owner;  // null when the thread has no caret
  int width;
  int height;
  POINT position;
};
WinapiCaret winapi_caret();
