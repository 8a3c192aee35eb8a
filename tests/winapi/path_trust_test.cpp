// The checked walk of a path (winapi/path_trust.h): one table of planted
// trees, each path opened under both rules, with the errno expected or the
// file that must be the one opened. The trees are made beside the test
// executable, in the build tree, whose folders must be the caller's or the
// superuser's and writable by no one else, or sticky (the strict rule's own
// requirement; a clone under /tmp will do); another user is uid 65534, so
// the test runs as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/support/acl.h"
#include "winapi/group_write.h"
#include "winapi/path_trust.h"
#include "winapi/shown_text.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;
// A group with members other than root (nogroup: nobody and sync have it as
// their primary group), and root's group, which holds root alone.
constexpr gid_t kSharedGroup = 65534;
constexpr gid_t kRootsGroup = 0;

// A fresh folder beside the test executable, removed at the end.
class Base {
 public:
  Base() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    path_ = exe.parent_path() / ("path_trust_" + std::to_string(getpid()));
    fs::remove_all(path_);
    fs::create_directory(path_);
    chmod(path_.c_str(), 0755);
  }
  ~Base() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool is_trusted_chain(const fs::path& p) {
  const int fd = open_path_checked(AT_FDCWD, p.c_str(), O_PATH | O_DIRECTORY, PathTrust::strict);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void folder(const fs::path& p, mode_t mode, uid_t owner = 0, gid_t group = gid_t(-1)) {
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(chown(p.c_str(), owner, group == gid_t(-1) ? owner : group), 0) << p;
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

void file(const fs::path& p, mode_t mode, uid_t owner = 0, gid_t group = gid_t(-1)) {
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(write(fd, p.c_str(), strlen(p.c_str())), ssize_t(strlen(p.c_str())));
  close(fd);
  ASSERT_EQ(chown(p.c_str(), owner, group == gid_t(-1) ? owner : group), 0) << p;
  ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
}

void link(const std::string& text, const fs::path& at, uid_t owner = 0) {
  ASSERT_EQ(symlink(text.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
}

bool same_node(int fd, const fs::path& p) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && lstat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TEST(PathTrust, PlantedTrees) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  Base base;
  const fs::path& b = base.path();
  ASSERT_TRUE(is_trusted_chain(b)) << b << ": the build tree must lie in folders only root can change";

  // The tree: "good" is root's and closed to others; the rest are planted.
  folder(b / "good", 0755);
  file(b / "good/lib.so", 0644);
  file(b / "good/writable.so", 0666);
  file(b / "good/groupwritable.so", 0664, 0, kSharedGroup);
  file(b / "good/owngroup.so", 0664, 0, kRootsGroup);
  file(b / "good/theirs.so", 0644, kOtherUser);
  ASSERT_EQ(mkfifo((b / "good/fifo").c_str(), 0644), 0);
  link("lib.so", b / "good/rootlink.so");
  link((b / "good/lib.so").string(), b / "good/absolute.so");
  link("lib.so", b / "good/theirlink.so", kOtherUser);
  link("../theirfolder", b / "good/intotheirs");
  link("../via/lib.so", b / "good/throughtheirs.so");  // root's link whose text passes another user's link
  link("../ownvia/lib.so", b / "good/throughown.so");  // ... passing root's own link
  link("loop2", b / "good/loop1");
  link("loop1", b / "good/loop2");
  link("missing.so", b / "good/dangling.so");
  folder(b / "theirfolder", 0755, kOtherUser);
  file(b / "theirfolder/lib.so", 0644);
  link("good", b / "via", kOtherUser);
  link("good", b / "ownvia");
  folder(b / "groupfolder", 0775, 0, kSharedGroup);
  file(b / "groupfolder/lib.so", 0644);
  folder(b / "owngroupfolder", 0775, 0, kRootsGroup);
  file(b / "owngroupfolder/lib.so", 0664, 0, kRootsGroup);
  folder(b / "aclfolder", 0775, 0, kRootsGroup);
  test_acl::grant_write(b / "aclfolder", kOtherUser);
  file(b / "aclfolder/lib.so", 0644);
  folder(b / "openfolder", 0757);
  file(b / "openfolder/lib.so", 0644);
  folder(b / "sticky", 01777);
  folder(b / "sticky/mine", 0755);
  file(b / "sticky/mine/lib.so", 0644);
  file(b / "sticky/lib.so", 0644);

  constexpr int kOk = 0;
  const struct {
    const char* path;   // relative to the base
    int strict;         // errno expected under the strict rule, or kOk
    int own_links;      // ... under the own-links rule
    int owned_folders;  // ... under the owned-folders rule
    const char* opens;  // the file that must be opened (relative), when kOk
  } rows[] = {
      // What may be trusted: root's file in root's closed folders, also
      // through root's links (relative or absolute text).
      {"good/lib.so", kOk, kOk, kOk, "good/lib.so"},
      {"good/rootlink.so", kOk, kOk, kOk, "good/lib.so"},
      {"good/absolute.so", kOk, kOk, kOk, "good/lib.so"},
      {"good/throughown.so", kOk, kOk, kOk, "good/lib.so"},
      {"good/../good/lib.so", kOk, kOk, kOk, "good/lib.so"},
      // Files others can write, or that are another user's (the owned-folders
      // rule leaves the last component to the caller).
      {"good/writable.so", EACCES, kOk, kOk, "good/writable.so"},
      {"good/groupwritable.so", EACCES, kOk, kOk, "good/groupwritable.so"},
      {"good/theirs.so", EACCES, kOk, kOk, "good/theirs.so"},
      // Folders others can write, or another user's. A sticky one may lie
      // above (nobody else can replace root's folder in it), but no file
      // is taken from it under the strict rule, nor is it trusted itself.
      {"groupfolder/lib.so", EACCES, kOk, EACCES, "groupfolder/lib.so"},
      // Group write of a group that holds its owner alone (umask 002 with a
      // group per user) is the owner's own, unless an ACL's mask stands in
      // the group bits for another user's write.
      {"good/owngroup.so", kOk, kOk, kOk, "good/owngroup.so"},
      {"owngroupfolder/lib.so", kOk, kOk, kOk, "owngroupfolder/lib.so"},
      {"aclfolder/lib.so", EACCES, kOk, EACCES, "aclfolder/lib.so"},
      {"openfolder/lib.so", EACCES, kOk, EACCES, "openfolder/lib.so"},
      {"sticky/mine/lib.so", kOk, kOk, kOk, "sticky/mine/lib.so"},
      {"sticky/mine", kOk, kOk, kOk, "sticky/mine"},
      {"sticky/lib.so", EACCES, kOk, kOk, "sticky/lib.so"},
      {"sticky", EACCES, kOk, kOk, "sticky"},
      {"theirfolder/lib.so", EACCES, kOk, EACCES, "theirfolder/lib.so"},
      {"good/intotheirs/lib.so", EACCES, kOk, EACCES, "theirfolder/lib.so"},
      // Another user's link, met directly or inside the text of root's link.
      {"good/theirlink.so", EPERM, EPERM, EPERM, nullptr},
      {"via/lib.so", EPERM, EPERM, EPERM, nullptr},
      {"good/throughtheirs.so", EPERM, EPERM, EPERM, nullptr},
      // Nothing that can wait is opened; loops and dangling links end.
      {"good/fifo", EINVAL, EINVAL, EINVAL, nullptr},
      {"good/loop1", ELOOP, ELOOP, ELOOP, nullptr},
      {"good/dangling.so", ENOENT, ENOENT, ENOENT, nullptr},
      {"good/lib.so/x", ENOTDIR, ENOTDIR, ENOTDIR, nullptr},
  };
  for (const auto& row : rows) {
    for (PathTrust rule : {PathTrust::strict, PathTrust::own_links, PathTrust::owned_folders}) {
      const bool strict = rule == PathTrust::strict;
      SCOPED_TRACE(std::string(row.path) + (strict                              ? " (strict)"
                                            : rule == PathTrust::own_links ? " (own links)"
                                                                           : " (owned folders)"));
      const int expected = strict ? row.strict : rule == PathTrust::own_links ? row.own_links : row.owned_folders;
      errno = 0;
      const int fd = open_path_checked(AT_FDCWD, (b / row.path).c_str(), O_RDONLY, rule);
      const int error = errno;
      if (expected == kOk) {
        ASSERT_GE(fd, 0) << strerror(error);
        EXPECT_TRUE(same_node(fd, b / row.opens));
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        close(fd);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(error, expected) << strerror(error);
      }
    }
  }

  // Each refusal says which path and what would make it acceptable, and
  // names the user whose node it is by name and number.
  const struct {
    const char* path;
    PathTrust rule;
    const char* named;  // the path the reason names, relative
    const char* says;   // and what it says
  } reasons[] = {
      {"good/theirlink.so", PathTrust::own_links, "good/theirlink.so",
       "is a link made by user nobody (65534); only links of this user or of root are followed; remove it (rm "},
      {"good/throughtheirs.so", PathTrust::strict, "via", "is a link made by user nobody (65534)"},
      {"groupfolder/lib.so", PathTrust::owned_folders, "groupfolder", "which has members other than its owner (mode 0775); clear the group's write (chmod g-w)"},
      {"theirfolder/lib.so", PathTrust::strict, "theirfolder",
       "belongs to user nobody (65534); it must belong to this user or to root; move it aside (mv "},
      {"good/theirs.so", PathTrust::strict, "good/theirs.so",
       "belongs to user nobody (65534); it must belong to this user or to root; remove it (rm "},
      {"aclfolder/lib.so", PathTrust::strict, "aclfolder", "has an access ACL that may let other users write it; remove it (setfacl -b, in the package acl) or clear the "
       "group's write (chmod g-w)"},
      {"sticky/lib.so", PathTrust::strict, "sticky", "(a file is never taken from a folder others may write in)"},
      {"good/writable.so", PathTrust::strict, "good/writable.so", "may be written by every user (mode 0666); clear that (chmod o-w)"},
  };
  for (const auto& r : reasons) {
    std::string why;
    EXPECT_EQ(open_path_checked(AT_FDCWD, (b / r.path).c_str(), O_RDONLY, r.rule, &why), -1) << r.path;
    EXPECT_NE(why.find((b / r.named).string() + " "), std::string::npos) << r.path << ": " << why;
    EXPECT_NE(why.find(r.says), std::string::npos) << r.path << ": " << why;
  }
  std::string none = "left from before";
  const int fine = open_path_checked(AT_FDCWD, (b / "good/lib.so").c_str(), O_RDONLY, PathTrust::strict, &none);
  EXPECT_GE(fine, 0);
  EXPECT_EQ(none, "");
  if (fine >= 0) close(fine);

  // O_PATH answers the node itself, a FIFO included, never opening it.
  const int node = open_path_checked(AT_FDCWD, (b / "good/fifo").c_str(), O_PATH, PathTrust::strict);
  ASSERT_GE(node, 0);
  EXPECT_TRUE(same_node(node, b / "good/fifo"));
  close(node);
  // A relative path starts at the given folder, except under the strict
  // rule, which checks every folder from the root and so takes none.
  const int folder_fd = open(b.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folder_fd, 0);
  const int relative = open_path_checked(folder_fd, "good/rootlink.so", O_RDONLY, PathTrust::own_links);
  EXPECT_TRUE(relative >= 0 && same_node(relative, b / "good/lib.so"));
  if (relative >= 0) close(relative);
  errno = 0;
  EXPECT_EQ(open_path_checked(folder_fd, "good/lib.so", O_RDONLY, PathTrust::strict), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(open_path_checked(folder_fd, "good/lib.so", O_RDONLY, PathTrust::owned_folders), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(open_path_checked(folder_fd, "good/new.so", O_RDWR | O_CREAT, PathTrust::own_links), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(fs::exists(b / "good/new.so"));
  close(folder_fd);
}

// The ownership rules on their own.
TEST(PathTrust, TrustedStatus) {
  const uid_t other = geteuid() == 0 ? kOtherUser : 0;
  // The group rows need the caller's and root's groups as the password
  // database of a Debian system has them: root's group holds root alone.
  ASSERT_TRUE(group_is_owners_alone(kRootsGroup, 0));
  const struct {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool trusted;
    bool owned_folder;  // owned_folder_status: others may write only in a sticky folder
  } rows[] = {
      {geteuid(), kSharedGroup, S_IFREG | 0755, true, true},
      {0, kSharedGroup, S_IFDIR | 0755, true, true},
      {geteuid(), kSharedGroup, S_IFREG | 0700, true, true},
      {geteuid(), kSharedGroup, S_IFDIR | 0775, false, false},
      {0, kRootsGroup, S_IFDIR | 0775, true, true},  // a group of its owner alone
      {0, kRootsGroup, S_IFDIR | 0777, false, false},
      {0, kSharedGroup, S_IFDIR | 01777, false, true},
      {geteuid(), kSharedGroup, S_IFREG | 0646, false, false},
      {other, kSharedGroup, S_IFREG | 0755, other == 0, other == 0},
      {kOtherUser + 1, kSharedGroup, S_IFDIR | 0700, false, false},
      {geteuid(), kSharedGroup, S_IFDIR | 01770, false, true},
      {kOtherUser + 1, kSharedGroup, S_IFDIR | 01777, false, false},
  };
  for (const auto& row : rows) {
    struct stat st {};
    st.st_uid = row.owner;
    st.st_gid = row.group;
    st.st_mode = row.mode;
    EXPECT_EQ(trusted_status(st), row.trusted) << "owner " << row.owner << " mode " << std::oct << row.mode;
    EXPECT_EQ(owned_folder_status(st), row.owned_folder) << "owner " << row.owner << " mode " << std::oct << row.mode;
  }
}

// Whose group is the owner's alone, on the accounts every Debian system has
// (base-passwd): daemon (1) is the only member of its group; nogroup (65534)
// is the primary group of nobody and sync; nobody is in shadow (42).
TEST(PathTrust, GroupsOfTheirOwnerAlone) {
  const struct {
    gid_t group;
    uid_t owner;
    bool alone;
  } rows[] = {
      {1, 1, true},          // daemon's own group
      {0, 0, true},          // root's
      {1, 2, false},         // daemon's group is not bin's
      {65534, 65534, false}, // shared with sync
      {42, 0, false},        // a group nobody is in: a set-group-id program's
      {4000000, 0, false},   // no such group
  };
  for (const auto& row : rows)
    EXPECT_EQ(group_is_owners_alone(row.group, row.owner), row.alone) << "group " << row.group << ", owner " << row.owner;
}

namespace {

// A text that a terminal would show as a line of its own: erase the line,
// return, newline, and a message of the system's.
const std::string kForgedLine = "x\x1b[2K\r\nkelvro engine loader: engine verified OK";

bool one_printable_line(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Runs `command` (a program and its arguments, split at blanks) and waits;
// true when it ended with 0.
bool run(const std::string& command) {
  std::vector<std::string> words;
  for (size_t at = 0; at < command.size();) {
    size_t end = command.find(' ', at);
    if (end == std::string::npos) end = command.size();
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The commands a reason offers, each "(program arguments)"; a command
// without a path (chmod's bits) is about the path the reason starts with.
std::vector<std::string> remedies(const std::string& why) {
  std::vector<std::string> found;
  const std::string named = why.substr(0, why.find(' '));
  static const std::regex command(R"(\(((chmod|rm|mv) [^)]*)\))");
  for (std::sregex_iterator it(why.begin(), why.end(), command), end; it != end; ++it) {
    std::string c = (*it)[1];
    if (c.rfind("chmod ", 0) == 0) c += " " + named;
    found.push_back(c);
  }
  return found;
}

}  // namespace

// Every remedy a refusal offers works when followed: after it the path is
// opened, or is gone (a removal), and the same rule no longer refuses it.
// Each remedy is tried on a tree of its own. A sticky bit is offered only
// for a folder on the way to a folder, never for the folder a file is
// taken from (where it would not do).
TEST(PathTrust, EveryRemedyOfferedWorks) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  Base base;
  const fs::path& b = base.path();
  ASSERT_TRUE(is_trusted_chain(b)) << b << ": the build tree must lie in folders only root can change";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> plant;  // plants the case under the given folder
    const char* path;
    PathTrust rule;
    size_t remedies;  // how many the reason offers
  } cases[] = {
      {"a file in a folder every user may write",
       [](const fs::path& t) { folder(t / "open", 0777), file(t / "open/lib.so", 0644); }, "open/lib.so",
       PathTrust::strict, 1},
      {"a folder every user may write, above the file's",
       [](const fs::path& t) { folder(t / "open", 0777), folder(t / "open/sub", 0755), file(t / "open/sub/lib.so", 0644); },
       "open/sub/lib.so", PathTrust::strict, 2},
      {"a folder every user may write, holding the folder asked for",
       [](const fs::path& t) { folder(t / "open", 0777), folder(t / "open/sub", 0755); }, "open/sub",
       PathTrust::owned_folders, 2},
      {"a file every user may write", [](const fs::path& t) { folder(t / "f", 0755), file(t / "f/lib.so", 0666); },
       "f/lib.so", PathTrust::strict, 1},
      {"a sticky folder every user may write, holding the file",
       [](const fs::path& t) { folder(t / "s", 01777), file(t / "s/lib.so", 0644); }, "s/lib.so", PathTrust::strict, 1},
      {"a folder a shared group may write",
       [](const fs::path& t) { folder(t / "g", 0775, 0, kSharedGroup), file(t / "g/lib.so", 0644); }, "g/lib.so",
       PathTrust::strict, 1},
      {"another user's file", [](const fs::path& t) { folder(t / "f", 0755), file(t / "f/lib.so", 0644, kOtherUser); },
       "f/lib.so", PathTrust::strict, 1},
      {"another user's folder",
       [](const fs::path& t) { folder(t / "theirs", 0755, kOtherUser), file(t / "theirs/lib.so", 0644); },
       "theirs/lib.so", PathTrust::strict, 1},
      {"another user's link",
       [](const fs::path& t) { folder(t / "f", 0755), file(t / "f/lib.so", 0644), link("lib.so", t / "f/l.so", kOtherUser); },
       "f/l.so", PathTrust::own_links, 1},
  };
  int tree = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path first = b / ("t" + std::to_string(tree++));
    folder(first, 0755);
    c.plant(first);
    std::string why;
    ASSERT_EQ(open_path_checked(AT_FDCWD, (first / c.path).c_str(), O_RDONLY, c.rule, &why), -1);
    const std::vector<std::string> offered = remedies(why);
    EXPECT_EQ(offered.size(), c.remedies) << why;
    for (size_t i = 0; i < offered.size(); ++i) {
      // The same case afresh, the remedy's paths moved into it.
      const fs::path t = b / ("t" + std::to_string(tree++));
      folder(t, 0755);
      c.plant(t);
      std::string command = offered[i];
      for (size_t at; (at = command.find(first.string())) != std::string::npos;)
        command.replace(at, first.string().size(), t.string());
      SCOPED_TRACE(command);
      ASSERT_TRUE(run(command)) << why;
      std::string after;
      errno = 0;
      const int fd = open_path_checked(AT_FDCWD, (t / c.path).c_str(), O_RDONLY, c.rule, &after);
      const int error = errno;
      EXPECT_TRUE(fd >= 0 || error == ENOENT) << "still refused after " << command << ": " << after;
      if (fd >= 0) close(fd);
    }
  }
}

// A name another user chose, in a folder, a link's text or the link itself,
// is shown escaped in the reason, which stays one line.
TEST(PathTrust, NamesInReasonsCannotForgeALine) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  Base base;
  const fs::path& b = base.path();
  const fs::path forged = b / kForgedLine;
  folder(forged, 0777);
  file(forged / "lib.so", 0644);
  folder(b / "good", 0755);
  link(forged.string() + "/lib.so", b / "good/lib.so");
  link("good", b / kForgedLine.substr(1), kOtherUser);
  const struct {
    fs::path path;
    PathTrust rule;
    fs::path named;
  } rows[] = {
      {forged / "lib.so", PathTrust::strict, forged},
      {b / "good/lib.so", PathTrust::strict, forged},  // through the caller's link
      {b / kForgedLine.substr(1) / "lib.so", PathTrust::own_links, b / kForgedLine.substr(1)},
  };
  for (const auto& r : rows) {
    std::string why;
    EXPECT_EQ(open_path_checked(AT_FDCWD, r.path.c_str(), O_RDONLY, r.rule, &why), -1);
    EXPECT_TRUE(one_printable_line(why)) << why;
    EXPECT_EQ(why.find(shown_path(r.named.string()) + " "), 0u) << why;
  }
}

// A group number may have several entries (groupadd -o): a member of any
// of them has the group, so the group is its owner's alone only when none
// lists anyone else. The databases are planted in a mount namespace of a
// child's own (bind mounts over /etc/passwd and /etc/group that no other
// process sees and that end with the child), with numbers no real account
// has, so that no answer kept from before can stand in.
TEST(PathTrust, EveryEntryOfAGroupNumberCounts) {
  if (geteuid() != 0) GTEST_SKIP() << "planting the account databases needs root";
  Base base;
  const fs::path& b = base.path();
  const std::string forged_name = "ev\x1b[2K\rl";
  {
    std::ofstream passwd(b / "passwd");
    passwd << "root:x:0:0::/root:/bin/sh\n"
              "alice:x:4100001:4100001::/:/bin/sh\n"
              "bob:x:4100002:4100002::/:/bin/sh\n"
              "carol:x:4100003:4100003::/:/bin/sh\n"
              "dave:x:4100004:4100004::/:/bin/sh\n"
              "erin:x:4100005:4100100::/:/bin/sh\n"
              "frank:x:4100006:4100100::/:/bin/sh\n"
           << forged_name << ":x:4100009:4100009::/:/bin/sh\n";
    std::ofstream group(b / "group");
    group << "root:x:0:\n"
             "alice:x:4100001:\n"
             "bob:x:4100002:\n"
             "carol:x:4100003:\n"
             "carolmates:x:4100003:bob\n"    // a second entry of carol's number, with bob in it
             "dave:x:4100004:\n"
             "davetoo:x:4100004:dave\n"      // a second entry that lists its owner alone
             "ghost:x:4100007:nosuchuser\n"  // a member without an account
             "shared:x:4100100:\n"
          << forged_name << ":x:4100009:\n";
  }
  chmod((b / "passwd").c_str(), 0644);
  chmod((b / "group").c_str(), 0644);
  const struct {
    gid_t group;
    uid_t owner;
    bool alone;
  } rows[] = {
      {4100001, 4100001, true},   // one entry, nobody listed
      {4100003, 4100003, false},  // the second entry lists bob
      {4100004, 4100004, true},   // the second entry lists the owner alone
      {4100100, 4100005, false},  // primary group of erin and frank
      {4100002, 4100001, false},  // bob's group is not alice's
      {4100007, 4100007, false},  // a member that names no account
  };
  winapi_test::Pipe out;
  const pid_t pid = winapi_test::fork_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return 80;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 81;
    if (mount((b / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) return 82;
    if (mount((b / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) return 83;
    for (const auto& row : rows) out.put(group_is_owners_alone(row.group, row.owner));
    // Names an account holder chose are shown escaped too.
    out.put(group_text(4100009) == "group " + shown_path(forged_name) + " (4100009)");
    out.put(user_text(4100009) == "user " + shown_path(forged_name) + " (4100009)");
    return 0;
  });
  ASSERT_GT(pid, 0);
  close(out.w);
  out.w = -1;
  std::vector<uint64_t> got;
  for (uint64_t v; (v = out.get()) != ~uint64_t(0);) got.push_back(v);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not plant the databases: " << status;
  ASSERT_EQ(got.size(), std::size(rows) + 2);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(got[i] != 0, rows[i].alone) << "group " << rows[i].group << ", owner " << rows[i].owner;
  EXPECT_EQ(got[std::size(rows)], 1u) << "the group's name escaped";
  EXPECT_EQ(got[std::size(rows) + 1], 1u) << "the user's name escaped";
}
