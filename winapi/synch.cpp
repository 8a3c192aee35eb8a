// Win32 stand-in: semaphores (see synch.h).
//
// The object: a mutex, a condition variable, the count and maximum, and a
// user count (one for the open handle, one per waiter) so that a close while
// a waiter is still inside retires the object only when that waiter leaves.
// Retired objects are reused by later creations, never freed.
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
// instead of freed memory. Reachable from here, so not a leak.
std::mutex g_free_mutex;
std::vector<SemaphoreObject*>& free_objects() {
  static auto* v = new std::vector<SemaphoreObject*>();
  return *v;
}

void free_object(SemaphoreObject* s) {
  s->magic = 0;
  std::lock_guard<std::mutex> lock(g_free_mutex);
  free_objects().push_back(s);
}

SemaphoreObject* new_object() {
  {
    std::lock_guard<std::mutex> lock(g_free_mutex);
    if (!free_objects().empty()) {
      SemaphoreObject* s = free_objects().back();
      free_objects().pop_back();
      s->users = 1;
      s->closed = false;
      s->magic = kMagic;
      return s;
    }
  }
  return new SemaphoreObject;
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

namespace winapi_detail {

bool is_semaphore_handle(HANDLE h) { return object_of(h) != nullptr; }

DWORD wait_semaphore(HANDLE h, DWORD milliseconds) {
  SemaphoreObject* s = object_of(h);
  if (s == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  ++s->users;
  auto ready = [s] { return s->count > 0; };
  bool got;
  if (milliseconds == INFINITE) {
    s->cv.wait(lock, ready);
    got = true;
  } else {
    got = s->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  if (got) --s->count;
  bool last = leave_locked(*s);
  lock.unlock();
  if (last) free_object(s);
  return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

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
