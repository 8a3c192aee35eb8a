// Directories only their user can enter: the check of a path, a private
// folder made in a parent, and the runtime directory's choice (a name taken
// by another user, a link planted there, a wrong mode, the directory handed
// to children). Cases that need another user run as root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/support/test_users.h"
#include "winapi/private_dir.h"
#include "winapi/runtime_fallback.h"
#include "winapi/shown_text.h"
#include "winapi/window_internal.h"

using namespace winapi_test;

namespace {

constexpr uid_t kOtherUser = 65534;

// A fresh folder of the test (mode 0700 in /tmp), removed with the object.
struct Base {
  std::string path;
  Base() {
    char pattern[] = "/tmp/kelvro-private-test-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~Base() {
    if (path.empty()) return;
    // Folders the test made unreadable or gave away are its own to clear.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

bool make_dir(const std::string& path, mode_t mode, uid_t owner = geteuid()) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  if (owner != geteuid() && chown(path.c_str(), owner, owner) != 0) return false;
  return chmod(path.c_str(), mode) == 0;
}

bool make_link(const std::string& target, const std::string& at, uid_t owner = geteuid()) {
  if (symlink(target.c_str(), at.c_str()) != 0) return false;
  return owner == geteuid() || lchown(at.c_str(), owner, owner) == 0;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

struct stat stat_of(const std::string& path) {
  struct stat st{};
  lstat(path.c_str(), &st);
  return st;
}

// ---- the check ----

struct CheckCase {
  const char* what;
  // Builds what the case needs in `base`; the path to check ("" when the
  // setup failed).
  std::function<std::string(const Base&)> setup;
  int error;  // 0: private
};

void run_check_cases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    Base base;
    ASSERT_FALSE(base.path.empty());
    const std::string path = c.setup(base);
    ASSERT_FALSE(path.empty()) << "setup failed";
    std::string why;
    errno = 0;
    const bool ok = winapi_private_dir_check(path, &why);
    EXPECT_EQ(ok, c.error == 0) << why;
    if (c.error) {
      EXPECT_EQ(errno, c.error) << why;
      EXPECT_FALSE(why.empty());
    }
  }
}

// A folder open to its group is private only when the group holds the
// caller alone (root's group does; nogroup is nobody's and sync's too).
TEST(PrivateDirCheck, AGroupOfTheCallerAloneKeepsAFolderPrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another group needs root";
  auto in_group = [](const std::string& path, mode_t mode, gid_t group) {
    return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), 0, group) == 0 && chmod(path.c_str(), mode) == 0;
  };
  run_check_cases({
      {"mode 0710, a group shared with other users",
       [&](const Base& b) { return in_group(b / "d", 0710, 65534) ? b / "d" : ""; }, EACCES},
      {"mode 0770, the caller's group alone", [&](const Base& b) { return in_group(b / "d", 0770, 0) ? b / "d" : ""; }, 0},
      {"mode 0771: every user may enter", [&](const Base& b) { return in_group(b / "d", 0771, 0) ? b / "d" : ""; }, EACCES},
  });
}

TEST(PrivateDirCheck, TheCallersOwnFoldersAndLinks) {
  run_check_cases({
      // Private: the caller's folder closed to others, also through the
      // caller's own link, a sticky folder others may write, "." and "..".
      {"a folder of the caller, mode 0700", [](const Base& b) { return make_dir(b / "d", 0700) ? b / "d" : ""; }, 0},
      {"reached through a link of the caller",
       [](const Base& b) { return make_dir(b / "d", 0700) && make_link(b / "d", b / "l") ? b / "l" : ""; }, 0},
      {"a relative link of the caller with .. in it",
       [](const Base& b) {
         return make_dir(b / "a", 0700) && make_dir(b / "a/d", 0700) && make_dir(b / "e", 0700) &&
                        make_link("../a/./d", b / "e/l")
                    ? b / "e/l"
                    : "";
       },
       0},
      {"inside a sticky folder that others may write",
       [](const Base& b) { return make_dir(b / "s", 01777) && make_dir(b / "s/d", 0700) ? b / "s/d" : ""; }, 0},
      {"a path with . and .. in it",
       [](const Base& b) { return make_dir(b / "d", 0700) && make_dir(b / "x", 0700) ? b / "x/.././d/." : ""; }, 0},
      // Open to others.
      {"mode 0755", [](const Base& b) { return make_dir(b / "d", 0755) ? b / "d" : ""; }, EACCES},
      {"mode 0701: others may enter", [](const Base& b) { return make_dir(b / "d", 0701) ? b / "d" : ""; }, EACCES},
      {"inside a folder others may write, not sticky",
       [](const Base& b) { return make_dir(b / "w", 0777) && make_dir(b / "w/d", 0700) ? b / "w/d" : ""; }, EACCES},
      // Not a directory at all.
      {"a file", [](const Base& b) { return close(open((b / "f").c_str(), O_CREAT | O_WRONLY, 0600)) == 0 ? b / "f" : ""; },
       ENOTDIR},
      {"missing", [](const Base& b) { return b / "none"; }, ENOENT},
      {"a loop of links",
       [](const Base& b) { return make_link(b / "l2", b / "l1") && make_link(b / "l1", b / "l2") ? b / "l1" : ""; },
       ELOOP},
      {"a relative path", [](const Base&) { return std::string("tmp"); }, EINVAL},
  });
}

TEST(PrivateDirCheck, AnotherUsersFoldersAndLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's folders needs root";
  run_check_cases({
      {"another user's folder, mode 0700",
       [](const Base& b) { return make_dir(b / "d", 0700, kOtherUser) ? b / "d" : ""; }, EACCES},
      {"a link of another user to a private folder of the caller",
       [](const Base& b) {
         return make_dir(b / "d", 0700) && make_link(b / "d", b / "l", kOtherUser) ? b / "l" : "";
       },
       EPERM},
      {"a link of another user on the way",
       [](const Base& b) {
         return make_dir(b / "a", 0700) && make_dir(b / "a/d", 0700) && make_link(b / "a", b / "l", kOtherUser)
                    ? b / "l/d"
                    : "";
       },
       EPERM},
      {"the caller's folder inside another user's",
       [](const Base& b) { return make_dir(b / "o", 0755, kOtherUser) && make_dir(b / "o/d", 0700) ? b / "o/d" : ""; },
       EACCES},
      {"a link of the caller whose text passes through another user's link",
       [](const Base& b) {
         return make_dir(b / "a", 0700) && make_dir(b / "a/d", 0700) && make_link(b / "a", b / "theirs", kOtherUser) &&
                        make_link(b / "theirs/d", b / "mine")
                    ? b / "mine"
                    : "";
       },
       EPERM},
  });
}

