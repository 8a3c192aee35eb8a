// Win32 stand-in: file calls of the engine loader (see files.h).
// Tested by tests/winapi/library_test.cpp.
#include "winapi/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winapi/internal.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

// Copies files, tells files from folders, walks one folder against a pattern, searches a folder
// list taken from the environment, and unlinks marked files when asked to by descriptor. UTF-16
// paths pass through path_of first, which leaves the last error set when it refuses one. A search
// lives in a heap FindState that FindFirstFileW creates, FindNextFileW advances and FindClose
// frees, so a successful start needs one close. Delete marks sit in a process-wide map keyed by
// descriptor number, filled by mark_delete_on_close and emptied by delete_if_marked.
extern char** environ;

namespace {

// The UTF-8 path Linux takes. A name with a lone surrogate has no UTF-8 form:
// it is refused with the error set, never replaced (the replacement would name
// another file, which a copy would overwrite or a search would find).
bool path_of(LPCWSTR p, std::string& out) {
  if (winapi_detail::path_to_utf8(p, out)) return true;
  winapi_detail::set_error_from_errno(errno);
  return false;
}

// Descriptors opened with FILE_FLAG_DELETE_ON_CLOSE, with their paths.
std::mutex g_delete_mutex;
// Allocated on first use and never freed, so a descriptor closed during static destruction still
// finds a live map. Callers hold g_delete_mutex.
std::map<int, std::string>& delete_on_close() {
  static auto* m = new std::map<int, std::string>();
  return *m;
}

struct FindState {
  uint64_t magic = 0x4B5746494E443031ull;
  DIR* dir = nullptr;
  std::string pattern;
};
constexpr uint64_t kFindMagic = 0x4B5746494E443031ull;

FindState* find_of(HANDLE h) {
  auto* f = static_cast<FindState*>(h);
  // Null and INVALID_HANDLE_VALUE are ruled out before magic is read through the pointer.
  if (f == nullptr || h == INVALID_HANDLE_VALUE || f->magic != kFindMagic) return nullptr;
  return f;
}

// Advances the directory stream to the next fitting entry, so a later call resumes where this one
// stopped. Order is whatever readdir gives, and data is written only on a match.
bool next_match(FindState& f, WIN32_FIND_DATAW* data) {
  while (dirent* e = readdir(f.dir)) {
    // With FNM_PERIOD a leading dot must be matched literally: "*" passes over ".", ".." and
    // ".hidden", while ".*" finds them.
    if (fnmatch(f.pattern.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
    std::u16string name = utf8_to_utf16(e->d_name);
    // cFileName has 260 units, so 259 is the longest name that leaves room for the terminator.
    if (name.size() >= MAX_PATH) continue;  // cannot be reported whole
    data->dwFileAttributes = e->d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    name.copy(data->cFileName, name.size());
    data->cFileName[name.size()] = 0;
    return true;
  }
  return false;
}

// The environment value of a name compared without regard to case (a-z).
const char* environment_value(const std::string& name) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* s = *e;
    size_t i = 0;
    while (i < name.size() && s[i] != 0 && s[i] != '=' && fold(s[i]) == fold(name[i])) ++i;
    // Both tests are needed: for "PATH", the entry "PATHEXT=x" stops at i = 4 on 'E', not '=', and
    // is passed over. The result points into the environment itself.
    if (i == name.size() && s[i] == '=') return s + i + 1;
  }
  return nullptr;
}

}  // namespace

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
  if (existing == nullptr || target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from, to;
  if (!path_of(existing, from) || !path_of(target, to)) return FALSE;
  // The source is opened before the target, so a missing source neither creates nor truncates
  // anything.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    winapi_detail::set_error_from_errno(errno);
    return FALSE;
  }
  struct stat st {};
  fstat(in, &st);
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0);
  int out = open(to.c_str(), flags, st.st_mode & 07777);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    close(in);
    if (e == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else winapi_detail::set_error_from_errno(e);
    return FALSE;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take only part of the block: if 40000 of 65536 bytes go out, the next round writes
    // the remaining 25536 from that offset.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  int e = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    winapi_detail::set_error_from_errno(e);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  struct stat st {};
  std::string p;
  if (path == nullptr) {
    winapi_detail::set_error_from_errno(EINVAL);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!path_of(path, p)) return INVALID_FILE_ATTRIBUTES;
  // stat follows symbolic links, so a link to a folder reports as a folder and a dangling link
  // fails.
  if (stat(p.c_str(), &st) != 0) {
    winapi_detail::set_error_from_errno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p;
  if (!path_of(pattern, p)) return INVALID_HANDLE_VALUE;
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  auto* f = new FindState;
  f->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
  f->dir = opendir(folder.c_str());
  if (f->dir == nullptr) {
    winapi_detail::set_error_from_errno(errno);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  // The first match is fetched here, so a search without one returns no handle and must release
  // its state itself.
  if (!next_match(*f, data)) {
    closedir(f->dir);
    delete f;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  FindState* f = find_of(find);
  if (f == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Running out of entries leaves the search open; FindClose is still due.
  if (!next_match(*f, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  FindState* f = find_of(find);
  if (f == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  closedir(f->dir);
  f->magic = 0;
  delete f;
  return TRUE;
}

std::vector<std::string> winapi_absolute_folders(const char* variable) {
  std::vector<std::string> folders;
  const char* list = variable == nullptr ? nullptr : environment_value(variable);
  if (list == nullptr) return folders;
  const std::string all = list;
  size_t start = 0;
  // For "/a:/b/" start goes 0, 3, 7 and stops past size 6. A trailing ":" yields one last empty
  // entry, dropped below.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    // The length test keeps the root "/" from becoming empty.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folders.push_back(std::move(folder));
  }
  return folders;
}

void _wsearchenv(LPCWSTR file_name, LPCWSTR variable, LPWSTR buffer) {
  if (buffer == nullptr) return;
  // Emptied first, so every early return below reads as not found.
  buffer[0] = 0;
  if (file_name == nullptr || variable == nullptr || *file_name == 0) return;
  std::string name, variable_name;
  if (!path_of(file_name, name) || !path_of(variable, variable_name)) return;
  for (const std::string& folder : winapi_absolute_folders(variable_name.c_str())) {
    std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    // A folder of the same name does not end the search; later entries are still tried.
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::u16string found = utf8_to_utf16(candidate);
    if (found.size() >= MAX_PATH) continue;
    found.copy(buffer, found.size());
    buffer[found.size()] = 0;
    return;
  }
}

namespace winapi_detail {

void mark_delete_on_close(int fd, std::string path) {
  std::lock_guard<std::mutex> lock(g_delete_mutex);
  delete_on_close()[fd] = std::move(path);
}

// Removing the mark keeps a later file that reuses the descriptor number from being deleted. The
// unlink runs after the lock is released, so a slow file system does not hold up other threads.
void delete_if_marked(int fd) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_delete_mutex);
    auto it = delete_on_close().find(fd);
    if (it == delete_on_close().end()) return;
    path = std::move(it->second);
    delete_on_close().erase(it);
  }
  unlink(path.c_str());
}

}  // namespace winapi_detail
