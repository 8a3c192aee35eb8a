// Win32 stand-in: thread-local storage slots as pthread keys; a table of
// allocated slots lets TlsGetValue/TlsSetValue/TlsFree refuse an index that
// was never allocated (pthread would take it silently). Tested by
// tests/winapi/misc_test.cpp.
#include "winapi/tls.h"

#include <mutex>
#include <pthread.h>
#include <set>

#include "winapi/winerror.h"

namespace {
struct Slots {
  std::mutex mu;
  std::set<DWORD> live;
};
Slots& slots() {
  static Slots* s = new Slots;
  return *s;
}
bool is_live(DWORD index) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.live.count(index) != 0;
}
}  // namespace

DWORD TlsAlloc() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0 || key == TLS_OUT_OF_INDEXES) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.live.insert(static_cast<DWORD>(key));
  return static_cast<DWORD>(key);
}

LPVOID TlsGetValue(DWORD index) {
  if (!is_live(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!is_live(index) || pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL TlsFree(DWORD index) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.live.erase(index) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pthread_key_delete(static_cast<pthread_key_t>(index));
  return TRUE;
}
