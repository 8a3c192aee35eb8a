// Win32 stand-in: unnamed file mappings as memfd files, views as shared
// mmap()s. A table of live views (address -> length) lets UnmapViewOfFile
// work from the address alone and refuse an address that is no view.
//
// Sections are page-granular, as on the platform stood in for: the memfd is
// sized to whole pages, so the bytes of the last page past the requested size
// are zero at first, shared between all views and stay so (a view of the
// requested size covers that whole page). A view may therefore ask for up to
// the rounded size.
//
// Tested by tests/winapi/memory_test.cpp.
#include "winapi/memory.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/internal.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

namespace {
struct Views {
  std::mutex mu;
  std::map<uintptr_t, size_t> lengths;
};
// Never destroyed: exit handlers may unmap views after static destructors ran.
Views& views() {
  static Views* v = new Views;
  return *v;
}

// A handle value as a descriptor; -1 when it cannot be one.
int handle_fd(HANDLE h) {
  intptr_t v = reinterpret_cast<intptr_t>(h);
  return (v > 0 && v <= INT_MAX) ? static_cast<int>(v) : -1;
}
}  // namespace

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCWSTR name) {
  uint64_t size = (uint64_t(size_high) << 32) | size_low;
  if (file != INVALID_HANDLE_VALUE || name != nullptr || size == 0 || size > uint64_t(INT64_MAX) ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = winapi_sys.memfd_create("kelvro-mapping", MFD_CLOEXEC);
  if (fd < 0) {
    winapi_detail::set_error_from_errno(errno);
    return nullptr;
  }
  if (fd == 0) {  // a handle of 0 would read as failure: move it
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (moved < 0) {
      winapi_detail::set_error_from_errno(errno);
      return nullptr;
    }
    fd = moved;
  }
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  if (winapi_sys.ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int e = errno;
    close(fd);
    winapi_detail::set_error_from_errno(e == EFBIG || e == EINVAL ? ENOMEM : e);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  int fd = handle_fd(mapping);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  long page = sysconf(_SC_PAGESIZE);
  if (offset % uint64_t(page) != 0 || offset >= size || (bytes != 0 && bytes > size - offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = bytes != 0 ? bytes : static_cast<size_t>(size - offset);
  int prot;
  int flags = MAP_SHARED;
  if (access == FILE_MAP_READ) {
    prot = PROT_READ;
  } else if (access & FILE_MAP_COPY && !(access & FILE_MAP_WRITE)) {
    prot = PROT_READ | PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (access & (FILE_MAP_WRITE | FILE_MAP_READ)) {
    prot = (access & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = winapi_sys.mmap(nullptr, length, prot, flags, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    winapi_detail::set_error_from_errno(errno);
    return nullptr;
  }
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mu);
  v.lengths[reinterpret_cast<uintptr_t>(p)] = length;
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  Views& v = views();
  size_t length;
  {
    std::lock_guard<std::mutex> lock(v.mu);
    auto it = v.lengths.find(reinterpret_cast<uintptr_t>(address));
    if (it == v.lengths.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = it->second;
    v.lengths.erase(it);
  }
  if (winapi_sys.munmap(const_cast<void*>(address), length) != 0) {
    // The view is gone from the table either way: munmap only fails for a
    // bad range, which the table rules out.
    winapi_detail::set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID address, SIZE_T) {
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mu);
  if (v.lengths.count(reinterpret_cast<uintptr_t>(address)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
