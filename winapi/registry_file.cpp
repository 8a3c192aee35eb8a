// The registry store's file (see registry_file.h): its path from the
// environment or the password database, the checked walk that finds it, the
// checks that make it and its turns file the caller's own, and the reasons.
//
// Divisions: paths and descriptors; reasons; examining the
// store; making its folder; the turns file; reporting; fork.
//
// Tested by tests/registry/registry_owner_test.cpp and registry_user_test.cpp.
#include "winapi/registry_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "winapi/home_folder.h"
#include "winapi/path_trust.h"
#include "winapi/shown_text.h"
#include "winapi/unique_fd.h"

namespace registry_file {
namespace {

// ---- Paths and descriptors ------------------------------------------------------

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// `path` from the root: a relative one is taken from the current folder.
// Empty when the current folder cannot be found.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return "";
  return joined(here, path);
}

// The path of what `fd` is open on, as the kernel knows it: no link is left
// in it. Empty when it cannot be had.
std::string descriptor_path(int fd) {
  char text[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), text, sizeof text - 1);
  if (n <= 0 || text[0] != '/') return "";
  return std::string(text, size_t(n));
}

// The checked walk of `path` (absolute) under the owned-folders rule: its
// folders the caller's or root's (sticky where others may write), links the
// caller's or root's. An O_PATH descriptor of what it names, or -1 with
// errno and, for a refusal, the walk's reason in *why.
int walk(const std::string& path, std::string* why) {
  return open_path_checked(AT_FDCWD, path.c_str(), O_PATH, PathTrust::owned_folders, why);
}

// The same for a folder: ENOTDIR when `path` names something else.
int walk_folder(const std::string& path, std::string* why) {
  UniqueFd fd(walk(path, why));
  struct stat st;
  if (fd.get() < 0) return -1;
  if (fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return fd.release();
}

// ---- Reasons ----------------------------------------------------------------------

Found refused(const std::string& named, const std::string& why) {
  Found f;
  f.kind = Kind::refused;
  f.reason = "registry store " + shown_path(named) + " refused: " + why;
  return f;
}

// The folder on `path` (absolute) that the caller may not search, named
// with what would let it; a general text when none is found.
std::string unsearchable_folder(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) == 0 || errno != EACCES) continue;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) break;
    if (st.st_uid == geteuid())
      return "this user may not search its own folder " + shown_path(folder) + " (mode " + mode_text(st.st_mode) +
             "); allow it (chmod u+x " + shown_path(folder) + ")";
    return "this user may not search the folder " + shown_path(folder) + " of " + user_text(st.st_uid) + " (mode " +
           mode_text(st.st_mode) + ")";
  }
  return std::string("a folder on its path may not be searched by this user (") + strerror(EACCES) + ")";
}

Found unexaminable(const std::string& named, const std::string& path, int error) {
  Found f;
  f.kind = Kind::unexaminable;
  f.reason = "registry store " + shown_path(named) + " cannot be examined: " +
             (error == EACCES ? unsearchable_folder(path) : std::string(strerror(error)));
  return f;
}

// What a failed walk of the store's path (or its folder's) means: nothing
// there, a refusal with the walk's reason, or a path that cannot be examined.
Found failed_walk(const std::string& named, const std::string& path, int error, const std::string& why) {
  if (error == ENOENT || error == ENOTDIR) return Found{};
  if ((error == EPERM || error == EACCES) && !why.empty()) return refused(named, why);
  return unexaminable(named, path, error);
}

// Empty when the folder `st` (open as `fd`, at `path`, raw) may hold the
// caller's store, else why not: it must belong to the caller and no other
// user may write it.
std::string folder_problem(const struct stat& st, int fd, const std::string& path) {
  if (st.st_uid != geteuid())
    return "its folder " + shown_path(path) + " belongs to " + user_text(st.st_uid) + "; it must belong to this user";
  const std::string others = others_write_problem(st, fd, path, false);
  return others.empty() ? "" : "its folder " + others;
}

}  // namespace

// ---- Examining the store -------------------------------------------------------------

std::string named_path() {
  const char* file = getenv("KELVRO_REGISTRY_FILE");
  if (file && *file) return file;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvro/registry.sqlite";
  const std::string base = winapi_home_folder();
  if (base.empty()) return "";
  return base + "/.config/kelvro/registry.sqlite";
}

