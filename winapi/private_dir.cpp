// Directories only their user can enter (see winapi/private_dir.h).
//
// The walk keeps a stack of descriptors (O_PATH) of the directories reached,
// "/" first: each component is opened relative to the top one with
// O_NOFOLLOW and judged by fstat of what was opened, never by its name; a
// link's text is pushed in front of the components still to walk (an
// absolute text starts again at "/"), ".." pops. At most 40 links, as the
// kernel allows. Cost: two or three system calls per component.
//
// Tested by tests/winapi/private_dir_test.cpp.
#include "winapi/private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;

// Descriptors of the directories walked, closed with the object.
struct Walk {
  std::vector<int> dirs;
  ~Walk() {
    for (int fd : dirs) close(fd);
  }
  int top() const { return dirs.back(); }
};

bool fail(std::string* why, int error, const std::string& text) {
  if (why) *why = text;
  errno = error;
  return false;
}

std::string owner_text(uid_t uid) { return "user " + std::to_string(uid); }

std::string mode_text(mode_t mode) {
  char b[8];
  snprintf(b, sizeof b, "%04o", unsigned(mode & 07777));
  return b;
}

// Pushes the components of `text` in front of `pending`, in order.
void push_front_components(std::deque<std::string>& pending, std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
}

// Whether a directory on the way may be trusted: root's or the caller's,
// and sticky when others may write in it.
bool trusted_on_the_way(const struct stat& st, uid_t euid, const std::string& where, std::string* why) {
  if (st.st_uid != 0 && st.st_uid != euid)
    return fail(why, EACCES, where + " belongs to " + owner_text(st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return fail(why, EACCES, where + " may be changed by others (mode " + mode_text(st.st_mode) + ")");
  return true;
}

// Walks the absolute `path` as the header describes; on success `walk`
// holds the directories reached, the last one on top.
bool walk_path(const std::string& path, uid_t euid, Walk& walk, std::string* why) {
  if (path.empty() || path[0] != '/') return fail(why, EINVAL, "\"" + path + "\" is not an absolute path");
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail(why, errno, std::string("/: ") + strerror(errno));
  walk.dirs.push_back(root);
  struct stat st;
  if (fstat(root, &st) != 0) return fail(why, errno, std::string("/: ") + strerror(errno));
  if (!trusted_on_the_way(st, euid, "/", why)) return false;
  std::deque<std::string> pending;
  push_front_components(pending, path);
  std::string reached;  // for messages: the components walked so far
  int links = 0;
  while (!pending.empty()) {
    const std::string c = pending.front();
    pending.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (walk.dirs.size() > 1) {
        close(walk.dirs.back());
        walk.dirs.pop_back();
      }
      const size_t cut = reached.find_last_of('/');
      reached.resize(cut == std::string::npos ? 0 : cut);
      continue;
    }
    const std::string here = reached + "/" + c;
    const int fd = openat(walk.top(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(why, errno, here + ": " + strerror(errno));
    if (fstat(fd, &st) != 0) {
      const int e = errno;
      close(fd);
      return fail(why, e, here + ": " + strerror(e));
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != euid) {
        close(fd);
        return fail(why, EACCES, here + " is a link of " + owner_text(st.st_uid));
      }
      char text[4096];
      const ssize_t n = readlinkat(fd, "", text, sizeof text);
      const int e = errno;
      close(fd);
      if (n < 0) return fail(why, e, here + ": " + strerror(e));
      if (size_t(n) >= sizeof text) return fail(why, ENAMETOOLONG, here + ": the link's text is too long");
      if (++links > kMaxLinks) return fail(why, ELOOP, path + ": too many links");
      const std::string_view target(text, size_t(n));
      if (!target.empty() && target[0] == '/') {
        while (walk.dirs.size() > 1) {
          close(walk.dirs.back());
          walk.dirs.pop_back();
        }
        reached.clear();
      }
      push_front_components(pending, target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(why, ENOTDIR, here + " is not a directory");
    }
    walk.dirs.push_back(fd);
    reached = here;
    if (!trusted_on_the_way(st, euid, here, why)) return false;
  }
  return true;
}

// Whether the directory open as `fd` is the caller's and closed to others.
bool private_itself(int fd, uid_t euid, const std::string& path, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(why, errno, path + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(why, ENOTDIR, path + " is not a directory");
  if (st.st_uid != euid) return fail(why, EACCES, path + " belongs to " + owner_text(st.st_uid));
  if (st.st_mode & 077) return fail(why, EACCES, path + " is open to others (mode " + mode_text(st.st_mode) + ")");
  return true;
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

// A fresh folder made because the usual name was taken; removed at exit by
// the process that made it (not by its forked children) when it is empty.
std::string replacement;
pid_t replacement_maker = 0;

void remove_replacement() {
  if (getpid() == replacement_maker && !replacement.empty()) rmdir(replacement.c_str());
}

std::string fresh_replacement(uid_t euid, std::string* why) {
  std::string pattern = "/tmp/kelvro-" + std::to_string(euid) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) {
    fail(why, errno, pattern + ": " + strerror(errno));
    return std::string();
  }
  const std::string made(buffer.data());
  if (!winapi_private_dir_check(made, why)) {
    const int e = errno;
    rmdir(made.c_str());
    errno = e;
    return std::string();
  }
  if (replacement_maker == 0) atexit(remove_replacement);
  replacement = made;
  replacement_maker = getpid();
  return made;
}

std::string resolve_runtime_dir(uid_t euid, std::string* why) {
  if (const char* given = getenv(KELVRO_WINAPI_RUNTIME_VARIABLE); given && *given) {
    // The starter's directory when it is private to this user too; a
    // directory that is not is never used (a process that changed its user
    // after it was started, for one, finds its own below).
    std::string ignored;
    if (leaves_room_for_sockets(given) && winapi_private_dir_check(given, &ignored)) return given;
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
  std::string fresh = fresh_replacement(euid, why);
  if (fresh.empty() && why) *why = taken + "; " + *why;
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

bool winapi_private_dir_check(const std::string& path, std::string* why) {
  const uid_t euid = geteuid();
  Walk walk;
  if (!walk_path(path, euid, walk, why)) return false;
  return private_itself(walk.top(), euid, path, why);
}

std::string winapi_private_dir_in(const std::string& parent, const std::string& name, std::string* why) {
  if (!one_component(name)) {
    fail(why, EINVAL, "\"" + name + "\" is not one name");
    return std::string();
  }
  const uid_t euid = geteuid();
  Walk walk;
  if (!walk_path(parent, euid, walk, why)) return std::string();
  const std::string path = joined(parent, name);
  const bool made = mkdirat(walk.top(), name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    fail(why, errno, path + ": " + strerror(errno));
    return std::string();
  }
  const int fd = openat(walk.top(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    if (fstatat(walk.top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      fail(why, ELOOP, path + " is a link of " + owner_text(st.st_uid));
    } else {
      fail(why, e, path + ": " + strerror(e));
    }
    return std::string();
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The umask may have taken bits the owner needs from a folder made now.
  if (made) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == euid && (st.st_mode & 0777) != 0700) fchmod(fd, 0700);
  }
  if (!private_itself(fd, euid, path, why)) return std::string();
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
