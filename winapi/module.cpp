// Win32 stand-in: the "kernel32" pseudo module and its exports by name (see
// module.h). Tested by tests/winapi/file_test.cpp.
#include "winapi/module.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "winapi/file.h"
#include "winapi/winerror.h"

namespace {

HMODULE const kKernel32 = reinterpret_cast<HMODULE>(uintptr_t(0x4B4D) << 48 | 32);

struct Export {
  const char* name;
  FARPROC proc;
};
const Export kExports[] = {
    {"GetFileInformationByHandle", reinterpret_cast<FARPROC>(&GetFileInformationByHandle)},
    {"GetFileTime", reinterpret_cast<FARPROC>(&GetFileTime)},
};

std::mutex hidden_mu;
std::set<std::string> hidden;

bool is_kernel32(LPCWSTR name) {
  std::u16string n;
  for (; name && *name; ++name) n += (*name >= u'A' && *name <= u'Z') ? char16_t(*name + 32) : *name;
  return n == u"kernel32" || n == u"kernel32.dll";
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
  if (is_kernel32(name)) return kKernel32;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module != kKernel32 || !name) {
    SetLastError(module != kKernel32 ? DWORD(ERROR_INVALID_HANDLE) : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(hidden_mu);
    if (hidden.count(name)) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  for (const Export& e : kExports)
    if (strcmp(e.name, name) == 0) return e.proc;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == kKernel32) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void winapi_hide_export(const char* name, bool hide) {
  std::lock_guard<std::mutex> g(hidden_mu);
  if (hide)
    hidden.insert(name);
  else
    hidden.erase(name);
}
