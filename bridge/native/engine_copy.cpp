// The private copy of the interpreter engine that the engine loader
// (managed/ToKelvro.cs) loads for isolation 1 and 2, reached through
// DllImport: netgate_LoadEngineCopy, and netgate_DeleteOwnFile for the
// removal of older copies.
//
// Where the engine is taken from. Code is loaded only from where no other
// user can change it: the engine file and every folder above it must belong
// to the caller or the superuser and be writable by no one else
// (PathTrust::strict, winapi/path_trust.h; a shared temporary folder fails,
// whatever its sticky bit). The folder the loader names (beside the assembly)
// is tried first; when it fails the check, or holds no engine, it is passed
// over and PATH's absolute folders are tried in order, each judged the same
// way. The engine is opened once, through the checked walk, and the copy is
// made from that descriptor, so the bytes copied are those of the file
// examined.
//
// Where the copy goes. In the loader's folder when that folder passes the
// same check: nobody else can then add, replace or remove a name there.
// Otherwise (a folder others can write to) in the caller's private folder
// "engines" of the user's runtime directory (winapi_private_folder), so that
// nothing another user puts under the copy's name can block the load or be
// loaded.
//
// In either folder nothing found under the copy's name is trusted blindly: a
// link is never followed, and an existing copy is loaded only when it is the
// caller's own regular file with no other name and the engine's bytes (the
// copy a run of the caller made and left). A stale copy of the caller's own
// (other bytes) is replaced; anything else (a link, a superuser's file when
// the caller is not the superuser, a FIFO) is refused with
// ERROR_ACCESS_DENIED and left as it is.
//
// A new copy is written under a random name beside it, created exclusively
// and owner-only, and then linked to the copy's name, which never replaces
// anything: a name taken meanwhile (another process of the caller's) makes
// the link fail, and what the name then holds is examined like any existing
// copy. A copy this call made is removed once the library is loaded (the
// mapping keeps it), as the design's delete-on-close asks; a copy it reused
// is left.
//
// Tested by tests/bridge/managed/EngineLoaderTest.cs.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "winapi/files.h"
#include "winapi/module.h"
#include "winapi/path_trust.h"
#include "winapi/private_dir.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The copies' folder inside the user's runtime directory, where only the
// caller can add a name (winapi/private_dir.h).
const char* const kPrivateFolder = "engines";

// Closes a descriptor on every path out.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

DWORD error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A single file name: not empty, no "/", not "." or "..".
bool plain_name(const std::string& s) { return !s.empty() && s.find('/') == std::string::npos && s != "." && s != ".."; }