// ---- a private folder in a parent ----

struct InCase {
  const char* what;
  std::function<bool(const Base&)> setup;  // prepares b / "p" (the parent) and what is at b / "p/n"
  const char* name;
  int error;                     // 0: made or taken
  bool needs_root;
};

TEST(PrivateDirIn, MakesOrTakesOnlyAPrivateFolderAndChangesNothingElse) {
  auto parent = [](const Base& b) { return make_dir(b / "p", 0755); };
  const std::vector<InCase> cases = {
      {"missing: made", parent, "n", 0, false},
      {"the caller's private folder: taken", [&](const Base& b) { return parent(b) && make_dir(b / "p/n", 0700); }, "n", 0,
       false},
      {"in a sticky folder others may write",
       [](const Base& b) { return make_dir(b / "p", 01777); }, "n", 0, false},
      {"the caller's folder open to others: refused, unchanged",
       [&](const Base& b) { return parent(b) && make_dir(b / "p/n", 0755); }, "n", EACCES, false},
      {"a link of the caller at the name: refused, unchanged",
       [&](const Base& b) { return parent(b) && make_dir(b / "d", 0700) && make_link(b / "d", b / "p/n"); }, "n", ELOOP,
       false},
      {"a file at the name", [&](const Base& b) {
         return parent(b) && close(open((b / "p/n").c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
       }, "n", ENOTDIR, false},
      {"not one name", parent, "a/b", EINVAL, false},
      {"dot-dot", parent, "..", EINVAL, false},
      {"another user made it first: refused, unchanged",
       [&](const Base& b) { return parent(b) && make_dir(b / "p/n", 0700, kOtherUser); }, "n", EACCES, true},
      {"another user's link planted at the name: refused, unchanged",
       [&](const Base& b) {
         return parent(b) && make_dir(b / "theirs", 0700, kOtherUser) && make_link(b / "theirs", b / "p/n", kOtherUser);
       },
       "n", ELOOP, true},
      {"a parent of another user", [](const Base& b) { return make_dir(b / "p", 0755, kOtherUser); }, "n", EACCES, true},
  };
  for (const InCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;  // the root-only rows; CI runs as root
    Base base;
    ASSERT_FALSE(base.path.empty());
    ASSERT_TRUE(c.setup(base)) << "setup failed";
    const std::string at = base / (std::string("p/") + c.name);
    const struct stat before = stat_of(at);
    std::string why;
    errno = 0;
    const std::string got = winapi_private_dir_in(base / "p", c.name, &why);
    if (c.error == 0) {
      EXPECT_EQ(got, at) << why;
      const struct stat st = stat_of(at);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(got, "");
      EXPECT_EQ(errno, c.error) << why;
      EXPECT_FALSE(why.empty());
      const struct stat after = stat_of(at);
      EXPECT_EQ(after.st_mode, before.st_mode) << "what was at the name is unchanged";
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
  if (geteuid() != 0) GTEST_SKIP() << "the rows with another user's folders need root";
}

// A name chosen by someone else (erase the line, return, newline and a
// message of the system's) is shown escaped, and each reason is one line:
// a folder open to others, another user's folder, another user's link at
// the name, a folder on the way that others may write.
TEST(PrivateDir, NamesInReasonsCannotForgeALine) {
  const std::string forged = "x\x1b[2K\r\nkelvro: windows can receive messages again";
  auto one_line = [](const std::string& s) {
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7F) return false;
    return true;
  };
  Base base;
  ASSERT_FALSE(base.path.empty());
  struct Row {
    const char* what;
    std::function<bool(const Base&)> setup;
    std::function<bool(const Base&, std::string*)> call;
    std::string named;  // the path the reason starts with
    bool needs_root;
  };
  const std::vector<Row> rows = {
      {"a folder open to others", [&](const Base& b) { return make_dir(b / forged, 0755); },
       [&](const Base& b, std::string* why) { return winapi_private_dir_check(b / forged, why); }, base / forged, false},
      {"a folder on the way that others may write",
       [&](const Base& b) { return make_dir(b / forged, 0777) && make_dir(b / (forged + "/d"), 0700); },
       [&](const Base& b, std::string* why) { return winapi_private_dir_check(b / (forged + "/d"), why); }, base / forged,
       false},
      {"another user's folder", [&](const Base& b) { return make_dir(b / forged, 0700, kOtherUser); },
       [&](const Base& b, std::string* why) { return !winapi_private_dir_in(b.path, forged, why).empty(); }, base / forged,
       true},
      {"another user's link at the name",
       [&](const Base& b) { return make_dir(b / "d", 0700) && make_link(b / "d", b / forged, kOtherUser); },
       [&](const Base& b, std::string* why) { return !winapi_private_dir_in(b.path, forged, why).empty(); }, base / forged,
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needs_root && geteuid() != 0) continue;  // the root-only rows; CI runs as root
    std::error_code ignored;
    std::filesystem::remove_all(base / forged, ignored);
    std::filesystem::remove_all(base / "d", ignored);
    ASSERT_TRUE(r.setup(base)) << "setup failed";
    std::string why;
    EXPECT_FALSE(r.call(base, &why));
    EXPECT_TRUE(one_line(why)) << why;
    EXPECT_EQ(why.find(shown_path(r.named) + " "), 0u) << why;
  }
  if (geteuid() != 0) GTEST_SKIP() << "the rows with another user's folders and links need root";
}

TEST(PrivateDirIn, AFolderMadeUnderARestrictiveUmaskIsTheCallersToUse) {
  Base base;
  ASSERT_FALSE(base.path.empty());
  const mode_t old = umask(0777);  // mkdir would give mode 0000
  const std::string got = winapi_private_dir_in(base.path, "n", nullptr);
  umask(old);
  ASSERT_EQ(got, base / "n");
  EXPECT_EQ(stat_of(got).st_mode & 07777, 0700u);
}

// ---- the runtime directory ----

// A user id that no account has and no test uses now, for a fresh process
// to take: the runtime directory's name in /tmp is made from it.
uid_t unused_user() {
  for (uid_t u = 61000 + uid_t(getpid()) % 4000;; ++u) {
    struct stat st;
    if (!getpwuid(u) && lstat(("/tmp/kelvro-" + std::to_string(u)).c_str(), &st) != 0) return u;
  }
}

// Removes what a case left in /tmp for user `u`: its usual folder (or what
// was planted there) and every replacement.
void clear_tmp_of(uid_t u) {
  const std::string usual = "kelvro-" + std::to_string(u);
  std::error_code ignored;
  std::filesystem::remove_all("/tmp/" + usual, ignored);
  if (DIR* d = opendir("/tmp")) {
    std::vector<std::string> found;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(usual + "-", 0) == 0) found.push_back(e->d_name);
    closedir(d);
    for (const auto& name : found) std::filesystem::remove_all("/tmp/" + name, ignored);
  }
}

struct RuntimeCase {
  const char* what;
  // Prepares the case as root for user `u` (under `b`); false on failure.
  std::function<bool(const Base& b, uid_t u)> setup;
  const char* xdg;    // XDG_RUNTIME_DIR under b ("" unset)
  const char* given;  // KELVRO_WINAPI_RUNTIME_DIR under b ("" unset)
  // The directory expected: "xdg" (b / xdg / "kelvro"), "given", "usual"
  // (/tmp/kelvro-u) or "fresh" (a new /tmp/kelvro-u-XXXXXX).
  const char* expect;
};

TEST(RuntimeDir, TheUsualNameIsUsedOnlyWhenPrivateAndOtherwiseReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own needs root";
  const std::vector<RuntimeCase> cases = {
      {"nothing there: the usual name", [](const Base&, uid_t) { return true; }, "", "", "usual"},
      {"a private XDG_RUNTIME_DIR",
       [](const Base& b, uid_t u) { return make_dir(b / "xdg", 0700, u); }, "xdg", "", "xdg"},
      {"an XDG_RUNTIME_DIR open to others is passed over",
       [](const Base& b, uid_t u) { return make_dir(b / "xdg", 0755, u); }, "xdg", "", "usual"},
      {"a private directory handed by the starter",
       [](const Base& b, uid_t u) { return make_dir(b / "given", 0700, u); }, "", "given", "given"},
      {"a handed directory open to others is never used",
       [](const Base& b, uid_t u) { return make_dir(b / "given", 0755, u); }, "", "given", "usual"},
      {"another user made the usual folder first",
       [](const Base&, uid_t u) { return make_dir("/tmp/kelvro-" + std::to_string(u), 0700, kOtherUser); }, "", "",
       "fresh"},
      {"another user's link planted at the usual name",
       [](const Base& b, uid_t u) {
         return make_dir(b / "theirs", 0777, kOtherUser) &&
                make_link(b / "theirs", "/tmp/kelvro-" + std::to_string(u), kOtherUser);
       },
       "", "", "fresh"},
      {"the usual folder is the user's but open to others",
       [](const Base&, uid_t u) { return make_dir("/tmp/kelvro-" + std::to_string(u), 0755, u); }, "", "", "fresh"},
  };
  for (const RuntimeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uid_t u = unused_user();
    Base base;
    ASSERT_FALSE(base.path.empty());
    ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);  // the user walks through it
    ASSERT_TRUE(c.setup(base, u)) << "setup failed";
    const std::string usual = "/tmp/kelvro-" + std::to_string(u);
    const struct stat planted = stat_of(usual);
    Pipe out;
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = fork_child([&] {
      if (dup2(err[1], 2) != 2) return 89;
      if (setgroups(0, nullptr) != 0 || setgid(u) != 0 || setuid(u) != 0) return 90;
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv(KELVRO_WINAPI_RUNTIME_VARIABLE);
      if (*c.xdg) setenv("XDG_RUNTIME_DIR", (base / c.xdg).c_str(), 1);
      if (*c.given) setenv(KELVRO_WINAPI_RUNTIME_VARIABLE, (base / c.given).c_str(), 1);
      const std::string dir = winapi_runtime_dir(nullptr);
      winapi_runtime_dir(nullptr);  // asked again: nothing more is said
      // A window's socket lives there.
      sockaddr_un addr;
      const socklen_t len = winapi_detail::window_address(0x00ABCDE1, addr);
      const bool socket_inside = len > 0 && std::string(addr.sun_path) == dir + "/w-0000000000abcde1";
      out.put(dir.size());
      (void)!write(out.w, dir.data(), dir.size());
      out.put(socket_inside ? 1 : 0);
      return 0;
    });
    close(out.w);  // a child that fails before it writes ends the reads below
    out.w = -1;
    const uint64_t n = out.get();
    std::string dir(size_t(n < 4096 ? n : 0), '\0');
    ASSERT_EQ(read(out.r, dir.data(), dir.size()), ssize_t(dir.size())) << "the child wrote no directory";
    EXPECT_EQ(out.get(), 1u) << "the window's socket is in the runtime directory";
    EXPECT_EQ(wait_child(pid), 0);
    close(err[1]);
    const std::string said = read_all(err[0]);
    close(err[0]);
    const std::string expect = c.expect;
    if (expect == "fresh") {
      // Said once, on one line: what was refused and why, the folder used,
      // and the fixes.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(said.rfind("kelvro: the runtime directory " + usual + " is not used, and this process uses " + dir +
                               " instead: " + usual + " ",
                           0),
                0u)
          << said;
      EXPECT_NE(said.find("; or set XDG_RUNTIME_DIR to a directory of this user's that only it can enter\n"),
                std::string::npos)
          << said;
    } else {
      EXPECT_EQ(said, "") << "nothing is said when the usual folder or a given one is used";
    }
    if (expect == "usual") {
      EXPECT_EQ(dir, usual);
    } else if (expect == "xdg") {
      EXPECT_EQ(dir, base / "xdg/kelvro");
    } else if (expect == "given") {
      EXPECT_EQ(dir, base / "given");
    } else {
      EXPECT_EQ(dir.rfind(usual + "-", 0), 0u) << dir;
      EXPECT_EQ(dir.size(), usual.size() + 7) << dir;
      const struct stat after = stat_of(usual);
      EXPECT_EQ(after.st_uid, planted.st_uid) << "what was planted is unchanged";
      EXPECT_EQ(after.st_mode, planted.st_mode);
    }
    const struct stat st = stat_of(dir);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    clear_tmp_of(u);
  }
}

