// Claimed work files and folders, and the sweep of those a dead process
// left (see work_claims.h).
//
// Tested by tests/bridge/managed/EngineLoaderTest.cs and
// tests/bridge/bridge_export_test.cpp.
#include "bridge/native/work_claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "winapi/path_trust.h"
#include "winapi/private_dir.h"
#include "winapi/unique_fd.h"

namespace {

// Folders inside a claimed folder are removed to this depth; deeper ones
// (never made by this code) are left.
constexpr int kMaxDepth = 8;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void close_keeping_errno(int fd) {
  const int e = errno;
  close(fd);
  errno = e;
}

// Locks the new claim `fd` made as `name` in `dir` and checks that the name
// still holds it: `fd`, or -1 with EAGAIN (closed) when a sweep came first.
// Where the file system offers no flock the claim goes on unlocked: no
// sweep can lock it either, so none removes it.
int lock_new_claim(int dir, const std::string& name, int fd) {
  struct stat held {}, named {};
  if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || fstat(fd, &held) != 0 ||
      fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named)) {
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

// The names in the folder open as `dir` (read through a descriptor of its
// own, so `dir` keeps its position and flags).
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return names;
  }
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Removes what the folder open as `dir` holds: files and links as
// themselves, folders with their contents down to kMaxDepth.
void remove_contents(int dir, int depth) {
  for (const std::string& n : names_in(dir)) {
    struct stat st {};
    if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      unlinkat(dir, n.c_str(), 0);
      continue;
    }
    if (depth >= kMaxDepth) continue;
    const int sub = openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    remove_contents(sub, depth + 1);
    close(sub);
    unlinkat(dir, n.c_str(), AT_REMOVEDIR);
  }
}

// Whether the status `st` of a locked entry is the caller's own work file
// or folder as `rule` asks; `name` and `dir` for the twin's look.
bool own_work(const struct stat& st, const LeftoverRule& rule, int dir, const std::string& name) {
  if (st.st_uid != geteuid()) return false;
  if (rule.folder) return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_nlink == 1) return true;
  if (st.st_nlink != 2 || !rule.twin) return false;
  // Linked once more, to the name it was made for: that name holds it too.
  const std::string other = rule.twin(name);
  struct stat twin {};
  return !other.empty() && other != name && fstatat(dir, other.c_str(), &twin, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(twin, st);
}

}  // namespace

int claim_new_file(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  return lock_new_claim(dir, name, fd);
}

int claim_new_folder(int dir, const std::string& name) {
  if (mkdirat(dir, name.c_str(), 0700) != 0) return -1;
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Removed (and perhaps made again) by a sweep meanwhile.
    errno = EAGAIN;
    return -1;
  }
  return lock_new_claim(dir, name, fd);
}

int remove_claimed_folder(int dir, const std::string& name, int claim) {
  struct stat held {}, named {};
  if (fstat(claim, &held) != 0) return errno;
  remove_contents(claim, 1);
  if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!same_file(held, named)) return ESTALE;
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int sweep_leftovers(int dir, const LeftoverRule& rule) {
  int removed = 0;
  for (const std::string& name : names_in(dir)) {
    if (!rule.matches || !rule.matches(name)) continue;
    // A first look without opening anything: only the caller's own entry of
    // the right kind is opened (opening a device or a FIFO could act).
    struct stat seen {};
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !own_work(seen, rule, dir, name)) continue;
    const int flags = rule.folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    // Locked (its maker is gone), still under the name, and the caller's own.
    const bool dead = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
                      fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named) &&
                      own_work(held, rule, dir, name);
    if (dead) {
      if (rule.folder) {
        if (rule.before_removal) rule.before_removal(fd);
        if (remove_claimed_folder(dir, name, fd) == 0) ++removed;
      } else if (unlinkat(dir, name.c_str(), 0) == 0) {
        ++removed;
      }
    }
    close_keeping_errno(fd);
  }
  return removed;
}

int open_private_folder(const std::string& path) {
  UniqueFd fd(open_path_checked(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY, PathTrust::owned_folders));
  if (fd.get() < 0 || !winapi_private_dir_fd_check(fd.get(), path, nullptr)) return -1;
  return fd.release();
}

bool split_random_suffix(const std::string& name, std::string* base) {
  constexpr size_t kDigits = 16;
  if (name.size() < kDigits + 1 || name[name.size() - kDigits - 1] != '.') return false;
  for (size_t i = name.size() - kDigits; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (base) *base = name.substr(0, name.size() - kDigits - 1);
  return true;
}
