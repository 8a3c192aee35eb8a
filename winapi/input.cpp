// Win32 stand-in: keyboard state, focus, caret, beeps, queue status (see
// winapi/input.h). Tested by tests/winapi/session_support_test.cpp.
#include "winapi/input.h"

#include <atomic>
#include <unistd.h>

#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_detail;

namespace {

// Each entry is atomic by itself, so threads may set and read keys without a lock, but a copy of
// the table taken during updates can mix old and new entries.
std::atomic<BYTE> key_state[256];
std::atomic<uint64_t> beeps{0};

// Being per thread, focus and caret need no lock. The handle is not cleared when its window is
// destroyed; readers check it again instead.
thread_local HWND focus = nullptr;
thread_local WinapiCaret caret{};

// True for a live window owned by the calling thread.
bool own_thread_window(HWND hwnd) {
  auto w = find_window(hwnd);
  return w && w->thread == gettid();
}

}  // namespace

BOOL GetKeyboardState(BYTE* state) {
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < 256; ++i) state[i] = key_state[i].load();
  return TRUE;
}

SHORT GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  // Only the down bit counts: a stored 0x81 answers 0x8000, while 0x01 (toggled but up) answers 0.
  return (key_state[vk].load() & 0x80) ? SHORT(0x8000) : SHORT(0);
}

HWND GetFocus() {
  // This is where a destroyed window loses the focus: the stale handle is dropped the next time
  // the thread asks.
  if (focus && !own_thread_window(focus)) focus = nullptr;
  return focus;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd && !own_thread_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Reading through GetFocus, before the assignment, makes a destroyed previous window come back
  // as null rather than as a dead handle.
  HWND previous = GetFocus();
  focus = hwnd;
  return previous;
}

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
  if (!own_thread_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  caret = WinapiCaret{hwnd, width, height, POINT{0, 0}};
  return TRUE;
}

BOOL DestroyCaret() {
  if (!caret.owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  caret = WinapiCaret{};
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  if (!caret.owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  caret.position = POINT{x, y};
  return TRUE;
}

BOOL GetCaretPos(POINT* point) {
  if (!point || !caret.owner) {
    // A missing caret is reported ahead of a null `point` when both apply.
    SetLastError(caret.owner ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(ERROR_ACCESS_DENIED));
    return FALSE;
  }
  *point = caret.position;
  return TRUE;
}

BOOL MessageBeep(UINT) {
  beeps.fetch_add(1);
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  MSG m;
  DWORD kinds = 0;
  // Two ranges step around WM_TIMER, so a pending tick is not mistaken for a posted message.
  // PM_NOREMOVE leaves what is found in the queue for the real read.
  if (PeekMessageW(&m, nullptr, 0, WM_TIMER - 1, PM_NOREMOVE) ||
      PeekMessageW(&m, nullptr, WM_TIMER + 1, 0xFFFFFFFFu, PM_NOREMOVE))
    kinds |= QS_POSTMESSAGE;
  if (PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) kinds |= QS_TIMER;
  kinds &= flags;
  // With a posted message and a tick waiting, `kinds` is 0x18; flags of QS_TIMER cut it to 0x10,
  // and the result is 0x00100010.
  return (kinds << 16) | kinds;
}

void winapi_set_key_state(int vk, BYTE state) {
  if (vk >= 0 && vk <= 255) key_state[vk].store(state);
}

void winapi_clear_key_state() {
  for (auto& k : key_state) k.store(0);
}

uint64_t winapi_beep_count() { return beeps.load(); }

WinapiCaret winapi_caret() {
  // The caret of a destroyed window is reset here, so the caller sees a null owner.
  if (caret.owner && !own_thread_window(caret.owner)) caret = WinapiCaret{};
  return caret;
}
