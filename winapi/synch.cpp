// Win32 stand-in: semaphores (see synch.h).
//
// The object: a mutex, a condition variable, the count and maximum, and a
// user count (one for the open handle, one per waiter) so that a close while
// a waiter is still inside retires the object only when that waiter leaves.
// Retired objects are reused by later creations, never freed. For the
// layer's own waits it also counts the threads blocked in a wait (sleepers),
// the threads waiting for the releases to be taken (watchers, woken when a
// thread starts to sleep or takes a count) and the alerts.
// Tested by tests/winapi/synch_test.cpp.
#include "winapi/synch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "winapi/winerror.h"

namespace {

constexpr uint64_t kTag = 0x4B53ull << 48;
constexpr uint64_t kTagMask = 0xFFFFull << 48;
constexpr uint64_t kMagic = 0x4B454D4153574B31ull;

struct SemaphoreObject {
  uint64_t magic = kMagic;
  std::mutex mu;
  std::condition_variable cv;
  LONG count = 0;
  LONG maximum = 1;
  int users = 1;  // the handle, plus one per waiter
  bool closed = false;
  int sleepers = 0;     // threads blocked in a wait for a count
  int watchers = 0;     // threads in winapi_wait_semaphore_taken
  uint64_t alerts = 0;  // raised by winapi_alert_semaphore
};

SemaphoreObject* object_of(HANDLE h) {
  uint64_t v = reinterpret_cast<uint64_t>(h);
  if ((v & kTagMask) != kTag) return nullptr;
  auto* s = reinterpret_cast<SemaphoreObject*>(v & ~kTagMask);
  if (s == nullptr || reinterpret_cast<uintptr_t>(s) % alignof(SemaphoreObject) != 0 || s->magic != kMagic)
    return nullptr;
  return s;
}

// Drops one user under the lock; true when the object is to be freed.
bool leave_locked(SemaphoreObject& s) { return --s.users == 0 && s.closed; }

// Closed objects are kept for reuse rather than freed, so that a stale handle
// (a second close, a late release) reads memory of ours with the magic cleared
// instead of freed memory. Every object ever made is also listed here: a
// handle is a tagged address, which a leak checker does not take for a
// pointer, and a process may end with semaphores still open. Reachable from
// here, so not a leak.
std::mutex g_free_mutex;
std::vector<SemaphoreObject*>& free_objects() {
  static auto* v = new std::vector<SemaphoreObject*>();
  return *v;
}
std::vector<SemaphoreObject*>& made_objects() {
  static auto* v = new std::vector<SemaphoreObject*>();
  return *v;
}

void free_object(SemaphoreObject* s) {
  s->magic = 0;
  std::lock_guard<std::mutex> lock(g_free_mutex);
  free_objects().push_back(s);
}

SemaphoreObject* new_object() {
  std::lock_guard<std::mutex> lock(g_free_mutex);
  if (!free_objects().empty()) {
    SemaphoreObject* s = free_objects().back();
    free_objects().pop_back();
    s->users = 1;
    s->closed = false;
    s->sleepers = 0;
    s->watchers = 0;
    s->magic = kMagic;
    return s;
  }
  auto* s = new SemaphoreObject;
  made_objects().push_back(s);
  return s;
}

}  // namespace

HANDLE CreateSemaphoreW(void*, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximum_count < 1 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SemaphoreObject* s = new_object();
  s->count = initial_count;
  s->maximum = maximum_count;
  return reinterpret_cast<HANDLE>(reinterpret_cast<uint64_t>(s) | kTag);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG count, LONG* previous) {
  SemaphoreObject* s = object_of(semaphore);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (count > s->maximum - s->count) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous != nullptr) *previous = s->count;
    s->count += count;
  }
  s->cv.notify_all();
  return TRUE;
}

