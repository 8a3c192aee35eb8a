// The registry store's file (see registry_file.h): its path from the
// environment or the password database, and the checks that make it the
// caller's own. Called under the registry's process-wide lock.
//
// Tested by tests/registry/registry_owner_test.cpp.
#include "winapi/registry_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace registry_file {
namespace {

std::string refusal;             // last_refusal's answer
std::set<std::string> reported;  // reasons already written to standard error
pid_t reported_pid = 0;

// The home folder of the effective user in the password database, asked
// once per user (a program that changes its effective user asks again).
std::string password_home() {
  static bool known = false;
  static uid_t known_uid = 0;
  static std::string home;
  const uid_t uid = geteuid();
  if (known && known_uid == uid) return home;
  home.clear();
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
  passwd entry{}, *result = nullptr;
  int e;
  while ((e = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e == 0 && result && result->pw_dir && result->pw_dir[0] == '/') home = result->pw_dir;
  known = true;
  known_uid = uid;
  return home;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string uid_text(uid_t uid) { return std::to_string(static_cast<unsigned long>(uid)); }

// Empty when `folder` may hold the caller's store, else why not.
std::string folder_problem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return "";  // nothing there to trust or distrust; the open fails
  if (st.st_uid != geteuid())
    return "its folder " + folder + " belongs to user " + uid_text(st.st_uid) + ", not to this user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "its folder " + folder + " can be written by other users";
  return "";
}

Found refused(const std::string& named, const std::string& why) {
  Found f;
  f.kind = Kind::refused;
  f.path = named;
  f.reason = "registry store " + named + " refused: " + why;
  return f;
}

}  // namespace

std::string named_path() {
  const char* file = getenv("KELVRO_REGISTRY_FILE");
  if (file && *file) return file;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvro/registry.sqlite";
  const char* home = getenv("HOME");
  std::string base = home && home[0] == '/' ? std::string(home) : password_home();
  if (base.empty()) return "";
  return base + "/.config/kelvro/registry.sqlite";
}

Found examine(const std::string& named, const Known& known) {
  if (named.empty())
    return refused("(none)", "HOME is not an absolute path and the password database gives user " +
                                 uid_text(geteuid()) + " no home folder");
  Found f;
  f.path = named;
  if (lstat(named.c_str(), &f.st) != 0) {
    f.kind = errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::other;
    return f;
  }
  if (known.ino && S_ISREG(f.st.st_mode) && f.st.st_dev == known.dev && f.st.st_ino == known.ino &&
      f.st.st_uid == known.owner) {
    f.kind = Kind::regular;
    return f;
  }
  const bool link = S_ISLNK(f.st.st_mode);
  if (link) {
    if (f.st.st_uid != geteuid()) return refused(named, "it is a link made by user " + uid_text(f.st.st_uid));
    char* target = realpath(named.c_str(), nullptr);
    if (!target || lstat(target, &f.st) != 0) {
      free(target);
      f.kind = Kind::other;  // a link leading nowhere
      return f;
    }
    f.path = target;
    free(target);
  }
  if (!S_ISREG(f.st.st_mode)) {
    f.kind = Kind::other;
    return f;
  }
  if (f.st.st_uid != geteuid())
    return refused(named, (link ? "the file it leads to, " + f.path + ", belongs" : std::string("it belongs")) +
                              " to user " + uid_text(f.st.st_uid) + ", not to this user");
  if (!(link && known.ino && f.st.st_dev == known.dev && f.st.st_ino == known.ino)) {
    const std::string problem = folder_problem(folder_of(f.path));
    if (!problem.empty()) return refused(named, problem);
  }
  f.kind = Kind::regular;
  return f;
}

std::string prepare_folder(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  const std::string problem = folder_problem(folder_of(path));
  return problem.empty() ? "" : "registry store " + path + " refused: " + problem;
}

void report(const std::string& reason) {
  refusal = reason;
  if (reason.empty()) return;
  if (reported_pid != getpid()) {  // a forked child reports for itself
    reported.clear();
    reported_pid = getpid();
  }
  if (reported.insert(reason).second) std::fprintf(stderr, "%s\n", reason.c_str());
}

const std::string& last_refusal() { return refusal; }

}  // namespace registry_file