std::string helper(const char* name) {
  const char* b = getenv("KELVRO_BUILD_DIR");
  return std::string(b ? b : ".") + "/tests/winapi/" + name;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// The replacement of a usual name taken by another user goes to the
// children the process starts (their windows must meet its own); a process
// that made one removes it when it ends, when nothing is left in it.
TEST(RuntimeDir, AReplacementIsHandedToChildrenAndRemovedByItsMaker) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own needs root";
  const uid_t u = unused_user();
  const std::string usual = "/tmp/kelvro-" + std::to_string(u);
  ASSERT_TRUE(make_dir(usual, 0700, kOtherUser));
  Base base;
  ASSERT_FALSE(base.path.empty());
  ASSERT_EQ(chown(base.path.c_str(), u, u), 0);
  // The helper program runs as that user from the test's folder: the build
  // tree may lie where only root can enter (a clone in a folder of mode 0700).
  const std::string program = base / "winapi_child";
  std::error_code copied;
  std::filesystem::copy_file(helper("winapi_child"), program, copied);
  ASSERT_FALSE(copied) << copied.message();
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  Pipe out;
  const pid_t pid = fork_child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(u) != 0 || setuid(u) != 0) return 90;
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv(KELVRO_WINAPI_RUNTIME_VARIABLE);
    const std::string mine = winapi_runtime_dir(nullptr);
    // A child started with CreateProcessW is handed it.
    std::u16string line;
    for (char ch : program + " env " + (base / "env") + " " + KELVRO_WINAPI_RUNTIME_VARIABLE)
      line.push_back(char16_t(ch));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 91;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const std::string handed = read_file(base / "env");
    if (handed != mine + std::string(1, '\0')) return 92;
    // A program started without it makes a replacement of its own and
    // removes it as it ends (exit runs its handlers).
    const pid_t fresh = fork();
    if (fresh == 0) {
      const std::string file = base / "made";
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("runtime"), const_cast<char*>(file.c_str()),
                      nullptr};
      char* envp[] = {nullptr};
      execve(program.c_str(), argv, envp);
      _exit(127);
    }
    int status = 0;
    waitpid(fresh, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 93;
    const std::string made = read_file(base / "made");
    if (made.empty() || made == mine || made.rfind(usual + "-", 0) != 0) return 94;
    struct stat st;
    if (lstat(made.c_str(), &st) == 0) return 95;  // left behind
    out.put(1);
    return 0;
  });
  close(out.w);  // a child that fails before it writes ends the read below
  out.w = -1;
  EXPECT_EQ(out.get(), 1u);
  EXPECT_EQ(wait_child(pid), 0) << "92: not handed to the child; 94: the program used no fresh folder; 95: left behind";
  EXPECT_EQ(stat_of(usual).st_uid, kOtherUser) << "the taken name is untouched";
  clear_tmp_of(u);
}