LONG winapi_semaphore_count(HANDLE semaphore) {
  SemaphoreObject* s = object_of(semaphore);
  if (s == nullptr) return -1;
  std::lock_guard<std::mutex> lock(s->mu);
  return s->count;
}

namespace {

bool alerted(const SemaphoreObject& s, const uint64_t* alerts_seen) {
  return alerts_seen != nullptr && s.alerts != *alerts_seen;
}

// Waits on the object's condition until `done` holds, the alert count moves
// away from *alerts_seen (when given) or the time is up; `sleeping` runs
// under the lock just before the first block and `woken` after the last.
// Answers whether `done` held at the end.
template <typename Done, typename Sleep, typename Wake>
bool wait_on(SemaphoreObject& s, std::unique_lock<std::mutex>& lock, DWORD milliseconds, const uint64_t* alerts_seen,
             Done done, Sleep sleeping, Wake woken) {
  auto over = [&] { return done() || alerted(s, alerts_seen); };
  if (over()) return done();
  sleeping();
  if (milliseconds == INFINITE) {
    s.cv.wait(lock, over);
  } else {
    s.cv.wait_for(lock, std::chrono::milliseconds(milliseconds), over);
  }
  woken();
  return done();
}

// A watcher waits for a state that a sleeper or a taker brings about.
void wake_watchers(SemaphoreObject& s) {
  if (s.watchers > 0) s.cv.notify_all();
}

DWORD wait_for_count(HANDLE h, DWORD milliseconds, const uint64_t* alerts_seen) {
  SemaphoreObject* s = object_of(h);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  ++s->users;
  bool got = wait_on(
      *s, lock, milliseconds, alerts_seen, [s] { return s->count > 0; },
      [s] {
        ++s->sleepers;
        wake_watchers(*s);
      },
      [s] { --s->sleepers; });
  DWORD result = got ? WAIT_OBJECT_0 : alerted(*s, alerts_seen) ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
  if (got) {
    --s->count;
    wake_watchers(*s);
  }
  bool last = leave_locked(*s);
  lock.unlock();
  if (last) free_object(s);
  return result;
}

}  // namespace

uint64_t winapi_semaphore_alerts(HANDLE semaphore) {
  SemaphoreObject* s = object_of(semaphore);
  if (s == nullptr) return 0;
  std::lock_guard<std::mutex> lock(s->mu);
  return s->alerts;
}

BOOL winapi_alert_semaphore(HANDLE semaphore) {
  SemaphoreObject* s = object_of(semaphore);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    ++s->alerts;
  }
  s->cv.notify_all();
  return TRUE;
}

DWORD winapi_wait_semaphore_alertable(HANDLE semaphore, DWORD milliseconds, uint64_t alerts_seen) {
  return wait_for_count(semaphore, milliseconds, &alerts_seen);
}

DWORD winapi_wait_semaphore_taken(HANDLE semaphore, DWORD milliseconds, uint64_t alerts_seen) {
  SemaphoreObject* s = object_of(semaphore);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  ++s->users;
  bool taken = wait_on(
      *s, lock, milliseconds, &alerts_seen, [s] { return s->count == 0 && s->sleepers > 0; },
      [s] { ++s->watchers; }, [s] { --s->watchers; });
  DWORD result = taken ? WAIT_OBJECT_0 : alerted(*s, &alerts_seen) ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
  bool last = leave_locked(*s);
  lock.unlock();
  if (last) free_object(s);
  return result;
}

namespace winapi_detail {

bool is_semaphore_handle(HANDLE h) { return object_of(h) != nullptr; }

DWORD wait_semaphore(HANDLE h, DWORD milliseconds) { return wait_for_count(h, milliseconds, nullptr); }

bool close_semaphore_handle(HANDLE h) {
  SemaphoreObject* s = object_of(h);
  if (s == nullptr) return false;
  bool last;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->closed) return false;
    s->closed = true;
    last = leave_locked(*s);
  }
  if (last) free_object(s);
  return true;
}

}  // namespace winapi_detail