Found examine(const std::string& named, const Known& known) {
  if (named.empty())
    return refused("(none)", "HOME is not an absolute path and the password database gives " +
                                 user_text(geteuid()) + " no home folder");
  const std::string path = absolute(named);
  if (path.empty()) return unexaminable(named, "/", errno);
  if (known.ino) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == known.dev && st.st_ino == known.ino &&
        st.st_uid == known.owner && st.st_gid == known.group && st.st_mode == known.mode &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
      Found f;
      f.kind = Kind::regular;
      f.st = st;
      return f;
    }
  }
  // Each look below is by descriptor; a name that changes between two of
  // them (a store renamed over) is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string why;
    UniqueFd folder(walk_folder(folder_of(path), &why));
    if (folder.get() < 0) return failed_walk(named, path, errno, why);
    Found f;
    if (fstatat(folder.get(), name_of(path).c_str(), &f.st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Found{} : unexaminable(named, path, errno);
    const bool link = S_ISLNK(f.st.st_mode);
    UniqueFd node;  // the file, for the look at its ACL
    if (link) {
      // The walk judges the link and everything its text passes; the file
      // it leads to is then held by the folder of its own path.
      UniqueFd file(walk(path, &why));
      if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
          f = Found{};
          f.kind = Kind::other;  // a link leading nowhere
          return f;
        }
        return failed_walk(named, path, errno, why);
      }
      if (fstat(file.get(), &f.st) != 0) return unexaminable(named, path, errno);
      if (!S_ISREG(f.st.st_mode)) {
        f.kind = Kind::other;
        return f;
      }
      f.path = descriptor_path(file.get());
      if (f.path.empty()) return unexaminable(named, path, EBADF);
      folder.reset(walk_folder(folder_of(f.path), &why));
      if (folder.get() < 0) {
        if (errno == ENOENT) continue;
        return failed_walk(named, f.path, errno, why);
      }
      struct stat there;
      if (fstatat(folder.get(), name_of(f.path).c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
          there.st_dev != f.st.st_dev || there.st_ino != f.st.st_ino)
        continue;
      node.reset(file.release());
    } else {
      if (!S_ISREG(f.st.st_mode)) {
        f.kind = Kind::other;
        return f;
      }
      const std::string folder_path = descriptor_path(folder.get());
      if (folder_path.empty()) return unexaminable(named, path, EBADF);
      f.path = joined(folder_path, name_of(path));
      node.reset(openat(folder.get(), name_of(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened;
      if (node.get() < 0 || fstat(node.get(), &opened) != 0 || opened.st_dev != f.st.st_dev ||
          opened.st_ino != f.st.st_ino)
        continue;
      f.st = opened;
    }
    // What the file is called in a reason: "it", or the file a link leads to.
    if (f.st.st_uid != geteuid())
      return refused(named, (link ? "the file it leads to, " + shown_path(f.path) + "," : std::string("it")) +
                                " belongs to " + user_text(f.st.st_uid) + "; it must belong to this user");
    // others_write_problem escapes the name it is given: the path alone,
    // the words around it added after.
    std::string others = others_write_problem(f.st, node.get(), link ? f.path : std::string("it"), false);
    if (link && !others.empty()) others = "the file it leads to, " + others;
    if (!others.empty()) return refused(named, others);
    struct stat folder_st;
    if (fstat(folder.get(), &folder_st) != 0) return unexaminable(named, path, errno);
    const std::string problem = folder_problem(folder_st, folder.get(), folder_of(f.path));
    if (!problem.empty()) return refused(named, problem);
    f.kind = Kind::regular;
    return f;
  }
  Found f;
  f.kind = Kind::unexaminable;
  f.reason = "registry store " + shown_path(named) + " cannot be examined: it kept changing while it was examined";
  return f;
}

// ---- Making its folder ---------------------------------------------------------------

namespace {

Folder folder_failure(const Found& f) {
  Folder out;
  out.kind = f.kind == Kind::missing ? Kind::other : f.kind;
  out.reason = f.reason;
  return out;
}

}  // namespace

Folder prepare_folder(const std::string& named) {
  if (named.empty()) return folder_failure(examine(named));
  const std::string path = absolute(named);
  if (path.empty()) return folder_failure(unexaminable(named, "/", errno));
  const std::string folder_path = folder_of(path);
  std::string why;
  UniqueFd folder(walk_folder(folder_path, &why));
  if (folder.get() < 0 && errno == ENOENT) {
    if (!winapi_make_folders(folder_path, &why)) {
      const int error = errno;
      if (!why.empty()) return folder_failure(refused(named, why));
      Folder out;
      out.reason = "registry store " + shown_path(named) + " cannot be made: a folder of " + shown_path(folder_path) +
                   " cannot be made (" +
                   strerror(error) + ")";
      return out;
    }
    folder.reset(walk_folder(folder_path, &why));
  }
  if (folder.get() < 0) return folder_failure(failed_walk(named, path, errno, why));
  struct stat st;
  if (fstat(folder.get(), &st) != 0) return folder_failure(unexaminable(named, path, errno));
  Folder out;
  out.path = descriptor_path(folder.get());
  if (out.path.empty()) return folder_failure(unexaminable(named, path, EBADF));
  const std::string problem = folder_problem(st, folder.get(), out.path);
  if (!problem.empty()) return folder_failure(refused(named, problem));
  out.kind = Kind::regular;
  out.name = name_of(path);
  out.fd = folder.release();
  return out;
}

// ---- The turns file ----------------------------------------------------------------------

namespace {

// The turns descriptors this process holds open, under a short lock that a
// fork takes first (each is opened and recorded, or forgotten and closed,
// under it), so that a forked child closes every copy it inherited.
std::mutex& turns_lock() {
  static auto* m = new std::mutex;  // never destroyed: exit handlers may write
  return *m;
}
std::vector<int>& turns_open() {
  static auto* fds = new std::vector<int>;
  return *fds;
}

const char kRemove[] = "; remove it (the next write makes it again)";

// The turns file `path` as `st` shows it (open as `fd`): regular when it
// may be used, else refused with the reason.
Kind judge_turns(const struct stat& st, int fd, const std::string& path, std::string* reason) {
  auto refuse = [&](const std::string& why) {
    *reason = "registry store turns file " + shown_path(path) + " refused: " + why;
    return Kind::refused;
  };
  if (!S_ISREG(st.st_mode)) return refuse(std::string("it is no regular file") + kRemove);
  if (st.st_uid != geteuid())
    return refuse("it belongs to " + user_text(st.st_uid) + "; it must belong to this user" + kRemove);
  if (st.st_nlink != 1)
    return refuse("it has " + std::to_string(static_cast<unsigned long>(st.st_nlink)) +
                  " names (a hard link shares it with another file); it must have one" + kRemove);
  const std::string others = others_write_problem(st, fd, "it", false);
  if (!others.empty()) return refuse(others);
  return Kind::regular;
}

}  // namespace

int open_turns(const std::string& store, Kind* kind, std::string* reason) {
  const std::string path = store + "-turns";
  int fd;
  {
    // Not following a link, and never waiting on what is no regular file.
    std::lock_guard<std::mutex> hold(turns_lock());
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) turns_open().push_back(fd);
  }
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      *kind = Kind::refused;
      if (S_ISLNK(st.st_mode)) {
        *reason = "registry store turns file " + shown_path(path) + " refused: it is a link" + kRemove;
        return -1;
      }
      if (judge_turns(st, -1, path, reason) == Kind::refused) return -1;
    }
    *kind = Kind::unexaminable;
    *reason = "registry store turns file " + shown_path(path) + " cannot be opened: " + strerror(error);
    return -1;
  }
  *kind = check_turns(fd, store, reason);
  if (*kind == Kind::regular) return fd;
  close_turns(fd);
  return -1;
}