// ---- what killed sessions leave ----

// A session of user `u` run from the test's copy of the helper program, in a
// process group of its own (its children with it), without XDG_RUNTIME_DIR
// or a handed directory, its environment `env` alone: `winapi_child MODE FD
// ARGS...`, FD the write end of a pipe on which it reports its runtime
// directory.
struct Session {
  pid_t pid = -1;
  std::string dir;  // "" when it reported none
};

Session start_session(uid_t u, const std::string& program, const char* mode, const std::string& arg = "",
                      const std::vector<std::string>& env = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  Session s;
  s.pid = fork();
  if (s.pid == 0) {
    setpgid(0, 0);
    if (!test_users::become(u, u)) _exit(90);
    const int fd = dup(fds[1]);  // without close-on-exec
    const std::string number = std::to_string(fd);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(mode),
                               const_cast<char*>(number.c_str())};
    if (!arg.empty()) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') s.dir.push_back(c);
  close(fds[0]);
  return s;
}

// Whether a process of the group `pgid` still runs (a zombie has ended:
// its descriptors, and with them its locks, are closed).
bool group_runs(pid_t pgid) {
  bool runs = false;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
      const size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      char state = 0;
      int ppid = 0, group = 0;
      if (sscanf(stat.c_str() + close_paren + 1, " %c %d %d", &state, &ppid, &group) == 3 && group == pgid &&
          state != 'Z' && state != 'X')
        runs = true;
    }
    closedir(d);
  }
  return runs;
}

// Kills a session's process group and waits until all of it has ended (a
// child it started is not ours to wait for).
void end_group(pid_t pgid) {
  if (pgid <= 0) return;
  kill(-pgid, SIGKILL);
  waitpid(pgid, nullptr, 0);
  for (int waited = 0; group_runs(pgid) && waited < 20000; ++waited) usleep(1000);
}

// Ends the sessions left when a test stops early.
struct Sessions {
  std::vector<pid_t> groups;
  ~Sessions() {
    for (pid_t g : groups) end_group(g);
  }
};

