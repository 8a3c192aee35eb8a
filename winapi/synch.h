// Win32 stand-in: semaphores.
//
// A semaphore handle is the address of its object, tagged in the top 16 bits
// (0x4B53), so that every library of the process that carries its own copy of
// this layer (the bridge links one privately) reads the same handle as the
// same semaphore: the object holds everything, no table of one copy is
// needed. The object checks a magic word before use; a value that is not a
// semaphore of this layer fails with ERROR_INVALID_HANDLE. A made-up value
// carrying the tag is read at the address it names, so it must point at
// readable memory: the layer cannot tell a forged address from its own.
//
// Waits (WaitForSingleObject, winapi/process.h, dispatches here) are timed
// condition-variable waits on the object; a wait is a plain native call that
// returns when the semaphore is released or the time is up. The object is
// retired when its handle is closed and the last waiter has left, and kept for
// reuse, never freed (a stale handle reads memory of ours). Only unnamed
// semaphores are offered.
//
// Two kinds of wait of the layer's own serve a thread that a managed runtime
// must be able to interrupt (the bridge's synchronisation threads):
// - an alertable wait also ends, with WAIT_IO_COMPLETION, once the semaphore
//   has been alerted after the alert count the caller read before it began
//   (as a thread's alertable wait ends on the design platform when the
//   runtime queues it an APC); the count is unchanged by an alert, and an
//   alert of a retired or reused object reaches nobody or wakes a wait early;
// - a wait for the releases to be taken ends once the count is 0 and a thread
//   is blocked waiting on the semaphore: the thread that took the last
//   release has come back for another.
//
// Tested by tests/winapi/synch_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;

// A new semaphore with the given count and maximum. Null with
// ERROR_INVALID_PARAMETER when maximum < 1 or count is outside 0..maximum;
// a name is refused with ERROR_NOT_SUPPORTED. The attributes are ignored.
HANDLE CreateSemaphoreW(void* attributes, LONG initial_count, LONG maximum_count, LPCWSTR name);

// Adds `count` (> 0) to the semaphore; *previous (when not null) receives the
// count before. FALSE with ERROR_TOO_MANY_POSTS when the maximum would be
// exceeded (the count is then unchanged), ERROR_INVALID_PARAMETER for a count
// below 1, ERROR_INVALID_HANDLE for a value that is no semaphore.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous);

// Test hook: the semaphore's current count, -1 for a value that is no
// semaphore of this layer.
LONG winapi_semaphore_count(HANDLE semaphore);

// The semaphore's alert count (0 for a value that is no semaphore).
uint64_t winapi_semaphore_alerts(HANDLE semaphore);

// Raises the alert count and wakes every wait on the semaphore; FALSE with
// ERROR_INVALID_HANDLE for a value that is no semaphore. Never blocks for
// longer than the object's lock is held.
BOOL winapi_alert_semaphore(HANDLE semaphore);

// Waits up to `milliseconds` (INFINITE: no limit) for a count, as
// WaitForSingleObject does, and also ends when the alert count is no longer
// `alerts_seen`. WAIT_OBJECT_0 (count taken; it wins over an alert),
// WAIT_IO_COMPLETION (alerted, nothing taken), WAIT_TIMEOUT, or WAIT_FAILED
// with ERROR_INVALID_HANDLE.
DWORD winapi_wait_semaphore_alertable(HANDLE semaphore, DWORD milliseconds, uint64_t alerts_seen);

// Waits up to `milliseconds` until the count is 0 and a thread is blocked
// in a wait on the semaphore (it takes nothing itself), ending early like the
// alertable wait. WAIT_OBJECT_0, WAIT_IO_COMPLETION, WAIT_TIMEOUT, or
// WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD winapi_wait_semaphore_taken(HANDLE semaphore, DWORD milliseconds, uint64_t alerts_seen);

namespace winapi_detail {
bool is_semaphore_handle(HANDLE h);
// WAIT_OBJECT_0 (count taken), WAIT_TIMEOUT, or WAIT_FAILED.
DWORD wait_semaphore(HANDLE h, DWORD milliseconds);
// Closes a semaphore handle; false when the value is no semaphore.
bool close_semaphore_handle(HANDLE h);
}  // namespace winapi_detail