// Reads exactly `n` bytes at `offset` (a short file reads short): false on an
// error.
bool read_at(int fd, char* buffer, size_t n, off_t offset, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = pread(fd, buffer + *got, n - *got, offset + off_t(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += size_t(r);
  }
  return true;
}

bool same_bytes(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  static thread_local char x[1 << 16], y[1 << 16];
  for (off_t at = 0;;) {
    size_t nx = 0, ny = 0;
    if (!read_at(a, x, sizeof x, at, &nx) || !read_at(b, y, sizeof y, at, &ny) || nx != ny) return false;
    if (nx == 0) return true;
    for (size_t i = 0; i < nx; ++i)
      if (x[i] != y[i]) return false;
    at += off_t(nx);
  }
}

bool copy_bytes(int from, int to) {
  static thread_local char buffer[1 << 16];
  for (off_t at = 0;;) {
    size_t n = 0;
    if (!read_at(from, buffer, sizeof buffer, at, &n)) return false;
    if (n == 0) return true;
    for (size_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += size_t(w);
    }
    at += off_t(n);
  }
}

// The engine `file`, opened through the checked walk: from `folder` when it
// and the file pass, else from the first of PATH's absolute folders that
// does. -1 when none holds a trusted engine.
int open_engine(const std::string& folder, const std::string& file) {
  auto try_folder = [&](const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return -1;
    const std::string path = dir + (dir.back() == '/' ? "" : "/") + file;
    return open_path_checked(AT_FDCWD, path.c_str(), O_RDONLY | O_NOCTTY, PathTrust::strict);
  };
  int fd = try_folder(folder);
  if (fd >= 0) return fd;
  for (const std::string& dir : winapi_absolute_folders("PATH")) {
    fd = try_folder(dir);
    if (fd >= 0) return fd;
  }
  return -1;
}

enum class Found { nothing, usable, stale, refused };

// What the copy's name in `folder` holds now; `seen` receives the status of
// a file.
Found examine(int folder, const std::string& copy, int engine, struct stat* seen) {
  Descriptor d(openat(folder, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (d.fd < 0) return errno == ENOENT ? Found::nothing : Found::refused;  // ELOOP: a link
  if (fstat(d.fd, seen) != 0 || !S_ISREG(seen->st_mode) || seen->st_uid != geteuid() || seen->st_nlink != 1)
    return Found::refused;
  return same_bytes(d.fd, engine) ? Found::usable : Found::stale;
}

// Removes `name` from `folder` while it still names the file `seen`.
void remove_if_same(int folder, const std::string& name, const struct stat& seen) {
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, seen))
    unlinkat(folder, name.c_str(), 0);
}

// Creates a new owner-only file under a random name "<copy>.<hex>" in
// `folder`, exclusively: its descriptor (the name in `name`), or -1.
int create_temporary(int folder, const std::string& copy, std::string* name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) return -1;
    char suffix[20];
    snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
    *name = copy + suffix;
    const int fd = openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes a new copy of `engine` under a random name beside `copy` and links
// it to `copy`'s name (never replacing). `made` receives the new file's
// status. False with errno when nothing could be offered under the name
// (EEXIST: the name was taken meanwhile).
bool offer_copy(int folder, const std::string& copy, int engine, struct stat* made) {
  std::string temporary;
  Descriptor t(create_temporary(folder, copy, &temporary));
  if (t.fd < 0) return false;
  struct stat source {};
  bool ok = copy_bytes(engine, t.fd) && fstat(engine, &source) == 0 && fchmod(t.fd, source.st_mode & 0755) == 0 &&
            fstat(t.fd, made) == 0 && linkat(folder, temporary.c_str(), folder, copy.c_str(), 0) == 0;
  const int e = errno;
  struct stat written {};
  if (fstat(t.fd, &written) == 0) remove_if_same(folder, temporary, written);
  errno = e;
  return ok;
}

// Loads the copy `copy` of the engine open on `engine` in `folder` (its path
// `folder_path`, which nobody but the caller and the superuser can change).
void* load_copy(const std::string& folder_path, int folder, const std::string& copy, int engine) {
  const std::u16string copy_path = utf8_to_utf16(folder_path + (folder_path.back() == '/' ? "" : "/") + copy);
  struct stat made {};
  bool offered = false;
  // A few rounds: each one either ends or saw the name change under it.
  for (int round = 0; round < 8; ++round) {
    struct stat seen {};
    switch (examine(folder, copy, engine, &seen)) {
      case Found::usable: {
        HMODULE library = LoadLibraryW(copy_path.c_str());
        const DWORD error = GetLastError();
        const bool ours = offered && same_file(seen, made);
        if (ours) remove_if_same(folder, copy, made);
        // Another process of the caller's removed its copy before this one
        // mapped it: look again.
        if (library == nullptr && !ours && error == ERROR_MOD_NOT_FOUND) continue;
        SetLastError(error);
        return library;
      }
      case Found::refused: SetLastError(ERROR_ACCESS_DENIED); return nullptr;
      case Found::stale: remove_if_same(folder, copy, seen); break;
      case Found::nothing: break;
    }
    if (offer_copy(folder, copy, engine, &made)) {
      offered = true;
    } else if (errno != EEXIST) {
      SetLastError(error_of(errno));
      return nullptr;
    }
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

bool utf8_of(const char16_t* s, std::string& out) { return s != nullptr && utf16_to_utf8_exact(s, out); }

}  // namespace

// Loads the private copy `copy_name` of the engine file `engine_file`, taken
// from `folder` (absolute) or along PATH as described above: the handle, or
// null with the last error set (ERROR_MOD_NOT_FOUND when no folder holds an
// engine that may be trusted, ERROR_ACCESS_DENIED for a copy's name that
// holds something not to be trusted, the loader's error for a library that
// does not load).
NETGATE_EXPORT void* netgate_LoadEngineCopy(const char16_t* folder_text, const char16_t* engine_text,
                                            const char16_t* copy_text) {
  std::string folder, engine_file, copy;
  if (!utf8_of(folder_text, folder) || !utf8_of(engine_text, engine_file) || !utf8_of(copy_text, copy) ||
      !plain_name(engine_file) || !plain_name(copy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Descriptor engine(open_engine(folder, engine_file));
  if (engine.fd < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The design's folder when nobody else can change it, else the caller's
  // private folder.
  std::string copy_path = folder;
  Descriptor copy_folder(folder.empty() || folder[0] != '/'
                             ? -1
                             : open_path_checked(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY, PathTrust::strict));
  if (copy_folder.fd < 0) {
    copy_path = winapi_private_folder(kPrivateFolder, nullptr);
    if (copy_path.empty()) {
      SetLastError(error_of(errno));
      return nullptr;
    }
    copy_folder.fd = open(copy_path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (copy_folder.fd < 0) {
      SetLastError(error_of(errno));
      return nullptr;
    }
  }
  return load_copy(copy_path, copy_folder.fd, copy, engine.fd);
}

// Deletes the file `path` when it is the caller's own (a link the caller made
// is removed as itself, never followed); another user's file is left. 1 when
// it was deleted.
NETGATE_EXPORT int32_t netgate_DeleteOwnFile(const char16_t* path_text) {
  std::string path;
  if (!utf8_of(path_text, path)) return 0;
  const size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!plain_name(name)) return 0;
  Descriptor folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (folder.fd < 0 || fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid() ||
      S_ISDIR(st.st_mode))
    return 0;
  return unlinkat(folder.fd, name.c_str(), 0) == 0 ? 1 : 0;
}