// The names in a folder (or "link" for a link), sorted: what must not change.
std::vector<std::string> contents(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {"missing"};
  if (S_ISLNK(st.st_mode)) return {"link"};
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t socket_files(const std::string& dir) {
  size_t n = 0;
  for (const std::string& name : contents(dir))
    if (S_ISSOCK(stat_of(dir + "/" + name).st_mode)) ++n;
  return n;
}

// A socket file of `owner` at `path` that no socket is bound to any more.
bool stale_socket_at(const std::string& path, uid_t owner) {
  const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return bound && lchown(path.c_str(), owner, owner) == 0;
}

// A free name of the fallback folders' form for user `u`.
std::string fallback_name_for(uid_t u) {
  std::string pattern = "/tmp/kelvro-" + std::to_string(u) + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  rmdir(pattern.c_str());
  return pattern;
}

// When the usual folder is taken, every session of the user uses a fallback
// folder of its own. Sessions killed while their folders held their sockets
// (one with a child it started, sharing its folder; one with the empty
// private folders the bridge makes) leave them behind; the next session that
// makes a folder removes them all, and nothing else: not the folder of a
// child that outlives the session that started it, not that of a process
// that has resolved its folder but bound nothing in it yet, not one whose
// private folder holds what no sweep of this program knows, not another
// user's folder, a folder open to others or a link of that form. Thousands
// of folders of that form that another user made do not use up the bound of
// folders a run judges. The next session's own folder goes at its normal end.
TEST(RuntimeDir, WhatKilledSessionsLeftGoesWithTheNextSessionAndNothingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own and planting another user's folders needs root";
  alarm(120);  // a session that never reports ends the test binary instead of holding the suite
  const uid_t u = unused_user();
  const std::string usual = "/tmp/kelvro-" + std::to_string(u);
  ASSERT_TRUE(make_dir(usual, 0700, test_users::kOtherUser));
  Base base;
  ASSERT_FALSE(base.path.empty());
  ASSERT_EQ(chown(base.path.c_str(), u, u), 0);
  ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
  const std::string program = base / "winapi_child";
  std::error_code copied;
  std::filesystem::copy_file(helper("winapi_child"), program, copied);
  ASSERT_FALSE(copied) << copied.message();
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  Sessions sessions;
  // Live ones: a child whose starter was killed, a process with nothing bound.
  Session starter = start_session(u, program, "hold", base / "child-alive");
  sessions.groups.push_back(starter.pid);
  ASSERT_EQ(starter.dir.rfind(usual + "-", 0), 0u) << starter.dir;
  ASSERT_EQ(read_file(base / "child-alive"), starter.dir) << "the child shares its starter's folder";
  kill(starter.pid, SIGKILL);  // its child lives on
  waitpid(starter.pid, nullptr, 0);
  Session resolved = start_session(u, program, "resolve");
  sessions.groups.push_back(resolved.pid);
  ASSERT_EQ(resolved.dir.rfind(usual + "-", 0), 0u) << resolved.dir;
  // Sessions killed while they held their sockets: all running at once, one
  // with a child of its own.
  std::vector<Session> killed;
  for (int i = 0; i < 3; ++i) {
    killed.push_back(start_session(u, program, "hold", i == 0 ? base / "child-of-killed" : ""));
    sessions.groups.push_back(killed.back().pid);
    ASSERT_EQ(killed.back().dir.rfind(usual + "-", 0), 0u) << "session " << i << ": " << killed.back().dir;
  }
  EXPECT_EQ(read_file(base / "child-of-killed"), killed[0].dir);
  for (size_t i = 0; i < killed.size(); ++i) {
    end_group(killed[i].pid);
    EXPECT_GE(socket_files(killed[i].dir), i == 0 ? 4u : 2u) << killed[i].dir;
  }
  ASSERT_TRUE(make_dir(killed[1].dir + "/engines", 0700, u) && make_dir(killed[1].dir + "/exports", 0700, u));
  // A dead folder whose private folder holds work no sweep here knows.
  const std::string unknown_work = fallback_name_for(u);
  ASSERT_TRUE(make_dir(unknown_work, 0700, u) && make_dir(unknown_work + "/work", 0700, u));
  for (const char* f : {"/users.lock", "/work/file"}) {
    const int fd = open((unknown_work + f).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_TRUE(fd >= 0 && fchown(fd, u, u) == 0 && close(fd) == 0);
  }
  // Another user's folders of the form, more than a run judges.
  std::vector<std::string> flood;
  for (int i = 0; i < 3000; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/tmp/kelvro-%u-z%05d", unsigned(u), i);
    if (make_dir(name, 0700, test_users::kOtherUser)) flood.push_back(name);
  }
  ASSERT_EQ(flood.size(), 3000u);
  // Not the caller's to judge, each with a stale socket file of the layer's form.
  const std::string stale = "w-00000000003fffff";
  const std::string theirs = fallback_name_for(u), open_folder = fallback_name_for(u), link = fallback_name_for(u);
  ASSERT_TRUE(make_dir(theirs, 0700, test_users::kOtherUser) &&
              stale_socket_at(theirs + "/" + stale, test_users::kOtherUser));
  ASSERT_TRUE(make_dir(open_folder, 0755, u) && stale_socket_at(open_folder + "/" + stale, u));
  ASSERT_TRUE(make_dir(base / "target", 0700, u) && stale_socket_at(base / ("target/" + stale), u) &&
              make_link(base / "target", link, u));
  const std::string live_dirs[] = {starter.dir, resolved.dir, theirs, open_folder, link, base / "target", unknown_work,
                                   unknown_work + "/work"};
  std::vector<std::vector<std::string>> before;
  for (const std::string& d : live_dirs) before.push_back(contents(d));

  // The next session: makes its folder and ends normally.
  const pid_t next = fork_child([&] {
    if (!test_users::become(u, u)) return 90;
    const std::string file = base / "made";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("runtime"), const_cast<char*>(file.c_str()),
                    nullptr};
    char* envp[] = {nullptr};
    execve(program.c_str(), argv, envp);
    return 127;
  });
  EXPECT_EQ(wait_child(next), 0);
  const std::string made = read_file(base / "made");
  EXPECT_EQ(made.rfind(usual + "-", 0), 0u) << made;

  for (const Session& k : killed)
    EXPECT_EQ(contents(k.dir), std::vector<std::string>{"missing"}) << k.dir << " was left";
  EXPECT_EQ(contents(made), std::vector<std::string>{"missing"}) << "the next session left its own folder";
  for (size_t i = 0; i < std::size(live_dirs); ++i) EXPECT_EQ(contents(live_dirs[i]), before[i]) << live_dirs[i];
  EXPECT_GE(socket_files(starter.dir), 2u) << "the living child's sockets";
  EXPECT_EQ(stat_of(usual).st_uid, test_users::kOtherUser) << "the taken name is untouched";

  EXPECT_EQ(stat_of(flood.front()).st_uid, test_users::kOtherUser) << "another user's folder was changed";

  alarm(0);
  std::error_code ignored;
  for (const std::string& d : {theirs, open_folder, link, unknown_work}) std::filesystem::remove_all(d, ignored);
  clear_tmp_of(u);  // the flood too
}


// ---- past another user's flood of /tmp ----

// Runs `body` in a child with a /tmp of its own (a fresh tmpfs in a mount
// namespace of its own), so that what it puts in /tmp never reaches the
// machine's. The child exits with the body's answer, or 80-82 when it could
// not have a /tmp of its own.
pid_t fork_with_own_tmp(const std::function<int()>& body) {
  return fork_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return 80;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 81;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return 82;
    return body();
  });
}

