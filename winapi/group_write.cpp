// Whether a group write bit grants anyone but the owner (see group_write.h).
//
// The group database is walked with getgrent_r, and the password database
// with getpwent_r, under one lock of ours (a walk's position is process-wide
// state of the C library): every entry of the group's number is read, since
// a number may have several. Answers are kept per (group, owner) for
// kKeepNs, so a long-lived process sees a change of the groups soon, and a
// path walk asks the databases once.
//
// Tested by tests/winapi/path_trust_test.cpp.
#include "winapi/group_write.h"

#include "winapi/shown_text.h"

#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kKeepNs = 5'000'000'000;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::mutex& lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: exit handlers may ask
  return *m;
}

// A fork takes the lock first, so that a forked child finds it free and no
// walk of the database under way (the C library's walk holds a lock of its
// own, which a child would find taken for good). Registered at load, before
// the handlers of code that may ask while holding a lock of its own, which
// therefore run first.
[[maybe_unused]] const int fork_handlers = pthread_atfork([] { lock().lock(); }, [] { lock().unlock(); },
                                                          [] { lock().unlock(); });

struct Answer {
  bool alone;
  int64_t at;
};
std::map<std::pair<gid_t, uid_t>, Answer>& answers() {
  static auto* a = new std::map<std::pair<gid_t, uid_t>, Answer>;
  return *a;
}

std::vector<char> buffer_for(int which) {
  const long hint = sysconf(which);
  return std::vector<char>(hint > 0 ? size_t(hint) : 4096);
}

// The user id of the account `name`; false when there is none.
bool uid_of(const char* name, uid_t* uid) {
  std::vector<char> buffer = buffer_for(_SC_GETPW_R_SIZE_MAX);
  passwd entry{}, *found = nullptr;
  int e;
  while ((e = getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e != 0 || found == nullptr) return false;
  *uid = found->pw_uid;
  return true;
}

// The group database's entry of `group` in `entry` (its texts in
// `buffer`); false when there is none. The first of its entries when the
// number has several.
bool group_entry(gid_t group, struct group* entry, std::vector<char>& buffer) {
  buffer = buffer_for(_SC_GETGR_R_SIZE_MAX);
  struct group* found = nullptr;
  int e;
  while ((e = getgrgid_r(group, entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 22))
    buffer.resize(buffer.size() * 2);
  return e == 0 && found != nullptr;
}

// What the entries of one group number say about `owner`.
enum class Listed { nobody, owner_only, another };

// Walks every entry of the group database: a number may have several
// entries (groupadd -o, or two sources), and a member of any of them is a
// member of the group, so each is read, not the first that getgrgid_r gives.
// `seen` tells whether the number has an entry at all.
Listed listed_members(gid_t group, uid_t owner, bool* seen) {
  std::vector<char> buffer = buffer_for(_SC_GETGR_R_SIZE_MAX);
  if (buffer.size() < 16384) buffer.resize(16384);
  Listed listed = Listed::nobody;
  *seen = false;
  setgrent();
  for (;;) {
    struct group entry {}, *next = nullptr;
    const int e = getgrent_r(&entry, buffer.data(), buffer.size(), &next);
    if (e == ERANGE && buffer.size() < (1u << 22)) {
      buffer.resize(buffer.size() * 2);  // the entry is read again with room for it
      continue;
    }
    if (e != 0 || next == nullptr) break;
    if (next->gr_gid != group) continue;
    *seen = true;
    for (char** name = next->gr_mem; name && *name; ++name) {
      uid_t uid;
      if (!uid_of(*name, &uid) || uid != owner) {
        listed = Listed::another;
        break;
      }
      listed = Listed::owner_only;
    }
    if (listed == Listed::another) break;
  }
  endgrent();
  return listed;
}

// The database's answer, asked under the lock.
bool ask(gid_t group, uid_t owner) {
  bool seen = false;
  const Listed listed = listed_members(group, owner, &seen);
  if (!seen || listed == Listed::another) return false;
  bool member = listed == Listed::owner_only;
  // Accounts whose primary group it is.
  std::vector<char> pbuffer = buffer_for(_SC_GETPW_R_SIZE_MAX);
  if (pbuffer.size() < 16384) pbuffer.resize(16384);
  bool others = false;
  setpwent();
  for (;;) {
    passwd account{}, *next = nullptr;
    const int e = getpwent_r(&account, pbuffer.data(), pbuffer.size(), &next);
    if (e == ERANGE && pbuffer.size() < (1u << 20)) {
      pbuffer.resize(pbuffer.size() * 2);  // the entry is read again with room for it
      continue;
    }
    if (e != 0 || next == nullptr) break;
    if (next->pw_gid != group) continue;
    if (next->pw_uid == owner) {
      member = true;
    } else {
      others = true;
      break;
    }
  }
  endpwent();
  return member && !others;
}

// Whether the node open as `fd` carries an extended access ACL.
bool extended_acl(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int saved = errno;
  const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
  const int e = errno;
  errno = saved;
  if (n > 0) return true;
  // No ACL (ENODATA), or a file system without them (EOPNOTSUPP). Anything
  // else leaves the question open, and the answer is the careful one.
  return n < 0 && e != ENODATA && e != EOPNOTSUPP && e != ENOTSUP;
}

}  // namespace

bool group_is_owners_alone(gid_t group, uid_t owner) {
  std::lock_guard<std::mutex> hold(lock());
  const int64_t now = now_ns();
  auto& kept = answers();
  const auto it = kept.find({group, owner});
  if (it != kept.end() && now - it->second.at < kKeepNs) return it->second.alone;
  const bool alone = ask(group, owner);
  kept[{group, owner}] = {alone, now};
  return alone;
}

bool group_write_is_owners(const struct stat& st, int fd) {
  if ((st.st_mode & S_IWGRP) == 0) return true;
  if (!group_is_owners_alone(st.st_gid, st.st_uid)) return false;
  return fd < 0 || !extended_acl(fd);
}

std::string group_text(gid_t group) {
  std::vector<char> buffer;
  struct group entry {};
  const std::string number = std::to_string(static_cast<unsigned long>(group));
  if (!group_entry(group, &entry, buffer) || entry.gr_name == nullptr || entry.gr_name[0] == '\0')
    return "group " + number;
  return "group " + shown_path(entry.gr_name) + " (" + number + ")";
}
