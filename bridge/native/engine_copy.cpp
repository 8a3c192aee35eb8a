// The private copy of the interpreter engine that the engine loader
// (managed/ToKelvro.cs) loads for isolation 1 and 2, reached through
// DllImport: netgate_LoadEngineCopy, and netgate_DeleteOwnFile for the
// removal of older copies.
//
// Where the engine is taken from. Code is loaded only from where no other
// user can change it: the engine file and every folder above it must belong
// to the caller or the superuser and be writable by no one else
// (PathTrust::strict, winapi/path_trust.h; a shared temporary folder fails,
// whatever its sticky bit; the write of a group that holds its owner alone
// is the owner's own, winapi/group_write.h). The folder the loader names
// (beside the assembly) is tried first; when it fails the check, or holds no
// engine, it is passed over and PATH's absolute folders are tried in order,
// each judged the same way. The engine is opened once, through the checked
// walk, and the copy is made from that descriptor, so the bytes copied are
// those of the file examined. An engine file that is there but refused is
// named on standard error with the reason and what would make it
// acceptable (once per process); when engines were refused and none was
// taken, the load fails with ERROR_ACCESS_DENIED rather than "not found".
//
// Where the copy goes. In the loader's folder when that folder passes the
// same check (nobody else can then add, replace or remove a name there) and
// the caller may create files in it; otherwise (a folder others can write
// to, one the caller may not write, a read-only medium) in the caller's
// private folder "engines" of the user's runtime directory
// (winapi_private_folder), so that nothing another user puts under the
// copy's name can block the load or be loaded. A folder refused for the copy
// is named on standard error like a refused engine.
//
// In either folder nothing found under the copy's name is trusted blindly: a
// link is never followed, and an existing copy is loaded only when it is the
// caller's own regular file with no other name and the engine's bytes.
// Anything else (a link, a superuser's file when the caller is not the
// superuser, a FIFO) is refused with ERROR_ACCESS_DENIED, said on standard
// error and left as it is.
//
// A new copy is written under a random name "<copy>.<16 hex digits>"
// beside it, created exclusively and owner-only and claimed (work_claims.h:
// created and locked at once), and then linked to the copy's name, which
// never replaces anything: a name taken meanwhile (another process of the
// caller's) makes the link fail, and what the name then holds is examined
// like any existing copy. The claim's lock is held, and the copy kept under
// its name, until the process ends (exit handlers; or the private folder's
// sweep as the process's fallback runtime directory goes), as the design's
// delete-on-close removes a copy only once it is unmapped: the dynamic
// loader lists the library under that name, and a debugger reads its
// symbols from it. So a copy under its name that nobody holds was left by a
// load that died (or put there): the next load of that copy claims it
// (locks it), loads it when it has the engine's bytes, replaces it
// otherwise, and holds it as its own; one a live load holds is loaded as it
// is (with the engine's bytes) and left to that load. Each load first removes from the copy's folder the
// temporaries of loads that died while copying (the caller's own that
// nobody holds), with the second name of a copy whose load died between
// linking and removing, and in the private folder every copy nobody holds.
// The private folder's sweep is also registered with the runtime directory
// (winapi_private_folder_sweep), so that a fallback runtime directory that
// nobody uses any more goes with what dead loads left in it.
//
// The library that runs is the file examined: it is loaded through the
// descriptor it was examined through (winapi_load_library_fd), never again
// by its name, and then listed under the copy's path in the dynamic
// loader's list (dladdr, backtraces, debuggers), not "/proc/self/fd/N". A
// process without /proc cannot load so: it says so, with error 50 (not
// supported), not 126. A later load of the same copy in the process (a
// second class, a second binding in the domain) gets the same library while
// it is loaded (winapi_library_loaded_from).
//
// Tested by tests/bridge/managed/EngineLoaderTest.cs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/native/work_claims.h"
#include "winapi/files.h"
#include "winapi/module.h"
#include "winapi/path_trust.h"
#include "winapi/private_dir.h"
#include "winapi/shown_text.h"
#include "winapi/utf_coder.h"
#include "winapi/winerror.h"
#include "winapi/unique_fd.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The copies' folder inside the user's runtime directory, where only the
// caller can add a name (winapi/private_dir.h).
const char* const kPrivateFolder = "engines";