// Writes `bytes` as the program `path` (mode 0755). The tests below read
// their program before the child mounts a /tmp of its own, which hides the
// build tree when that lies in /tmp.
bool write_program(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  return close(fd) == 0 && done == bytes.size() && !bytes.empty() && chmod(path.c_str(), 0755) == 0;
}

// Makes `count` empty files of another user's in /tmp (flood-NNNNN): true
// when all were made.
bool flood_tmp(int count) {
  const pid_t pid = fork_child([&] {
    if (!test_users::become(test_users::kOtherUser, test_users::kSharedGroup)) return 90;
    char name[32];
    for (int i = 0; i < count; ++i) {
      snprintf(name, sizeof name, "/tmp/flood-%05d", i);
      if (mknod(name, S_IFREG | 0644, 0) != 0) return 91;
    }
    return 0;
  });
  return wait_child(pid) == 0;
}

// Whether a listing of a folder gives its newest names first (tmpfs does on
// some kernels, the other way round on others).
bool newest_listed_first(const std::string& folder) {
  const std::string probe = folder + "/order";
  if (mkdir(probe.c_str(), 0700) != 0 || mknod((probe + "/a").c_str(), S_IFREG | 0600, 0) != 0 ||
      mknod((probe + "/b").c_str(), S_IFREG | 0600, 0) != 0)
    return false;
  std::string first;
  if (DIR* d = opendir(probe.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') {
        first = e->d_name;
        break;
      }
    closedir(d);
  }
  std::error_code ignored;
  std::filesystem::remove_all(probe, ignored);
  return first == "b";
}

// The place (from 1) of each of `paths` (in /tmp) in a listing of /tmp; 0
// for one not listed.
std::vector<size_t> places_in_tmp(const std::vector<std::string>& paths) {
  std::vector<size_t> places(paths.size(), 0);
  if (DIR* d = opendir("/tmp")) {
    size_t at = 0;
    while (dirent* e = readdir(d)) {
      ++at;
      for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == std::string("/tmp/") + e->d_name) places[i] = at;
    }
    closedir(d);
  }
  return places;
}

// Runs `winapi_child runtime FILE` as user `u` with the environment `env`
// alone, to its normal end, its standard error to the file `err` when one is
// named: its exit code (it writes its runtime directory to FILE).
int run_session_to_end(uid_t u, const std::string& program, const std::string& file,
                       const std::vector<std::string>& env, const std::string& err = "") {
  const pid_t pid = fork_child([&] {
    if (!err.empty()) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 2) != 2) return 89;
    }
    if (!test_users::become(u, u)) return 90;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("runtime"), const_cast<char*>(file.c_str()),
                    nullptr};
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv, envp.data());
    return 127;
  });
  return wait_child(pid);
}

// A user whose usual folder another user took has sessions killed; that
// other user then fills /tmp with more names than a listing of /tmp reads,
// all before the dead folders. The next session of the user still removes
// every dead folder, and nothing of the other user's. Run with a /tmp of
// its own.
TEST(RuntimeDir, DeadFoldersGoPastAnotherUsersFloodOfTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own and flooding /tmp as another user needs root";
  const uid_t u = unused_user();
  const std::string program_bytes = read_file(helper("winapi_child"));
  ASSERT_FALSE(program_bytes.empty()) << "no program at " << helper("winapi_child");
  constexpr int kFlood = 70000;
  constexpr int kKilled = 10;
  Pipe out;
  const pid_t pid = fork_with_own_tmp([&] {
    alarm(120);  // a session that never reports ends this child instead of holding the suite
    const std::string usual = "/tmp/kelvro-" + std::to_string(u);
    if (!make_dir(usual, 0700, test_users::kOtherUser)) return 83;
    const std::string base = "/tmp/base", home = base + "/home", program = base + "/winapi_child";
    if (!make_dir(base, 0755) || !make_dir(home, 0700, u) || !write_program(program, program_bytes)) return 84;
    const std::vector<std::string> env = {"HOME=" + home};
    // The flood goes where a listing of /tmp reads it before the dead folders.
    const bool flood_after = newest_listed_first(base);
    if (!flood_after && !flood_tmp(kFlood)) return 85;
    Sessions sessions;
    std::vector<std::string> dead;
    for (int i = 0; i < kKilled; ++i) {
      const Session s = start_session(u, program, "hold", "", env);
      sessions.groups.push_back(s.pid);
      if (s.dir.rfind(usual + "-", 0) != 0) return 86;
      dead.push_back(s.dir);
    }
    for (pid_t g : sessions.groups) end_group(g);
    sessions.groups.clear();
    if (flood_after && !flood_tmp(kFlood)) return 87;
    // Every dead folder lies past the names a listing of /tmp reads.
    size_t reachable = 0;
    for (size_t place : places_in_tmp(dead))
      if (place == 0 || place <= size_t(winapi_detail::kFallbackScanLimit)) ++reachable;
    out.put(reachable);
    size_t with_sockets = 0;
    for (const std::string& d : dead)
      if (socket_files(d) >= 2) ++with_sockets;
    out.put(with_sockets);

    out.put(run_session_to_end(u, program, home + "/made", env));
    const std::string made = read_file(home + "/made");
    out.put(made.rfind(usual + "-", 0) == 0 && contents(made) == std::vector<std::string>{"missing"});
    size_t left = 0;
    for (const std::string& d : dead)
      if (contents(d) != std::vector<std::string>{"missing"}) ++left;
    out.put(left);
    // Nothing of the other user's was touched.
    size_t theirs = 0;
    for (int i = 0; i < kFlood; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/tmp/flood-%05d", i);
      if (stat_of(name).st_uid == test_users::kOtherUser) ++theirs;
    }
    out.put(theirs);
    out.put(stat_of(usual).st_uid == test_users::kOtherUser && contents(usual).empty());
    return 0;
  });
  ASSERT_GT(pid, 0);
  close(out.w);  // a child that fails before it writes ends the reads below
  out.w = -1;
  std::vector<uint64_t> got;
  for (uint64_t v; (v = out.get()) != ~uint64_t(0);) got.push_back(v);
  ASSERT_EQ(wait_child(pid), 0) << "80-82: no /tmp of its own; 83-84: setup; 85, 87: the flood; 86: a session "
                                   "used no fallback folder";
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], 0u) << "dead folders a listing of the first " << winapi_detail::kFallbackScanLimit
                        << " names of /tmp reaches: the flood does not stand before them";
  EXPECT_EQ(got[1], uint64_t(kKilled)) << "killed sessions whose folders kept their sockets";
  EXPECT_EQ(got[2], 0u) << "the next session's exit code";
  EXPECT_EQ(got[3], 1u) << "the next session used a fallback folder and removed it at its end";
  EXPECT_EQ(got[4], 0u) << "dead folders left by the next session";
  EXPECT_EQ(got[5], uint64_t(kFlood)) << "the other user's files kept";
  EXPECT_EQ(got[6], 1u) << "the taken name is untouched";
}


