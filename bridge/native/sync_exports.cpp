// Native helpers the managed half reaches through DllImport (dllmap to this
// library): the semaphore waits and releases of the synchronisation threads,
// the thread message of an abort, and the library and file calls of the
// engine loader, all through the Win32 stand-in layer linked into this
// library. DllImport (rather than internal calls) because the engine loader
// also runs in a plain `mono` program where no host started the bridge;
// netgate_JoinRuntime registers the host-interface shims there.
//
// The waits of the synchronisation threads are waits the runtime can
// interrupt. A thread abort, or the suspension of every other thread when the
// process ends (Environment.Exit, the end of Main), is delivered when the
// thread is back in managed code; a thread that stays inside a native wait
// never gets there, the runtime signals it or waits for it forever, and the
// process never ends. So each wait installs the runtime's interruption callback,
// which alerts the semaphore; the wait then answers WAIT_IO_COMPLETION, the
// runtime acts on the thread as the call returns, and the managed side waits
// again when it is still to (ThreadSync.Wait). This is how the runtime's own
// waits behave, and an alertable wait behaves on the design platform. A
// runtime without the two functions gets plain waits. Tested by tests/bridge
// (bridge_sync_test, bridge_exit_test).
#include <cstdint>

#include "bridge/native/host_calls.h"
#include "bridge/native/mono_api.h"
#include "winapi/files.h"
#include "winapi/module.h"
#include "winapi/process.h"
#include "winapi/synch.h"
#include "winapi/window.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The runtime's interruption callback: the semaphore that the thread waits on.
void alert(void* semaphore) { winapi_alert_semaphore(semaphore); }

// Runs `wait`(alert count seen) with the runtime's interruption routed to an
// alert of the semaphore.
template <typename Wait>
uint32_t interruptible(void* semaphore, Wait wait) {
  uint64_t seen = winapi_semaphore_alerts(semaphore);
  const netgate::MonoApi* api = netgate::mono_api();
  if (api == nullptr || api->install_interrupt == nullptr) return wait(seen);
  int32_t interrupted = 0;
  api->install_interrupt(alert, semaphore, &interrupted);
  if (interrupted != 0) return WAIT_IO_COMPLETION;
  uint32_t result = wait(seen);
  api->uninstall_interrupt(&interrupted);
  return result;
}

}  // namespace

// Takes one count of the semaphore: WAIT_OBJECT_0, or WAIT_IO_COMPLETION when
// the runtime interrupted the wait first (nothing taken), WAIT_FAILED for a
// value that is no semaphore.
NETGATE_EXPORT uint32_t netgate_WaitSemaphore(void* semaphore) {
  return interruptible(semaphore, [semaphore](uint64_t seen) {
    return winapi_wait_semaphore_alertable(semaphore, INFINITE, seen);
  });
}

// Waits up to `milliseconds` until every release of the semaphore has been
// taken and its waiter waits on it again: WAIT_OBJECT_0, WAIT_TIMEOUT,
// WAIT_IO_COMPLETION (interrupted), WAIT_FAILED.
NETGATE_EXPORT uint32_t netgate_WaitSemaphoreTaken(void* semaphore, uint32_t milliseconds) {
  return interruptible(semaphore, [semaphore, milliseconds](uint64_t seen) {
    return winapi_wait_semaphore_taken(semaphore, milliseconds, seen);
  });
}

NETGATE_EXPORT int32_t netgate_ReleaseSemaphore(void* semaphore) { return ReleaseSemaphore(semaphore, 1, nullptr); }

// Takes one count when there is one, without waiting: 1 taken, 0 none.
NETGATE_EXPORT int32_t netgate_TakeSemaphore(void* semaphore) {
  return WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

NETGATE_EXPORT uint32_t netgate_CurrentThreadId() { return GetCurrentThreadId(); }

// WM_NULL to a thread; FALSE when it has no message queue.
NETGATE_EXPORT int32_t netgate_PostThreadNull(uint32_t thread_id) { return PostThreadMessageW(thread_id, 0, 0, 0); }

// Diagnostic: thread posts of this library that failed (no queue, or gone).
NETGATE_EXPORT uint64_t NetgateFailedThreadPosts() { return winapi_failed_thread_post_count(); }

NETGATE_EXPORT uint32_t netgate_GetLastError() { return GetLastError(); }

NETGATE_EXPORT void* netgate_LoadLibraryW(const char16_t* name) { return LoadLibraryW(name); }
NETGATE_EXPORT void* netgate_GetProcAddress(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
NETGATE_EXPORT int32_t netgate_FreeLibrary(void* module) { return FreeLibrary(static_cast<HMODULE>(module)); }
// Calls an export that takes nothing and answers a pointer (Kelvro_GetIKelvro).
NETGATE_EXPORT void* netgate_CallPointerFunction(void* function) {
  return function == nullptr ? nullptr : reinterpret_cast<void* (*)()>(function)();
}

NETGATE_EXPORT void* netgate_FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  return FindFirstFileW(pattern, data);
}
NETGATE_EXPORT int32_t netgate_FindNextFileW(void* find, WIN32_FIND_DATAW* data) { return FindNextFileW(find, data); }
NETGATE_EXPORT int32_t netgate_FindClose(void* find) { return FindClose(find); }

// A plain `mono` program using the engine loader: registers the host
// interface shims with the runtime the process runs. 1 on success.
NETGATE_EXPORT int32_t netgate_JoinRuntime() {
  const netgate::MonoApi* api = netgate::mono_api();
  if (api == nullptr) return 0;
  netgate::register_host_calls(*api);
  return 1;
}

// The wide-string layer's classification, for the engine loader's mapping of
// an application-domain name.
#include "strings/gstring.h"
NETGATE_EXPORT int32_t netgate_gisalpha(uint32_t unit) { return gisalpha(unit); }
NETGATE_EXPORT int32_t netgate_gisdigit(uint32_t unit) { return gisdigit(unit); }