DWORD error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Says `text` on standard error, once per process: a load that is repeated
// (a second domain, a second class) does not say it again.
void say_once(const std::string& text) {
  static std::mutex* mu = new std::mutex;  // never destroyed: loads may run at exit
  static std::set<std::string>* said = new std::set<std::string>;
  static pid_t said_in = 0;
  std::lock_guard<std::mutex> hold(*mu);
  if (said_in != getpid()) {  // a forked child speaks for itself
    said->clear();
    said_in = getpid();
  }
  if (!said->insert(text).second) return;
  fprintf(stderr, "kelvro engine loader: %s\n", text.c_str());
  fflush(stderr);
}


std::string joined(const std::string& folder, const std::string& name) {
  return folder + (folder.back() == '/' ? "" : "/") + name;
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

// The engine `file` in the absolute folder `dir`, opened through the
// checked walk: its descriptor, or -1. An engine that is there but refused
// is named on standard error and sets *refused.
int open_engine_in(const std::string& dir, const std::string& file, bool* refused) {
  if (dir.empty() || dir[0] != '/') return -1;
  const std::string path = joined(dir, file);
  std::string why;
  const int fd = open_path_checked(AT_FDCWD, path.c_str(), O_RDONLY | O_NOCTTY, PathTrust::strict, &why);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    close(fd);
    why = shown_path(path) + " is not a regular file";
  } else if (why.empty()) {
    if (errno != EINVAL) return -1;  // not there (or gone meanwhile): nothing to say
    why = shown_path(path) + " is not a regular file";
  }
  // Refused: worth a word only when an engine is there at all.
  struct stat there {};
  if (stat(path.c_str(), &there) != 0) return -1;
  *refused = true;
  say_once("the engine " + shown_path(path) + " is not loaded: " + why);
  return -1;
}

// The engine `file`: from `folder` when it and the file pass, else from
// the first of PATH's absolute folders that does. -1 when none holds a
// trusted engine; *refused_beside and *refused tell whether one was there
// but refused in `folder`, and anywhere.
int open_engine(const std::string& folder, const std::string& file, bool* refused_beside, bool* refused) {
  int fd = open_engine_in(folder, file, refused_beside);
  *refused = *refused_beside;
  if (fd >= 0) return fd;
  for (const std::string& dir : winapi_absolute_folders("PATH")) {
    fd = open_engine_in(dir, file, refused);
    if (fd >= 0) return fd;
  }
  return -1;
}

