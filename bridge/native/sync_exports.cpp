// Native helpers the managed half reaches through DllImport (dllmap to this
// library): the semaphore waits and releases of the synchronisation threads,
// the thread message of an abort, and the library and file calls of the
// engine loader, all through the Win32 stand-in layer linked into this
// library. DllImport (rather than internal calls) because the engine loader
// also runs in a plain `mono` program where no host started the bridge;
// netgate_JoinRuntime registers the host-interface shims there.
//
// A wait here is a plain native call: a thread abort requested meanwhile is
// delivered by the runtime when the call returns to managed code, so an abort
// releases the semaphore to end the wait. Tested by tests/bridge.
#include <cstdint>

#include "bridge/native/host_calls.h"
#include "bridge/native/mono_api.h"
#include "winapi/files.h"
#include "winapi/module.h"
#include "winapi/process.h"
#include "winapi/synch.h"
#include "winapi/window.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

NETGATE_EXPORT uint32_t netgate_WaitSemaphore(void* semaphore) { return WaitForSingleObject(semaphore, INFINITE); }

NETGATE_EXPORT int32_t netgate_ReleaseSemaphore(void* semaphore) { return ReleaseSemaphore(semaphore, 1, nullptr); }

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

NETGATE_EXPORT int32_t netgate_CopyFileW(const char16_t* from, const char16_t* to, int32_t fail_if_exists) {
  return CopyFileW(from, to, fail_if_exists);
}
NETGATE_EXPORT int32_t netgate_DeleteFileW(const char16_t* path) { return DeleteFileW(path); }
NETGATE_EXPORT uint32_t netgate_GetFileAttributesW(const char16_t* path) { return GetFileAttributesW(path); }
NETGATE_EXPORT void* netgate_CreateFileW(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                                         uint32_t flags) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}
NETGATE_EXPORT int32_t netgate_CloseHandle(void* handle) { return CloseHandle(handle); }
NETGATE_EXPORT void* netgate_FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  return FindFirstFileW(pattern, data);
}
NETGATE_EXPORT int32_t netgate_FindNextFileW(void* find, WIN32_FIND_DATAW* data) { return FindNextFileW(find, data); }
NETGATE_EXPORT int32_t netgate_FindClose(void* find) { return FindClose(find); }
NETGATE_EXPORT void netgate_wsearchenv(const char16_t* file, const char16_t* variable, char16_t* buffer) {
  _wsearchenv(file, variable, buffer);
}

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
