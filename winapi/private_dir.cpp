// Directories only their user can enter (see winapi/private_dir.h).
//
// A path is walked by the layer's checked walk (winapi/path_trust.h, the
// owned-folders rule): each component opened relative to the folder before
// it without following anything and judged by fstat of what was opened; a
// link is followed only when root or the caller owns it, its text walked the
// same way. Cost: two or three system calls per component.
//
// Tested by tests/winapi/private_dir_test.cpp.
#include "winapi/private_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "winapi/group_write.h"
#include "winapi/path_trust.h"
#include "winapi/runtime_fallback.h"
#include "winapi/shown_text.h"
#include "winapi/unique_fd.h"

namespace {

bool fail(std::string* why, int error, const std::string& text) {
  if (why) *why = text;
  errno = error;
  return false;
}

// Walks the absolute `path` to a folder under the owned-folders rule: its
// descriptor (O_PATH), or -1 with errno and *why.
int walk_to_folder(const std::string& path, std::string* why) {
  std::string reason;
  const int fd = open_path_checked(AT_FDCWD, path.c_str(), O_PATH, PathTrust::owned_folders, &reason);
  if (fd >= 0) return fd;
  const int e = errno;
  if (!reason.empty()) {
    fail(why, e, reason);
    return -1;
  }
  switch (e) {
    case EINVAL: fail(why, e, "\"" + shown_path(path) + "\" is not an absolute path"); break;
    default: fail(why, e, shown_path(path) + ": " + strerror(e));
  }
  return -1;
}

// Whether the directory open as `fd` is the caller's and closed to others:
// nothing for others, and for its group only what a group of the caller
// alone holds (winapi/group_write.h).
bool private_itself(int fd, uid_t euid, const std::string& path, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(why, errno, shown_path(path) + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(why, ENOTDIR, shown_path(path) + " is not a directory");
  if (st.st_uid != euid) return fail(why, EACCES, owner_problem(st, path, "this user"));
  if (st.st_mode & 007)
    return fail(why, EACCES,
                shown_path(path) + " is open to every user (mode " + mode_text(st.st_mode) + "); clear that (chmod o=)");
  if (st.st_mode & 070) {
    struct stat as_writable = st;
    as_writable.st_mode |= S_IWGRP;  // any group access must be the owner's alone
    if (!group_write_is_owners(as_writable, fd))
      return fail(why, EACCES, shown_path(path) + " is open to " + group_text(st.st_gid) + " (mode " +
                                   mode_text(st.st_mode) + "), which is not this user's alone; clear that (chmod g=)");
  }
  return true;
}

// The refusal of the link `st` found at `path` where a folder was to be:
// who made it, and what the caller can do about it.
std::string link_problem(const struct stat& st, const std::string& path) {
  return shown_path(path) + " is a link made by " + user_text(st.st_uid) + "; a link is never followed here; " +
         removal_advice(st, path);
}

bool one_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string joined(const std::string& parent, const std::string& name) {
  std::string p = parent;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p == "/" ? "/" + name : p + "/" + name;
}

// Whether a socket name of the layer still fits in an address after `dir`.
bool leaves_room_for_sockets(const std::string& dir) {
  return dir.size() + 1 + KELVRO_WINAPI_SOCKET_NAME_MAX < sizeof(sockaddr_un{}.sun_path);
}

// ---- the runtime directory ----

std::string resolve_runtime_dir(uid_t euid, std::string* why) {
  if (const char* given = getenv(KELVRO_WINAPI_RUNTIME_VARIABLE); given && *given) {
    // The starter's directory when it is private to this user too; a
    // directory that is not is never used (a process that changed its user
    // after it was started, for one, finds its own below).
    // A fallback folder is used only under its lock, so that nobody
    // removes it while this process uses it (winapi/runtime_fallback.h).
    std::string ignored;
    if (leaves_room_for_sockets(given) && winapi_private_dir_check(given, &ignored) &&
        (!winapi_detail::is_fallback_path(given, euid) || winapi_detail::hold_fallback_dir(given, euid)))
      return given;
  }
  if (const char* xdg = getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    std::string ignored;
    if (winapi_private_dir_check(xdg, &ignored)) {
      const std::string dir = winapi_private_dir_in(xdg, "kelvro", &ignored);
      if (!dir.empty() && leaves_room_for_sockets(dir)) return dir;
    }
  }
  std::string taken;
  const std::string dir = winapi_private_dir_in("/tmp", "kelvro-" + std::to_string(euid), &taken);
  if (!dir.empty()) return dir;
  std::string fresh = winapi_detail::make_fallback_dir(euid, why);
  if (!fresh.empty() && !winapi_private_dir_check(fresh, why)) {
    const int e = errno;
    winapi_detail::drop_fallback_dir(fresh);
    errno = e;
    fresh.clear();
  }
  if (fresh.empty() && why) *why = taken + "; " + *why;
  if (!fresh.empty()) winapi_detail::say_fallback("/tmp/kelvro-" + std::to_string(euid), taken, fresh);
  return fresh;
}

struct RuntimeCache {
  std::mutex mu;
  bool resolved = false;
  uid_t euid = 0;
  std::string dir;
};

void runtime_prepare_fork();
void runtime_after_fork();

RuntimeCache& runtime_cache() {
  static RuntimeCache* c = [] {
    auto* made = new RuntimeCache;  // never destroyed: used by exit handlers
    pthread_atfork(runtime_prepare_fork, runtime_after_fork, runtime_after_fork);
    return made;
  }();
  return *c;
}

void runtime_prepare_fork() { runtime_cache().mu.lock(); }
void runtime_after_fork() { runtime_cache().mu.unlock(); }

}  // namespace

bool winapi_private_dir_fd_check(int fd, const std::string& path, std::string* why) {
  return private_itself(fd, geteuid(), path, why);
}

bool winapi_private_dir_check(const std::string& path, std::string* why) {
  const UniqueFd dir(walk_to_folder(path, why));
  if (dir.get() < 0) return false;
  return private_itself(dir.get(), geteuid(), path, why);
}

std::string winapi_private_dir_in(const std::string& parent, const std::string& name, std::string* why) {
  if (!one_component(name)) {
    fail(why, EINVAL, "\"" + shown_path(name) + "\" is not one name");
    return std::string();
  }
  const uid_t euid = geteuid();
  const UniqueFd folder(walk_to_folder(parent, why));
  if (folder.get() < 0) return std::string();
  // The parent itself is held to the rule of the folders on the way: its
  // owner, and only those the sticky bit keeps off, may rename what is in it.
  struct stat pst;
  if (fstat(folder.get(), &pst) != 0) {
    fail(why, errno, shown_path(parent) + ": " + strerror(errno));
    return std::string();
  }
  if (!S_ISDIR(pst.st_mode)) {
    fail(why, ENOTDIR, shown_path(parent) + " is not a directory");
    return std::string();
  }
  if (const std::string problem = owned_folder_problem(pst, folder.get(), parent); !problem.empty()) {
    fail(why, EACCES, problem);
    return std::string();
  }
  const std::string path = joined(parent, name);
  const bool made = mkdirat(folder.get(), name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    fail(why, errno, shown_path(path) + ": " + strerror(errno));
    return std::string();
  }
  const UniqueFd dir(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    const int e = errno;
    struct stat st;
    const bool seen = fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen && S_ISLNK(st.st_mode)) {
      fail(why, ELOOP, link_problem(st, path));
    } else if (seen && S_ISDIR(st.st_mode) && st.st_uid != euid) {
      // Another user's folder the caller may not even open: whose it is.
      fail(why, EACCES, owner_problem(st, path, "this user"));
    } else {
      fail(why, e, shown_path(path) + ": " + strerror(e));
    }
    return std::string();
  }
  // The umask may have taken bits the owner needs from a folder made now.
  if (made) {
    struct stat st;
    if (fstat(dir.get(), &st) == 0 && st.st_uid == euid && (st.st_mode & 0777) != 0700) fchmod(dir.get(), 0700);
  }
  if (!private_itself(dir.get(), euid, path, why)) return std::string();
  return path;
}

std::string winapi_runtime_dir(std::string* why) {
  RuntimeCache& c = runtime_cache();
  const uid_t euid = geteuid();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.resolved && c.euid == euid) return c.dir;
  std::string reason;
  std::string dir = resolve_runtime_dir(euid, &reason);
  if (dir.empty()) {
    const int e = errno;
    if (why) *why = "no private runtime directory: " + reason;
    errno = e;
    return std::string();
  }
  c.resolved = true;
  c.euid = euid;
  c.dir = dir;
  return dir;
}

std::string winapi_private_folder(const std::string& name, std::string* why) {
  const std::string dir = winapi_runtime_dir(why);
  if (dir.empty()) return std::string();
  return winapi_private_dir_in(dir, name, why);
}
