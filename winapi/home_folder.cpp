// The effective user's home folder and the folders made under it (see
// winapi/home_folder.h).
#include "winapi/home_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "winapi/path_trust.h"
#include "winapi/unique_fd.h"

namespace {

// The home folder the database gave, for the user it was asked for; the lock
// is held only to read or replace it (never while the database is asked),
// and a fork takes it first.
std::mutex& home_lock() {
  static auto* m = new std::mutex;  // never destroyed: exit handlers may ask
  return *m;
}
struct KnownHome {
  bool known = false;
  uid_t uid = 0;
  std::string home;
};
KnownHome& known_home() {
  static auto* h = new KnownHome;
  return *h;
}
[[maybe_unused]] const int fork_handlers =
    pthread_atfork([] { home_lock().lock(); }, [] { home_lock().unlock(); }, [] { home_lock().unlock(); });

// The home folder of the effective user in the password database, asked
// once per user (a program that changes its effective user asks again).
std::string password_home() {
  const uid_t uid = geteuid();
  {
    std::lock_guard<std::mutex> hold(home_lock());
    if (known_home().known && known_home().uid == uid) return known_home().home;
  }
  std::string home;
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
  passwd entry{}, *result = nullptr;
  int e;
  while ((e = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e == 0 && result && result->pw_dir && result->pw_dir[0] == '/') home = result->pw_dir;
  std::lock_guard<std::mutex> hold(home_lock());
  known_home() = {true, uid, home};
  return home;
}

// The checked walk of the folder `path` (absolute): an O_PATH descriptor,
// or -1 with errno (ENOTDIR when it names something else).
int walk_folder(const std::string& path, std::string* why) {
  UniqueFd fd(open_path_checked(AT_FDCWD, path.c_str(), O_PATH, PathTrust::owned_folders, why));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return fd.release();
}

}  // namespace

std::string winapi_home_folder() {
  const char* home = getenv("HOME");
  return home && home[0] == '/' ? std::string(home) : password_home();
}

bool winapi_make_folders(const std::string& folder, std::string* why) {
  UniqueFd parent(walk_folder("/", why));
  if (parent.get() < 0) return false;
  size_t at = 0;
  while (at < folder.size()) {
    const size_t start = folder.find_first_not_of('/', at);
    if (start == std::string::npos) break;
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string prefix = folder.substr(0, end), name = folder.substr(start, end - start);
    at = end;
    UniqueFd next(walk_folder(prefix, why));
    if (next.get() < 0 && errno == ENOENT) {
      if (mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return false;
      next.reset(walk_folder(prefix, why));
    }
    if (next.get() < 0) return false;
    parent.reset(next.release());
  }
  return true;
}
