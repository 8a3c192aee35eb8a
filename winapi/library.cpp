// Win32 stand-in: native libraries over dlopen (see library.h).
// Tested by tests/winapi/library_test.cpp.
#include "winapi/library.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "winapi/internal.h"
#include "winapi/winerror.h"

namespace {

// dlopen reports by text only: a missing file says so with the system's
// "No such file" wording; anything else found but refused is not loadable.
DWORD load_error(const char* message) {
  if (message == nullptr) return ERROR_MOD_NOT_FOUND;
  return std::strstr(message, "No such file") != nullptr ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR file_name) {
  if (file_name == nullptr || *file_name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = winapi_detail::to_utf8(file_name);
  dlerror();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(load_error(dlerror()));
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