// The record's entries: what each names is judged as the listing of /tmp
// would judge it (only the user's own private folders nobody uses go); an
// entry goes when what it names is gone or is not the user's; a folder whose
// entry its maker still holds (made, its lock not yet taken) is kept, by the
// listing of /tmp too. Anything else in the record is left alone.
TEST(RuntimeDir, TheRecordLeadsOnlyToTheUsersOwnDeadFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own and planting another user's folders needs root";
  const uid_t u = unused_user();
  const std::string program_bytes = read_file(helper("winapi_child"));
  ASSERT_FALSE(program_bytes.empty()) << "no program at " << helper("winapi_child");
  Pipe out;
  const pid_t pid = fork_with_own_tmp([&] {
    alarm(60);
    const std::string usual = "/tmp/kelvro-" + std::to_string(u), form = usual + "-";
    if (!make_dir(usual, 0700, test_users::kOtherUser)) return 83;
    const std::string base = "/tmp/base", home = base + "/home", program = base + "/winapi_child";
    if (!make_dir(base, 0755) || !make_dir(home, 0700, u) || !write_program(program, program_bytes)) return 84;
    const std::vector<std::string> env = {"HOME=" + home};
    // A first session makes the record; where there is none yet, the test
    // makes it as the user would.
    if (run_session_to_end(u, program, home + "/first", env) != 0) return 85;
    const std::string record = home + "/.local/state/kelvro/fallback-folders";
    for (const char* d : {"/.local", "/.local/state", "/.local/state/kelvro", "/.local/state/kelvro/fallback-folders"})
      if (mkdir((home + d).c_str(), 0700) == 0 && chown((home + d).c_str(), u, u) != 0) return 86;
    const auto entry = [&](const std::string& suffix) {
      const int fd = open((record + "/" + suffix).c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
      return fd >= 0 && fchown(fd, u, u) == 0 ? fd : -1;
    };
    const std::string stale = "w-00000000003fffff";
    Sessions sessions;
    // A live session and a killed one, each recorded by its own making.
    const Session live = start_session(u, program, "hold", "", env);
    sessions.groups.push_back(live.pid);
    const Session killed = start_session(u, program, "hold", "", env);
    sessions.groups.push_back(killed.pid);
    if (live.dir.rfind(form, 0) != 0 || killed.dir.rfind(form, 0) != 0) return 87;
    end_group(killed.pid);
    // Entries the test plants: a maker that died before its folder; a name
    // another user holds now; the user's link; the user's folder open to
    // others; a folder its maker still holds the entry of (no lock file yet).
    const int gone = entry("gone01"), theirs = entry("their1"), link = entry("link01"), open_entry = entry("open01");
    const int making = entry("make01");
    if (gone < 0 || theirs < 0 || link < 0 || open_entry < 0 || making < 0 || flock(making, LOCK_EX) != 0) return 88;
    for (int fd : {gone, theirs, link, open_entry}) close(fd);
    if (!make_dir(form + "their1", 0700, test_users::kOtherUser) ||
        !stale_socket_at(form + "their1/" + stale, test_users::kOtherUser) ||
        !make_dir(base + "/target", 0700, u) || !stale_socket_at(base + "/target/" + stale, u) ||
        !make_link(base + "/target", form + "link01", u) || !make_dir(form + "open01", 0755, u) ||
        !stale_socket_at(form + "open01/" + stale, u) || !make_dir(form + "make01", 0700, u) ||
        !stale_socket_at(form + "make01/" + stale, u))
      return 89;
    // Not entries: another name, and a folder of an entry's form.
    if (!make_dir(record + "/notes", 0700, u) || !make_dir(record + "/abcdef", 0700, u)) return 90;
    const std::vector<std::string> kept = {live.dir,        form + "their1", form + "link01", base + "/target",
                                           form + "open01", form + "make01", usual};
    std::vector<std::vector<std::string>> before;
    for (const std::string& d : kept) before.push_back(contents(d));

    out.put(run_session_to_end(u, program, home + "/made", env));
    out.put(contents(killed.dir) == std::vector<std::string>{"missing"});
    size_t unchanged = 0;
    for (size_t i = 0; i < kept.size(); ++i)
      if (contents(kept[i]) == before[i]) ++unchanged;
    out.put(unchanged);
    const std::vector<std::string> now = contents(record);
    const auto in_record = [&](const std::string& name) {
      return uint64_t(std::find(now.begin(), now.end(), name) != now.end());
    };
    for (const std::string& name : {live.dir.substr(form.size()), std::string("open01"), std::string("make01"),
                                    std::string("notes"), std::string("abcdef")})
      out.put(in_record(name));
    for (const std::string& name : {killed.dir.substr(form.size()), std::string("gone01"), std::string("their1"),
                                    std::string("link01")})
      out.put(in_record(name));
    close(making);
    return 0;
  });
  ASSERT_GT(pid, 0);
  close(out.w);
  out.w = -1;
  std::vector<uint64_t> got;
  for (uint64_t v; (v = out.get()) != ~uint64_t(0);) got.push_back(v);
  ASSERT_EQ(wait_child(pid), 0) << "80-82: no /tmp of its own; 83-90: setup";
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], 0u) << "the next session's exit code";
  EXPECT_EQ(got[1], 1u) << "the killed session's folder was left";
  EXPECT_EQ(got[2], 7u) << "of the live session's folder, another user's, the user's link and its target, the "
                           "folder open to others, the one being made and the taken name, this many are unchanged";
  const char* stay[] = {"the live session's", "the folder open to others'", "the folder being made's", "notes",
                        "abcdef"};
  for (size_t i = 0; i < std::size(stay); ++i) EXPECT_EQ(got[3 + i], 1u) << stay[i] << " entry was dropped";
  const char* go[] = {"the killed session's", "the maker that died first's", "another user's folder's", "the link's"};
  for (size_t i = 0; i < std::size(go); ++i) EXPECT_EQ(got[8 + i], 0u) << go[i] << " entry was kept";
}