void close_turns(int fd) {
  std::lock_guard<std::mutex> hold(turns_lock());
  auto& open = turns_open();
  open.erase(std::remove(open.begin(), open.end(), fd), open.end());
  ::close(fd);
}

Kind check_turns(int fd, const std::string& store, std::string* reason) {
  const std::string path = store + "-turns";
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = "registry store turns file " + shown_path(path) + " cannot be examined: " + strerror(errno);
    return Kind::unexaminable;
  }
  return judge_turns(st, fd, path, reason);
}

// ---- Reporting ----------------------------------------------------------------------------

namespace {

std::mutex& report_lock() {
  static auto* m = new std::mutex;  // never destroyed: exit handlers may report
  return *m;
}
std::string refusal;             // last_refusal's answer
std::set<std::string> reported;  // reasons already written to standard error

// Writes `line` to standard error with the system call itself: standard
// error's stream lock may be held by a thread that is gone (a forked child).
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

void report(const std::string& reason) {
  if (reason.empty()) return;
  bool first;
  {
    std::lock_guard<std::mutex> hold(report_lock());
    refusal = reason;
    first = reported.insert(reason).second;
  }
  // Written outside the lock: a full pipe on standard error holds up only
  // this call, never another thread's report or a fork.
  if (first) write_line(reason);
}

std::string last_refusal() {
  std::lock_guard<std::mutex> hold(report_lock());
  return refusal;
}

// ---- Fork -----------------------------------------------------------------------------------

namespace {

// The short locks of this file are taken before fork, so that the child
// finds them free and what they guard whole (none is held while waiting
// for anything). The child closes its copies of the turns descriptors (a
// lock its parent holds on the turns file stays until every descriptor of
// it is closed, even after the parent is gone) and reports its reasons
// afresh.
void before_fork() {
  turns_lock().lock();
  report_lock().lock();
}
void after_fork_in_parent() {
  report_lock().unlock();
  turns_lock().unlock();
}
void after_fork_in_child() {
  reported.clear();
  for (int fd : turns_open()) ::close(fd);
  turns_open().clear();
  after_fork_in_parent();
}
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

}  // namespace registry_file
