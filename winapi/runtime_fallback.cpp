// The runtime directory's fallback folders: made, held while used, removed
// when nobody uses them (see winapi/runtime_fallback.h).
//
// Removal of a folder (the leftover walk and the exit handler): take the
// lock exclusively on a descriptor of our own, without waiting (a holder
// means a user); remove the stale socket files; hand each private folder in
// it to the sweep registered for its name (what dead processes left there)
// and remove it once empty; remove the lock file and the folder only when
// nothing else is left. While the exclusive lock is held nobody can start
// to use the folder: a newcomer's shared lock waits, and once it has it, it
// sees the lock file unlinked and gives the folder up.
//
// Cost: see the header. Tested by tests/winapi/private_dir_test.cpp.
#include "winapi/runtime_fallback.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "winapi/home_folder.h"
#include "winapi/private_dir.h"
#include "winapi/shown_text.h"
#include "winapi/window_internal.h"
#include "winapi/unique_fd.h"

namespace winapi_detail {

namespace {

constexpr const char* kTmp = "/tmp";
// How long a shared lock waits for a removal in progress (which holds the
// lock exclusively for a bounded amount of work).
constexpr int kLockWaitMs = 1000;
// Fresh folders tried when a removal takes each one as it is made.
constexpr int kMakeAttempts = 3;
// Fresh names tried for a recorded folder when one is taken (in the record
// or in /tmp) before the folder is made without a record.
constexpr int kNameAttempts = 16;
// The record's folder, in the user's state folder.
constexpr const char* kRecordParent = "kelvro";
constexpr const char* kRecordName = "fallback-folders";

// A folder this process uses: its path and the descriptor holding the lock
// (with the lock file's identity, to know the descriptor again at exit).
struct Held {
  std::string path;
  uid_t euid;
  int lock;
  dev_t dev;
  ino_t ino;
};

std::mutex held_mu;
std::vector<Held>* held = nullptr;  // never destroyed: the exit handler uses it

std::string prefix_for(uid_t euid) { return "kelvro-" + std::to_string(euid) + "-"; }

constexpr char kSuffixLetters[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kSuffixLength = 6;

// Whether `rest` is a folder name's last part: six letters or digits, as
// mkdtemp makes them (and random_suffix below).
bool fallback_suffix(const char* rest) {
  if (strlen(rest) != kSuffixLength) return false;
  for (size_t i = 0; i < kSuffixLength; ++i)
    if (!strchr(kSuffixLetters, rest[i])) return false;  // strlen keeps the terminator out
  return true;
}

bool fallback_name(const char* name, uid_t euid) {
  const std::string prefix = prefix_for(euid);
  return strncmp(name, prefix.c_str(), prefix.size()) == 0 && fallback_suffix(name + prefix.size());
}

// Six random letters or digits; empty when the kernel gives no random bytes.
std::string random_suffix() {
  unsigned char bytes[kSuffixLength];
  if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return std::string();
  std::string suffix;
  for (unsigned char b : bytes) suffix.push_back(kSuffixLetters[b % (sizeof kSuffixLetters - 1)]);
  return suffix;
}

// A shared lock on `fd`, waiting at most kLockWaitMs for an exclusive holder.
bool lock_shared(int fd) {
  for (int waited = 0;; ++waited) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kLockWaitMs) return false;
    usleep(1000);
  }
}

// Whether the file open as `fd` still has a name (a removal unlinks it).
bool still_linked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

void release_all();

void record_held(const std::string& path, uid_t euid, int lock) {
  struct stat st {};
  fstat(lock, &st);
  std::lock_guard<std::mutex> guard(held_mu);
  if (!held) {
    held = new std::vector<Held>;
    atexit(release_all);
  }
  held->push_back(Held{path, euid, lock, st.st_dev, st.st_ino});
}

// The sweeps of private folders, by the folder's name (few: one per kind of
// work the layers above keep in the runtime directory).
struct Sweep {
  std::string name;
  WinapiFolderSweep sweep;
};
std::mutex sweeps_mu;
std::vector<Sweep>* sweeps = nullptr;  // never destroyed: the exit handler uses it

WinapiFolderSweep sweep_for(const char* name) {
  std::lock_guard<std::mutex> guard(sweeps_mu);
  if (sweeps)
    for (const Sweep& s : *sweeps)
      if (s.name == name) return s.sweep;
  return nullptr;
}

// Empties the private folder `name` of the unused folder open as `dir` (the
// caller's own real directory, reached without a link) through its sweep,
// and removes it: false when something is left in it.
bool remove_private_folder(int dir, const char* name, uid_t euid) {
  const UniqueFd folder(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (folder.get() < 0 || fstat(folder.get(), &st) != 0 || st.st_uid != euid) return false;
  if (const WinapiFolderSweep sweep = sweep_for(name)) sweep(folder.get());
  return unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

bool already_held(const std::string& path, uid_t euid) {
  std::lock_guard<std::mutex> guard(held_mu);
  if (!held) return false;
  for (const Held& h : *held)
    if (h.path == path && h.euid == euid) return true;
  return false;
}

// Removes the folder `name` in /tmp (open as `tmp`) when it is a private
// folder of `euid` that nobody uses: its stale socket files and its private
// folders (each emptied by its sweep), then its lock file and itself when
// nothing else is left. Nothing in it is then used by a live process: every
// process that works there holds the lock. *sockets counts down the socket
// files judged (a connect each); at 0 the folder is kept. True when the
// folder is gone.
bool remove_when_unused(int tmp, const char* name, uid_t euid, int* sockets) {
  const std::string path = std::string(kTmp) + "/" + name;
  const UniqueFd dir(openat(tmp, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;  // a link, or no folder
  struct stat st;
  if (fstat(dir.get(), &st) != 0 || st.st_uid != euid || !winapi_private_dir_fd_check(dir.get(), path, nullptr)) return false;
  const UniqueFd lock(openat(dir.get(), kFallbackLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (lock.get() >= 0) {
    struct stat ls;
    if (fstat(lock.get(), &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != euid) return false;
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a process uses it
  } else if (errno != ENOENT) {
    return false;
  }
  // Nobody uses it (or its maker died before it made the lock; one that
  // still makes it finds the folder gone and makes another).
  const int listing = dup(dir.get());
  if (listing < 0) return false;
  DIR* d = fdopendir(listing);
  if (!d) {
    close(listing);
    return false;
  }
  bool kept = false;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || strcmp(n, kFallbackLockName) == 0) continue;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      struct stat sub;
      if (fstatat(dir.get(), n, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode)) {
        if (!remove_private_folder(dir.get(), n, euid)) kept = true;
        continue;
      }
    }
    if (!layer_socket_name(n) || *sockets <= 0) {
      kept = true;
      continue;
    }
    --*sockets;
    const std::string socket_path = path + "/" + n;
    if (!stale_socket_file(socket_path.c_str(), euid) || unlinkat(dir.get(), n, 0) != 0) kept = true;
  }
  closedir(d);
  if (kept) return false;
  if (lock.get() >= 0 && unlinkat(dir.get(), kFallbackLockName, 0) != 0) return false;
  return unlinkat(tmp, name, AT_REMOVEDIR) == 0;
}

// ---- the record of the folders made ----

// The record's folder, by the environment: in XDG_STATE_HOME when that is
// absolute, else in the home's .local/state; empty when the user has no
// home (a home that is not there is not made here).
std::string record_path() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/" + kRecordParent + "/" + kRecordName;
  const std::string home = winapi_home_folder();
  struct stat st;
  if (home.empty() || (stat(home.c_str(), &st) != 0 && errno == ENOENT)) return std::string();
  return home + "/.local/state/" + kRecordParent + "/" + kRecordName;
}

// The record's folder opened for reading, made (with the folders to it
// below the home or XDG_STATE_HOME) when missing; -1 when there is none to
// use, *path the folder's path and *problem why when it is refused (a
// folder on the way or the record itself is not as it must be). A record
// that cannot be made (no home, one the user may not write or search) is
// no refusal: nothing is said of it.
int open_record(std::string* path, std::string* problem) {
  problem->clear();
  *path = record_path();
  if (path->empty()) return -1;
  const std::string parent = path->substr(0, path->rfind('/'));
  std::string why;
  if (!winapi_make_folders(parent, &why)) {
    *problem = why;  // the walk's refusal, or empty
    return -1;
  }
  const std::string made = winapi_private_dir_in(parent, kRecordName, &why);
  if (made.empty()) {
    struct stat st;
    if (lstat(path->c_str(), &st) == 0) *problem = why;  // something there is refused
    return -1;
  }
  // Its folders on the way are the caller's or root's and it is private:
  // nobody else can change what its path names.
  UniqueFd record(open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (record.get() < 0 || !winapi_private_dir_fd_check(record.get(), made, &why)) {
    *problem = record.get() < 0 ? shown_path(made) + ": " + strerror(errno) : why;
    return -1;
  }
  return record.release();
}

// Says once per process why the record `path` cannot be used.
void say_unrecorded(const std::string& path, const std::string& problem) {
  static std::mutex* mu = new std::mutex;  // never destroyed
  static pid_t said_in = 0;
  std::lock_guard<std::mutex> guard(*mu);
  if (said_in == getpid()) return;
  said_in = getpid();
  fprintf(stderr,
          "kelvro: the fallback runtime folder of this process is not recorded in %s: %s; or set XDG_STATE_HOME to "
          "a folder of this user's; until then, what killed sessions leave in such folders is looked for only among "
          "the first %d names of /tmp\n",
          shown_path(path).c_str(), problem.c_str(), kFallbackScanLimit);
  fflush(stderr);
}

// Judges the folders the record (open as `record`) names, within the
// bounds: each entry is dropped once its folder is gone (removed now, by its
// last user, or never made: its maker died first) or its name holds
// what is not the caller's (never touched); an entry whose maker still
// holds it (its folder is being made) is passed over. The names looked at
// go to *seen, for the listing of /tmp to pass over.
void sweep_record(int tmp, int record, uid_t euid, int* folders, int* sockets, std::set<std::string>* seen) {
  std::vector<std::string> entries;
  {
    const int listing = dup(record);
    if (listing < 0) return;
    DIR* d = fdopendir(listing);
    if (!d) {
      close(listing);
      return;
    }
    int read = 0;
    while (dirent* e = readdir(d)) {
      if (++read > kFallbackScanLimit) break;
      if (fallback_suffix(e->d_name)) entries.push_back(e->d_name);
    }
    closedir(d);
  }
  for (const std::string& suffix : entries) {
    const std::string name = prefix_for(euid) + suffix;
    seen->insert(name);
    const UniqueFd entry(openat(record, suffix.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat es;
    if (entry.get() < 0 || fstat(entry.get(), &es) != 0 || !S_ISREG(es.st_mode)) continue;  // not an entry made here
    if (flock(entry.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its folder is being made
    struct stat st;
    if (fstatat(tmp, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) unlinkat(record, suffix.c_str(), 0);
      continue;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != euid) {
      unlinkat(record, suffix.c_str(), 0);  // the name is another's now
      continue;
    }
    if (*folders <= 0) continue;
    --*folders;
    if (remove_when_unused(tmp, name.c_str(), euid, sockets)) unlinkat(record, suffix.c_str(), 0);
  }
}

// Removes the caller's fallback folders that nobody uses, within the
// bounds: those the record names (`record`, -1 without one), then those
// among the first names of /tmp (made where there was no record).
void remove_leftovers(uid_t euid, int record) {
  const UniqueFd tmp(open(kTmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (tmp.get() < 0) return;
  int folders = kFallbackFolderLimit, sockets = kFallbackSocketLimit;
  std::set<std::string> seen;
  if (record >= 0) sweep_record(tmp.get(), record, euid, &folders, &sockets, &seen);
  const int listing = dup(tmp.get());
  if (listing < 0) return;
  DIR* d = fdopendir(listing);
  if (!d) {
    close(listing);
    return;
  }
  // Only the caller's own directories count against the folder bound: names
  // of the form that another user made (or a link) are passed over.
  std::vector<std::string> found;
  int read = 0;
  while (folders > 0) {
    dirent* e = readdir(d);
    if (!e || ++read > kFallbackScanLimit) break;
    if (!fallback_name(e->d_name, euid) || seen.count(e->d_name)) continue;
    struct stat st;
    if (fstatat(tmp.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid)
      continue;
    found.push_back(e->d_name);
    --folders;
  }
  closedir(d);
  for (const std::string& name : found) remove_when_unused(tmp.get(), name.c_str(), euid, &sockets);
}

// Releases the folders taken out of the held list: each is removed when no
// other process holds its lock. Only a descriptor of our own can tell: a
// forked child shares the lock of the descriptor it inherited, so ours is
// closed and the lock asked anew.
void release(const std::vector<Held>& folders) {
  const UniqueFd tmp(open(kTmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const Held& h : folders) {
    // A forked child may have closed the descriptor and opened another
    // under its number: only the lock's own is closed.
    struct stat st;
    if (fstat(h.lock, &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino) close(h.lock);
    if (tmp.get() < 0) continue;
    int sockets = kFallbackSocketLimit;
    remove_when_unused(tmp.get(), h.path.c_str() + strlen(kTmp) + 1, h.euid, &sockets);
  }
}

// At a normal end: every folder this process used. The process's own socket
// names are gone by now (their exit handler was registered after this one,
// so it ran first).
void release_all() {
  std::vector<Held> mine;
  {
    std::lock_guard<std::mutex> guard(held_mu);
    if (!held) return;
    mine.swap(*held);
  }
  release(mine);
}

// Takes the fallback folder `made` that this process has just made: its
// mode made 0700 (a umask may have taken bits the owner needs), its lock
// file made and its lock taken. Its path, or empty with errno: ENOENT when
// a removal took the folder first.
std::string take_made(const std::string& made, uid_t euid, std::string* why) {
  const UniqueFd dir(open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    const int e = errno;
    if (why) *why = shown_path(made) + ": " + strerror(e);
    errno = e;
    return std::string();
  }
  struct stat st;
  if (fstat(dir.get(), &st) == 0 && st.st_uid == euid && (st.st_mode & 0777) != 0700) fchmod(dir.get(), 0700);
  const int lock = openat(dir.get(), kFallbackLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) {
    const int e = errno;
    if (why) *why = shown_path(made + "/" + kFallbackLockName) + ": " + strerror(e);
    errno = e;
    return std::string();
  }
  if (!lock_shared(lock) || !still_linked(lock)) {
    close(lock);
    if (why) *why = shown_path(made) + " was removed as it was made";
    errno = ENOENT;
    return std::string();
  }
  record_held(made, euid, lock);
  return made;
}

// Makes a fallback folder under a name first entered in the record (open as
// `record`), and takes it. The entry is made, and held locked, before the
// folder: a sweep passes over a folder being made, and drops the entry of
// one whose maker died before it made the folder. Its path; empty with
// errno and *why on a failure, or with errno 0 when no name could be had
// (the caller then makes a folder without a record).
std::string make_recorded(uid_t euid, int record, std::string* why) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string suffix = random_suffix();
    if (suffix.empty()) break;
    const UniqueFd entry(openat(record, suffix.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (entry.get() < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (flock(entry.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;  // a sweep holds it, and drops it
      unlinkat(record, suffix.c_str(), 0);  // no locks here: no record
      break;
    }
    if (!still_linked(entry.get())) continue;  // a sweep that came first dropped it
    const std::string made = std::string(kTmp) + "/" + prefix_for(euid) + suffix;
    if (mkdir(made.c_str(), 0700) != 0) {
      const int e = errno;
      unlinkat(record, suffix.c_str(), 0);
      if (e == EEXIST) continue;  // a name of the form someone else made
      if (why) *why = shown_path(made) + ": " + strerror(e);
      errno = e;
      return std::string();
    }
    const std::string taken = take_made(made, euid, why);
    if (taken.empty() && errno == ENOENT) unlinkat(record, suffix.c_str(), 0);
    return taken;  // the entry's lock goes with its descriptor
  }
  errno = 0;
  return std::string();
}

// Makes a fallback folder and takes its lock, recorded in `record` (-1: not
// recorded); empty with errno when a removal took the folder first (ENOENT)
// or on another failure.
std::string make_one(uid_t euid, int record, std::string* why) {
  if (record >= 0) {
    std::string made = make_recorded(euid, record, why);
    if (!made.empty() || errno != 0) return made;
  }
  std::string pattern = std::string(kTmp) + "/" + prefix_for(euid) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) {
    const int e = errno;
    if (why) *why = shown_path(pattern) + ": " + strerror(e);
    errno = e;
    return std::string();
  }
  return take_made(buffer.data(), euid, why);
}

}  // namespace

void say_fallback(const std::string& usual, const std::string& why, const std::string& used) {
  static std::mutex* mu = new std::mutex;  // never destroyed: may run at exit
  static pid_t said_in = 0;
  std::lock_guard<std::mutex> guard(*mu);
  if (said_in == getpid()) return;
  said_in = getpid();
  fprintf(stderr,
          "kelvro: the runtime directory %s is not used, and this process uses %s instead: %s; or set "
          "XDG_RUNTIME_DIR to a directory of this user's that only it can enter\n",
          shown_path(usual).c_str(), shown_path(used).c_str(), why.c_str());
  fflush(stderr);
}

bool is_fallback_path(const std::string& path, uid_t euid) {
  const std::string folder = std::string(kTmp) + "/";
  return path.compare(0, folder.size(), folder) == 0 && fallback_name(path.c_str() + folder.size(), euid);
}

std::string make_fallback_dir(uid_t euid, std::string* why) {
  std::string record_at, problem;
  const UniqueFd record(open_record(&record_at, &problem));
  remove_leftovers(euid, record.get());
  for (int attempt = 1;; ++attempt) {
    std::string made = make_one(euid, record.get(), why);
    if (!made.empty() && !problem.empty()) say_unrecorded(record_at, problem);
    if (!made.empty() || errno != ENOENT || attempt >= kMakeAttempts) return made;
  }
}

void drop_fallback_dir(const std::string& path) {
  std::vector<Held> dropped;
  {
    std::lock_guard<std::mutex> guard(held_mu);
    if (!held) return;
    for (auto it = held->begin(); it != held->end();) {
      if (it->path == path) {
        dropped.push_back(*it);
        it = held->erase(it);
      } else {
        ++it;
      }
    }
  }
  release(dropped);
}

bool hold_fallback_dir(const std::string& path, uid_t euid) {
  if (already_held(path, euid)) return true;
  const UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  const int lock = openat(dir.get(), kFallbackLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock < 0) return false;
  struct stat st;
  if (fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != euid || !lock_shared(lock) ||
      !still_linked(lock)) {
    close(lock);
    return false;
  }
  record_held(path, euid, lock);
  return true;
}

}  // namespace winapi_detail

void winapi_private_folder_sweep(const char* name, WinapiFolderSweep sweep) {
  using namespace winapi_detail;
  std::lock_guard<std::mutex> guard(sweeps_mu);
  if (!sweeps) sweeps = new std::vector<Sweep>;
  for (Sweep& s : *sweeps)
    if (s.name == name) {
      s.sweep = sweep;
      return;
    }
  sweeps->push_back(Sweep{name, sweep});
}
