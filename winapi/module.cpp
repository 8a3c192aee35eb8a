// Win32 stand-in: the "kernel32" pseudo module and its exports by name, and
// every other library over dlopen (see module.h). Tested by
// tests/winapi/file_test.cpp and tests/winapi/library_test.cpp.
#include "winapi/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "winapi/file.h"
#include "winapi/internal.h"
#include "winapi/utf_coder.h"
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

// dlopen reports by text only: a missing file says so with the system's
// "No such file" wording; anything else found but refused is not loadable.
DWORD load_error(const char* message) {
  if (message == nullptr) return ERROR_MOD_NOT_FOUND;
  return std::strstr(message, "No such file") != nullptr ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
}

FARPROC shared_object_proc(HMODULE module, LPCSTR name) {
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// The descriptors through which libraries were loaded (see module.h), with
// the identity of their files, and the loader's own name of the library
// once it was listed under its file's name instead (freed once the library
// is gone: a thread may still be reading it while it is loaded).
struct Kept {
  dev_t dev;
  ino_t ino;
  int fd;
  char* replaced;
};
std::mutex kept_mu;
std::vector<Kept>* kept = nullptr;  // never destroyed: loads may run at exit

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether a library opened as "/proc/self/fd/<fd>" is still loaded (asked
// without loading anything).
bool still_loaded(int fd) {
  void* handle = dlopen(fd_path(fd).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The kept descriptor of the file (`dev`, `ino`), or -1; the descriptors of
// libraries that are gone are closed on the way (their names are free
// again).
int kept_for(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> guard(kept_mu);
  if (!kept) kept = new std::vector<Kept>;
  int found = -1;
  for (auto it = kept->begin(); it != kept->end();) {
    if (!still_loaded(it->fd)) {
      close(it->fd);
      free(it->replaced);
      it = kept->erase(it);
      continue;
    }
    if (it->dev == dev && it->ino == ino) found = it->fd;
    ++it;
  }
  return found;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether "/proc/self/fd/<fd>" reaches the file open as `fd` (`st`): not in
// a process without /proc, nor where something else is mounted there.
bool reaches(int fd, const struct stat& st) {
  struct stat via;
  return stat(fd_path(fd).c_str(), &via) == 0 && same_file(via, st);
}

// Lists the library `handle`, loaded through the descriptor `fd` of the file
// `st`, under `name` in the loader's list, when it is still listed under the
// descriptor's name and `name` names that very file (not through a link at
// its end). The loader's own name, now replaced, or null when nothing was
// changed. Called under kept_mu, so that two loads of a file do not both
// replace it.
char* list_under(HMODULE handle, int fd, const struct stat& st, const char* name) {
  struct link_map* map = nullptr;
  if (name == nullptr || name[0] != '/' || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr || fd_path(fd) != map->l_name)
    return nullptr;
  struct stat named;
  if (lstat(name, &named) != 0 || !S_ISREG(named.st_mode) || !same_file(named, st)) return nullptr;
  // Allocated as the loader allocates it: it frees the name with the
  // library. The pointer is replaced whole; the old text stays valid for a
  // reader that took it (dladdr on another thread) until the library is gone.
  char* own = strdup(name);
  if (own == nullptr) return nullptr;
  char* replaced = map->l_name;
  __atomic_store_n(&map->l_name, own, __ATOMIC_RELEASE);
  return replaced;
}

HMODULE open_through(int fd) {
  dlerror();
  void* handle = dlopen(fd_path(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) SetLastError(load_error(dlerror()));
  return static_cast<HMODULE>(handle);
}

}  // namespace

HMODULE winapi_load_library_fd(int fd, const char* name) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // The same file loaded before and still loaded: its own name gives its
  // handle again (counted), without /proc (the loader knows the name).
  if (const int known = kept_for(st.st_dev, st.st_ino); known >= 0) {
    HMODULE handle = open_through(known);
    if (handle == nullptr || name == nullptr) return handle;
    std::lock_guard<std::mutex> guard(kept_mu);
    for (Kept& k : *kept)
      if (k.fd == known && k.replaced == nullptr) k.replaced = list_under(handle, known, st, name);
    return handle;
  }
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!reaches(own, st)) {
    close(own);
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The loader runs the library's constructors unlocked: they may load more.
  HMODULE handle = open_through(own);
  if (handle == nullptr) {
    close(own);  // nothing was loaded under its name
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(kept_mu);
  kept->push_back(Kept{st.st_dev, st.st_ino, own, list_under(handle, own, st, name)});
  return handle;
}

HMODULE winapi_library_loaded_from(dev_t dev, ino_t ino) {
  const int known = kept_for(dev, ino);
  if (known < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return open_through(known);
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (is_kernel32(name)) return kKernel32;
  const std::string path = utf16_to_utf8(name);
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(load_error(dlerror()));
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr || name == nullptr) {
    SetLastError(module == nullptr ? DWORD(ERROR_INVALID_HANDLE) : ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (module != kKernel32) return shared_object_proc(module, name);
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
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void winapi_hide_export(const char* name, bool hide) {
  std::lock_guard<std::mutex> g(hidden_mu);
  if (hide)
    hidden.insert(name);
  else
    hidden.erase(name);
}