// The loader's folder as the copy's folder: its descriptor (O_PATH) when
// nobody else can change it and the caller may create files in it, else
// -1. A folder refused by the check is named on standard error, unless its
// engine was refused for it already (`said`).
int open_beside(const std::string& folder, bool said) {
  if (folder.empty() || folder[0] != '/') return -1;
  std::string why;
  const int fd = open_path_checked(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY, PathTrust::strict, &why);
  if (fd < 0) {
    if (!why.empty() && !said)
      say_once("the engine's copy is made in this user's private folder, not in " + shown_path(folder) + ": " + why);
    return -1;
  }
  // A folder of root's (or another's the caller trusts) that the caller may
  // not write, or a read-only medium: the copy goes elsewhere, silently.
  if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An engine copy's name: "<...>_ad_<...>kelvro<...>.so".
bool copy_name(const std::string& name) {
  const size_t ad = name.find("_ad_");
  return ad != std::string::npos && name.find("kelvro", ad) != std::string::npos && name.size() > 3 &&
         name.compare(name.size() - 3, 3, ".so") == 0;
}

// The temporaries of engine copies: "<copy>.<16 hex>", whose second name,
// once linked, is the copy's name before the suffix.
LeftoverRule copy_temporaries() {
  LeftoverRule rule;
  rule.matches = [](const std::string& name) {
    std::string base;
    return split_random_suffix(name, &base) && copy_name(base);
  };
  rule.twin = [](const std::string& name) {
    std::string base;
    return split_random_suffix(name, &base) ? base : std::string();
  };
  return rule;
}

// Copies under their own name: a load holds its copy (the claim of the
// temporary it was written as) from before it names it until it has removed
// that name again, so one that nobody holds was left by a load that died.
LeftoverRule named_copies() {
  LeftoverRule rule;
  rule.matches = copy_name;
  return rule;
}

// Removes from the copy folder `folder` what dead loads left: their
// temporaries, and in the private folder (which holds nothing but copies)
// their copies under the copy's name too. The temporaries go first, so that
// a copy left with two names has one when its turn comes.
void sweep_copies(int folder, bool private_folder) {
  sweep_leftovers(folder, copy_temporaries());
  if (private_folder) sweep_leftovers(folder, named_copies());
}


enum class Found { nothing, own, refused };

// What the copy's name in `folder` holds now: nothing, the caller's own
// regular file (opened into `d`, its status in `seen`), or something else
// (`why` the reason, in words that name `shown`).
Found examine(int folder, const std::string& copy, const std::string& shown, UniqueFd& d, struct stat* seen,
              std::string* why) {
  d.reset(openat(folder, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (d.get() < 0) {
    if (errno == ENOENT) return Found::nothing;
    const int e = errno;
    struct stat st {};
    if (fstatat(folder, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      *why = shown + " is a symbolic link of " + user_text(st.st_uid);
    else
      *why = shown + " cannot be opened (" + strerror(e) + ")";
    return Found::refused;
  }
  if (fstat(d.get(), seen) != 0) {
    *why = shown + " cannot be examined (" + strerror(errno) + ")";
    return Found::refused;
  }
  if (!S_ISREG(seen->st_mode)) {
    *why = shown + " is not a regular file";
  } else if (seen->st_uid != geteuid()) {
    *why = shown + " belongs to " + user_text(seen->st_uid) + ", not to this user";
  } else {
    return Found::own;
  }
  return Found::refused;
}

// Removes `name` from `folder` while it still names the file `seen`.
void remove_if_same(int folder, const std::string& name, const struct stat& seen) {
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, seen))
    unlinkat(folder, name.c_str(), 0);
}

// Whether `name` in `folder` still holds the file open as `fd`.
bool still_named(int folder, const std::string& name, int fd) {
  struct stat held {}, now {};
  return fstat(fd, &held) == 0 && fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, now);
}

// Creates and claims a new file under a random name "<copy>.<hex>" in
// `folder`: its descriptor (the name in `name`), or -1 with errno.
int create_temporary(int folder, const std::string& copy, std::string* name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) return -1;
    char suffix[20];
    snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
    *name = copy + suffix;
    const int fd = claim_new_file(folder, *name);
    if (fd >= 0 || (errno != EEXIST && errno != EAGAIN)) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes a new copy of `engine` under a random name beside it, links it to
// `copy`'s name (never replacing) and removes the random name: the claim's
// descriptor, whose lock holds the copy until the caller has removed its
// name, or -1 with errno (EEXIST: the name was taken meanwhile); *created
// false when the temporary itself could not be created.
int offer_copy(int folder, const std::string& copy, int engine, bool* created) {
  std::string temporary;
  UniqueFd t(create_temporary(folder, copy, &temporary));
  *created = t.get() >= 0;
  if (t.get() < 0) return -1;
  struct stat source {}, made {};
  const bool ok = copy_bytes(engine, t.get()) && fstat(engine, &source) == 0 &&
                  fchmod(t.get(), source.st_mode & 0755) == 0 &&
                  linkat(folder, temporary.c_str(), folder, copy.c_str(), 0) == 0;
  const int e = errno;
  if (fstat(t.get(), &made) == 0) remove_if_same(folder, temporary, made);
  errno = e;
  return ok ? t.release() : -1;  // a failure's lock goes with the descriptor, after the name
}

// The copies this process loaded, by path, with the identity of the file
// loaded: a later load of the same copy (a second class, a second binding
// in the domain) gets the same library while it is loaded, as the design's
// load of the copy's name does while the copy is mapped.
struct LoadedFile {
  dev_t dev;
  ino_t ino;
};
std::mutex& loaded_mu() {
  static std::mutex* mu = new std::mutex;  // never destroyed: loads may run at exit
  return *mu;
}
std::map<std::string, LoadedFile>& loaded_copies() {
  static auto* copies = new std::map<std::string, LoadedFile>;
  return *copies;
}

// The library the copy `path` was loaded from before, when still loaded.
void* loaded_before(const std::string& path) {
  LoadedFile file{};
  {
    std::lock_guard<std::mutex> hold(loaded_mu());
    const auto it = loaded_copies().find(path);
    if (it == loaded_copies().end()) return nullptr;
    file = it->second;
  }
  return winapi_library_loaded_from(file.dev, file.ino);
}

// Loads the copy `path` through the descriptor `fd` that was examined, so
// that the library mapped is that very file whatever its name holds by now
// (winapi_load_library_fd), listed under `path` in the dynamic loader's
// list while that names it, and remembers it for the next load of `path`.
void* load_through(const std::string& path, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    SetLastError(error_of(errno));
    return nullptr;
  }
  HMODULE library = winapi_load_library_fd(fd, path.c_str());
  if (library == nullptr) {
    if (GetLastError() == ERROR_NOT_SUPPORTED)
      say_once("the engine's copy " + shown_path(path) +
               " is not loaded: this process has no /proc (the copy is loaded through the descriptor it was examined "
               "through, /proc/self/fd); mount it (mount -t proc proc /proc)");
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(loaded_mu());
  loaded_copies()[path] = LoadedFile{st.st_dev, st.st_ino};
  return library;
}

// The copies this process made or took over and loaded, kept under their
// names while their libraries may be mapped (the design's delete-on-close
// removes a copy once it is no longer mapped), so that what the loader's
// list names (a debugger reads the library's symbols from it) is there: each
// with its folder, its identity and the claim whose lock tells other loads
// that a live load holds it. Their names go at the process's normal end, or
// when the private folder that holds them is swept as its runtime directory
// goes (that sweep runs at the end too, perhaps first). A killed process
// leaves them unlocked, for the next load of the copy or the private
// folder's sweep.
struct HeldCopy {
  int folder;  // O_PATH descriptor of the copy's folder
  std::string name;
  struct stat seen;
  int claim;  // holds the lock (flock, exclusive)
  pid_t holder;
};
std::vector<HeldCopy>& held_copies() {
  static auto* held = new std::vector<HeldCopy>;  // never destroyed: the exit handler uses it
  return *held;
}

// Removes the names of the held copies in the folder of identity `dev` and
// `ino` (any folder with `all`) and lets them go. A forked child removes
// nothing of its parent's.
void release_held(bool all, dev_t dev = 0, ino_t ino = 0) {
  std::lock_guard<std::mutex> hold(loaded_mu());
  auto& held = held_copies();
  for (auto it = held.begin(); it != held.end();) {
    struct stat f {};
    if (it->holder != getpid()) {
      ++it;
      continue;
    }
    if (!all && (fstat(it->folder, &f) != 0 || f.st_dev != dev || f.st_ino != ino)) {
      ++it;
      continue;
    }
    remove_if_same(it->folder, it->name, it->seen);
    close(it->claim);
    close(it->folder);
    it = held.erase(it);
  }
}

void release_all_held() { release_held(true); }

// Keeps the copy `name` in `folder` (its file `seen`, locked through
// `claim`, which this takes) under its name until the process ends.
void hold_copy(int folder, const std::string& name, const struct stat& seen, int claim) {
  const int kept = fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) {  // cannot keep it: removed now, as the design's copy would be once unmapped
    remove_if_same(folder, name, seen);
    close(claim);
    return;
  }
  std::lock_guard<std::mutex> hold(loaded_mu());
  static const bool registered = (atexit(release_all_held), true);
  (void)registered;
  held_copies().push_back(HeldCopy{kept, name, seen, claim, getpid()});
}

void pause_briefly() {
  const timespec ten_ms{0, 10'000'000};
  nanosleep(&ten_ms, nullptr);
}

// Looks at what the copy's name holds, this many times at most (a name that
// keeps changing, or a live load of another engine holding it, ends in
// ERROR_ACCESS_DENIED); between looks at a live load's copy, a pause.
constexpr int kRounds = 200;

// Loads the copy `copy` of the engine open on `engine` in `folder` (its path
// `folder_path`, which nobody but the caller and the superuser can change;
// `private_folder` when it is the caller's private folder of copies).
// *cannot_create is set when the caller may not create a file there (the
// load may then go to another folder); the last error is set either way.
//
// A copy under the name is the caller's own regular file (anything else
// refuses the load). Held by a live load, it is loaded (with the engine's
// bytes) and left to that load, which removes its name; held by nobody, it
// was left by a load that died, and this load claims it: loaded when it has
// the engine's bytes, replaced otherwise, and its name removed either way
// as this load's own copy's is. Without a copy, this load writes one, holds
// it and names it. Whatever is loaded is loaded through the descriptor it
// was examined through.
void* load_copy(const std::string& folder_path, int folder, const std::string& copy, int engine, bool private_folder,
                bool* cannot_create) {
  *cannot_create = false;
  const std::string path = joined(folder_path, copy);
  if (void* library = loaded_before(path)) return library;
  sweep_copies(folder, private_folder);
  const std::string shown = shown_path(path);
  for (int round = 0; round < kRounds; ++round) {
    UniqueFd d;
    struct stat seen {};
    std::string why;
    switch (examine(folder, copy, shown, d, &seen, &why)) {
      case Found::refused:
        say_once("the engine's copy " + why +
                 "; only this user's own copy is loaded and nothing else under the name is replaced: remove it");
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      case Found::own: {
        if (flock(d.get(), LOCK_EX | LOCK_NB) != 0) {
          // A live load's copy: complete (a copy is named once written).
          if (same_bytes(d.get(), engine)) return load_through(path, d.get());
          pause_briefly();
          continue;
        }
        if (!still_named(folder, copy, d.get())) continue;
        if (fstat(d.get(), &seen) != 0 || seen.st_nlink != 1) {
          say_once("the engine's copy " + shown + " has " + std::to_string(static_cast<unsigned long>(seen.st_nlink)) +
                   " names; only this user's own copy is loaded and nothing else under the name is replaced: remove it");
          SetLastError(ERROR_ACCESS_DENIED);
          return nullptr;
        }
        // Left by a load that died: this load's own now.
        if (same_bytes(d.get(), engine)) {
          void* library = load_through(path, d.get());
          const DWORD error = GetLastError();
          if (library != nullptr)
            hold_copy(folder, copy, seen, d.release());
          else
            remove_if_same(folder, copy, seen);
          SetLastError(error);
          return library;
        }
        remove_if_same(folder, copy, seen);  // stale
        break;
      }
      case Found::nothing: break;
    }
    bool created = false;
    UniqueFd claim(offer_copy(folder, copy, engine, &created));
    if (claim.get() < 0) {
      if (errno == EEXIST) continue;  // named meanwhile by another load: look again
      *cannot_create = !created && (errno == EACCES || errno == EPERM || errno == EROFS);
      SetLastError(error_of(errno));
      return nullptr;
    }
    // Loaded through a descriptor of the copy's name when that name still
    // holds the file this load wrote (the library then shows under it),
    // else through the claim's own.
    struct stat made {};
    fstat(claim.get(), &made);
    UniqueFd named(openat(folder, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int through = named.get() >= 0 && still_named(folder, copy, claim.get()) && still_named(folder, copy, named.get())
                            ? named.get()
                            : claim.get();
    void* library = load_through(path, through);
    const DWORD error = GetLastError();
    if (library != nullptr)
      hold_copy(folder, copy, made, claim.release());
    else
      remove_if_same(folder, copy, made);  // the claim's lock goes with its descriptor, after the name
    SetLastError(error);
    return library;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

// The sweep of the private folder of copies in a fallback runtime directory
// that nobody uses any more (winapi_private_folder_sweep), registered as
// this library is loaded. It runs for this process's own folder only at
// the process's end, when the process is its last user: the copies it holds
// there go first.
void sweep_private_copies(int folder) {
  struct stat f {};
  if (fstat(folder, &f) == 0) release_held(false, f.st_dev, f.st_ino);
  sweep_copies(folder, true);
}
const bool sweep_registered = (winapi_private_folder_sweep(kPrivateFolder, sweep_private_copies), true);

bool utf8_of(const char16_t* s, std::string& out) { return s != nullptr && utf16_to_utf8_exact(s, out); }

}  // namespace

// Loads the private copy `copy_name` of the engine file `engine_file`, taken
// from `folder` (absolute) or along PATH as described above: the handle, or
// null with the last error set (ERROR_MOD_NOT_FOUND when no folder holds the
// engine, ERROR_ACCESS_DENIED when engines were there but none may be
// trusted, or for a copy's name that holds something not to be trusted, the
// loader's error for a library that does not load).
NETGATE_EXPORT void* netgate_LoadEngineCopy(const char16_t* folder_text, const char16_t* engine_text,
                                            const char16_t* copy_text) {
  std::string folder, engine_file, copy;
  if (!utf8_of(folder_text, folder) || !utf8_of(engine_text, engine_file) || !utf8_of(copy_text, copy) ||
      !plain_name(engine_file) || !plain_name(copy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool refused_beside = false, refused = false;
  UniqueFd engine(open_engine(folder, engine_file, &refused_beside, &refused));
  if (engine.get() < 0) {
    SetLastError(refused ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_MOD_NOT_FOUND));
    return nullptr;
  }
  // The design's folder when nobody else can change it and the caller may
  // write there, else the caller's private folder.
  {
    UniqueFd beside(open_beside(folder, refused_beside));
    if (beside.get() >= 0) {
      bool cannot_create = false;
      void* library = load_copy(folder, beside.get(), copy, engine.get(), false, &cannot_create);
      if (library != nullptr || !cannot_create) return library;
    }
  }
  std::string why;
  const std::string copy_path = winapi_private_folder(kPrivateFolder, &why);
  if (copy_path.empty()) {
    const int e = errno;
    say_once("no private folder for the engine's copy: " + why);
    SetLastError(error_of(e));
    return nullptr;
  }
  UniqueFd copy_folder(open_private_folder(copy_path));
  if (copy_folder.get() < 0) {
    SetLastError(error_of(errno));
    return nullptr;
  }
  bool ignored = false;
  return load_copy(copy_path, copy_folder.get(), copy, engine.get(), true, &ignored);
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
  UniqueFd folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (folder.get() < 0 || fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid() ||
      S_ISDIR(st.st_mode))
    return 0;
  return unlinkat(folder.get(), name.c_str(), 0) == 0 ? 1 : 0;
}