// A record that cannot be used is said once, with the fix, beside the
// fallback folder's own line; the record is left as it is, and the dead
// folders among the first names of /tmp still go.
TEST(RuntimeDir, ARecordThatCannotBeUsedIsSaidAndPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own and planting another user's folders needs root";
  const uid_t u = unused_user();
  const std::string program_bytes = read_file(helper("winapi_child"));
  ASSERT_FALSE(program_bytes.empty()) << "no program at " << helper("winapi_child");
  struct Row {
    const char* what;
    // Prepares the home `h` of user `u`; false on failure.
    std::function<bool(const std::string& h)> setup;
    const char* said;  // what the line says of it
  };
  const std::vector<Row> rows = {
      {"the record open to others",
       [&](const std::string& h) {
         return make_dir(h + "/.local", 0700, u) && make_dir(h + "/.local/state", 0700, u) &&
                make_dir(h + "/.local/state/kelvro", 0700, u) &&
                make_dir(h + "/.local/state/kelvro/fallback-folders", 0755, u);
       },
       "is open to every user (mode 0755); clear that (chmod o=)"},
      {"another user's folder on the way",
       [&](const std::string& h) {
         return make_dir(h + "/.local", 0755, test_users::kOtherUser) &&
                make_dir(h + "/.local/state", 0755, test_users::kOtherUser);
       },
       "belongs to user nobody (65534)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Pipe out;
    const pid_t pid = fork_with_own_tmp([&] {
      alarm(60);
      const std::string usual = "/tmp/kelvro-" + std::to_string(u);
      if (!make_dir(usual, 0700, test_users::kOtherUser)) return 83;
      const std::string base = "/tmp/base", home = base + "/home", program = base + "/winapi_child";
      if (!make_dir(base, 0755) || !make_dir(home, 0700, u) || !row.setup(home) ||
          !write_program(program, program_bytes))
        return 84;
      const std::vector<std::string> env = {"HOME=" + home};
      const std::vector<std::string> home_before = contents(home + "/.local/state");
      const Session killed = start_session(u, program, "hold", "", env);
      end_group(killed.pid);
      if (killed.dir.rfind(usual + "-", 0) != 0) return 85;
      out.put(run_session_to_end(u, program, home + "/made", env, base + "/said"));
      const std::string said = read_file(base + "/said");
      out.put(std::count(said.begin(), said.end(), '\n'));
      const std::string record = home + "/.local/state/kelvro/fallback-folders";
      const std::string line = "kelvro: the fallback runtime folder of this process is not recorded in " + record + ": ";
      const size_t at = said.find(line);
      const size_t end = said.find('\n', at);
      const std::string rest = at == std::string::npos ? "" : said.substr(at + line.size(), end - at - line.size());
      out.put(rest.find(row.said) != std::string::npos);
      out.put(rest.find("; or set XDG_STATE_HOME to a folder of this user's; until then, what killed sessions "
                        "leave in such folders is looked for only among the first 65536 names of /tmp") !=
              std::string::npos);
      out.put(said.find("kelvro: the runtime directory " + usual + " is not used") != std::string::npos);
      out.put(contents(home + "/.local/state") == home_before);
      out.put(contents(killed.dir) == std::vector<std::string>{"missing"});
      return 0;
    });
    ASSERT_GT(pid, 0);
    close(out.w);
    out.w = -1;
    std::vector<uint64_t> got;
    for (uint64_t v; (v = out.get()) != ~uint64_t(0);) got.push_back(v);
    ASSERT_EQ(wait_child(pid), 0) << "80-82: no /tmp of its own; 83-85: setup";
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], 0u) << "the next session's exit code";
    EXPECT_EQ(got[1], 2u) << "lines said: the fallback folder's and the record's";
    EXPECT_EQ(got[2], 1u) << "the record's line says why: " << row.said;
    EXPECT_EQ(got[3], 1u) << "the record's line gives the fix and what is lost until then";
    EXPECT_EQ(got[4], 1u) << "the fallback folder's line";
    EXPECT_EQ(got[5], 1u) << "the record was changed";
    EXPECT_EQ(got[6], 1u) << "the dead folder among the first names of /tmp was left";
  }
}

}  // namespace
