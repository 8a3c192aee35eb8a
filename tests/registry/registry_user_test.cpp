// Whole-process tests of the registry store as an ordinary user keeps it
// (run as that user: a forked child of the test, which becomes the ordinary
// user when the tests run as root, as CI does):
//  - links: the user's own and root's are followed wherever the path goes;
//    another user's, at any depth, is refused with its reason;
//  - a store folder group-writable by a group that holds the user alone (as
//    umask 002 leaves it) is the user's own; a shared group's is refused;
//  - a write that fails leaves no empty store behind;
//  - a store the user cannot examine (a folder it may not search) is an
//    error, never "not found";
//  - a store or turns file another user may write (everyone, a shared
//    group, an ACL) is refused, also when it becomes so while in use; the
//    user's own group's write is the user's;
//  - a turns file that is not the user's own single-link regular file is
//    refused with a reason and left untouched;
//  - the reason stays until another refusal replaces it, and each is
//    written to standard error once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/support/acl.h"
#include "tests/support/test_users.h"
#include "winapi/registry.h"

namespace {

using namespace registry_children;
namespace fs = std::filesystem;

const bool kRoot = geteuid() == 0;

// The user the stores belong to: the ordinary user when the tests run as
// root, else the caller.
uid_t user() { return kRoot ? test_users::kOrdinaryUser : geteuid(); }
gid_t user_group() { return kRoot ? test_users::kOrdinaryGroup : getegid(); }

// A fresh tree under /tmp (root's and open to all for reading when the
// tests run as root), removed at the end; its parts are made by the test.
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/kelvro-user-XXXXXX";
    root_ = mkdtemp(pattern);
    chmod(root_.c_str(), 0755);
  }
  ~Tree() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec))
      if (e.is_directory(ec) && !e.is_symlink(ec)) chmod(e.path().c_str(), 0700);  // unsearchable ones too
    fs::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  const std::string& root() const { return root_; }

  // A folder, a file with `bytes`, a link holding `text`; each the user's
  // unless another owner is given.
  void folder(const std::string& rel, mode_t mode = 0755, uid_t uid = user(), gid_t gid = user_group()) const {
    const std::string p = at(rel);
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    EXPECT_EQ(chown(p.c_str(), uid, gid), 0) << p;
    EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
  }
  void file(const std::string& rel, const std::string& bytes, uid_t uid = user()) const {
    const std::string p = at(rel);
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    fputs(bytes.c_str(), f);
    fclose(f);
    EXPECT_EQ(chown(p.c_str(), uid, uid), 0) << p;
    EXPECT_EQ(chmod(p.c_str(), 0600), 0) << p;
  }
  void link(const std::string& text, const std::string& rel, uid_t uid = user()) const {
    const std::string p = at(rel);
    EXPECT_EQ(symlink(text.c_str(), p.c_str()), 0) << p;
    EXPECT_EQ(lchown(p.c_str(), uid, uid), 0) << p;
  }

 private:
  std::string root_;
};

// Standard error of the user's processes, collected in a file.
class Stderr {
 public:
  Stderr() {
    char pattern[] = "/tmp/kelvro-user-stderr-XXXXXX";
    fd_ = mkstemp(pattern);
    path_ = pattern;
  }
  ~Stderr() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  std::string text() const { return file_bytes(path_); }

 private:
  int fd_ = -1;
  std::string path_;
};

// Where the user's process finds its store: HOME (with XDG_CONFIG_HOME and
// KELVRO_REGISTRY_FILE unset), or the layer's own variable.
struct Where {
  std::string home, file;
};

// Runs `body` in a process of the user's, its store as `where` says and
// its standard error into `err` when given.
template <class F>
auto as_user(const Where& where, const Stderr* err, F body) {
  return child_result(
      [&] {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("KELVRO_REGISTRY_FILE");
        if (!where.home.empty()) setenv("HOME", where.home.c_str(), 1);
        if (!where.file.empty()) setenv("KELVRO_REGISTRY_FILE", where.file.c_str(), 1);
        if (err && dup2(err->fd(), 2) < 0) _exit(93);
        return body();
      },
      user());
}

// What one process of the user's saw: a write of HKEY_CURRENT_USER\A v = 7,
// a read of it, a second write (a reason must still be written once), and
// the reason the registry gives.
struct Outcome {
  LONG write = -1;
  Read read;
  LONG write_again = -1;
  char refusal[1024] = {};
};

Outcome write_and_read() {
  Outcome o;
  o.write = write_dword(u"A", u"v", 7);
  o.read = read_dword(u"A", u"v");
  o.write_again = write_dword(u"A", u"v", 7);
  snprintf(o.refusal, sizeof o.refusal, "%s", registry_store_refusal());
  return o;
}

Read read_only() { return read_dword(u"A", u"v"); }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What a refused store shows: reads as empty, writes denied, the reason
// with `words` in it, written once to standard error.
void expect_refused(const std::optional<Outcome>& seen, const std::string& reported, const char* words) {
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->write, ERROR_ACCESS_DENIED);
  EXPECT_EQ(seen->read, error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(seen->write_again, ERROR_ACCESS_DENIED);
  EXPECT_NE(std::string(seen->refusal).find(words), std::string::npos) << seen->refusal;
  EXPECT_EQ(reported, std::string(seen->refusal) + "\n") << "the reason, once, on standard error";
}

// What the user's own store shows: written and read in one process and in
// the next, no reason, nothing on standard error; the store is the user's
// regular file at `store`.
void expect_used(const std::optional<Outcome>& seen, const std::string& reported, const Where& where,
                 const std::string& store) {
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->write, ERROR_SUCCESS);
  EXPECT_EQ(seen->read, ok(7));
  EXPECT_EQ(seen->write_again, ERROR_SUCCESS);
  EXPECT_STREQ(seen->refusal, "");
  EXPECT_EQ(reported, "");
  EXPECT_EQ(as_user(where, nullptr, read_only), ok(7)) << "read by the next process";
  struct stat st {};
  EXPECT_TRUE(lstat(store.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user() && st.st_size > 0)
      << store;
}

// Runs the user's write-and-read in the store named from `where` and checks
// it: used, the store then being the file `store`, when `store` is given;
// otherwise refused with `reason`, and nothing under `top` made or changed.
void expect_row(const Where& where, const std::string& top, const char* store, const char* reason) {
  const std::vector<std::string> before = snapshot(top);
  Stderr err;
  const auto seen = as_user(where, &err, write_and_read);
  if (store) {
    expect_used(seen, err.text(), where, store);
  } else {
    expect_refused(seen, err.text(), reason);
    EXPECT_EQ(snapshot(top), before) << "something was made or written where the store was refused";
  }
}

// The store through links: the user's own (~/.config into ~/dotfiles, as
// dotfile managers make it) and root's (the home folder's parent moved
// elsewhere) are followed; another user's at the same places, or met inside
// the text of the user's own link, is refused and nothing is made through it.
TEST(RegistryUser, LinksOfTheUserAndRootAreFollowedAndAnotherUsersRefused) {
  if (!kRoot) GTEST_SKIP() << "needs root to make links of root and of another user";
  const uid_t other = test_users::kOtherUser;
  struct Row {
    const char* what;
    std::function<std::string(const Tree&, const std::string& r)> make;  // HOME
    const char* store;   // where the store must be (below the row's folder); null: refused
    const char* reason;  // words of the refusal
  };
  auto dotfiles = [](const Tree& t, const std::string& r, uid_t link_owner) {
    t.folder(r + "/home");
    t.folder(r + "/home/dotfiles");
    t.folder(r + "/home/dotfiles/config", 0700);
    t.link("dotfiles/config", r + "/home/.config", link_owner);
    return t.at(r + "/home");
  };
  auto moved_homes = [](const Tree& t, const std::string& r, uid_t link_owner) {
    t.folder(r + "/homes", 0755, 0, 0);
    t.folder(r + "/homes/user");
    t.link("homes", r + "/home", link_owner);
    return t.at(r + "/home/user");
  };
  const Row rows[] = {
      {"~/.config is the user's link into ~/dotfiles/config",
       [&](const Tree& t, const std::string& r) { return dotfiles(t, r, user()); },
       "home/dotfiles/config/kelvro/registry.sqlite", nullptr},
      {"HOME is reached through root's link",
       [&](const Tree& t, const std::string& r) { return moved_homes(t, r, 0); },
       "homes/user/.config/kelvro/registry.sqlite", nullptr},
      {"~/.config is another user's link", [&](const Tree& t, const std::string& r) { return dotfiles(t, r, other); },
       nullptr, "/home/.config is a link made by user nobody (65534)"},
      {"HOME is reached through another user's link",
       [&](const Tree& t, const std::string& r) { return moved_homes(t, r, other); }, nullptr,
       "/home is a link made by user nobody (65534)"},
      {"the user's ~/.config link passes another user's link",
       [&](const Tree& t, const std::string& r) {
         t.folder(r + "/home");
         t.folder(r + "/real", 0755, 0, 0);
         t.folder(r + "/real/config", 0700);
         t.link("real", r + "/elsewhere", other);
         t.link("../elsewhere/config", r + "/home/.config");
         return t.at(r + "/home");
       },
       nullptr, "/elsewhere is a link made by user nobody (65534)"},
  };
  Tree tree;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string r = "r" + std::to_string(n++);
    tree.folder(r, 0755, 0, 0);
    const Where where{row.make(tree, r), ""};
    const std::string store = row.store ? tree.at(r + "/" + row.store) : "";
    expect_row(where, tree.at(r), row.store ? store.c_str() : nullptr, row.reason);
  }
}

// Folders the user made under umask 002 (mode 0775) with the user's own
// group, which holds the user alone, keep the store the user's; the same
// write granted to a shared group (nogroup: nobody and sync are in it) is
// refused, at the store's folder or above it.
TEST(RegistryUser, AGroupOfTheUserAloneMayWriteTheStoresFolders) {
  if (!kRoot) GTEST_SKIP() << "needs root to give folders the user's own and a shared group";
  const gid_t shared = test_users::kSharedGroup;
  struct Row {
    const char* what;
    gid_t config_group, kelvro_group;
    mode_t kelvro_mode;
    const char* reason;  // null: used
  };
  const Row rows[] = {
      {"0775 folders of the user's own group", user_group(), user_group(), 0775, nullptr},
      {"a 0775 store folder of a shared group", user_group(), shared, 0775,
       "may be written by group nogroup (65534), which has members other than its owner (mode 0775); clear the "
       "group's write (chmod g-w)"},
      {"a 0775 folder of a shared group above the store's", shared, user_group(), 0700,
       "may be written by group nogroup (65534), which has members other than its owner"},
  };
  Tree tree;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string r = "r" + std::to_string(n++);
    tree.folder(r, 0755, 0, 0);
    tree.folder(r + "/home");
    tree.folder(r + "/home/.config", 0775, user(), row.config_group);
    tree.folder(r + "/home/.config/kelvro", row.kelvro_mode, user(), row.kelvro_group);
    const Where where{tree.at(r + "/home"), ""};
    const std::string store = tree.at(r + "/home/.config/kelvro/registry.sqlite");
    expect_row(where, tree.at(r), row.reason ? nullptr : store.c_str(), row.reason);
  }
}

// A write that fails once it has made the store file (a folder stands at
// the name of the store's journal, so SQLite cannot write) removes the file
// again: no empty store is left for the next process. Once the folder is
// gone, the next write makes the store.
TEST(RegistryUser, AFailedWriteLeavesNoEmptyStore) {
  Tree tree;
  tree.folder("s", 0700);
  tree.folder("s/registry.sqlite-journal", 0700);
  const std::string store = tree.at("s/registry.sqlite");
  const Where where{"", store};
  const auto wrote = as_user(where, nullptr, [] { return write_dword(u"A", u"v", 7); });
  EXPECT_EQ(wrote, ERROR_REGISTRY_IO_FAILED);
  EXPECT_FALSE(exists(store)) << "the failed write left a store";
  ASSERT_EQ(rmdir(tree.at("s/registry.sqlite-journal").c_str()), 0);
  EXPECT_EQ(as_user(where, nullptr, [] { return write_dword(u"A", u"v", 7); }), ERROR_SUCCESS);
  EXPECT_EQ(as_user(where, nullptr, read_only), ok(7));
}

// A store the user cannot examine, because the user may not search its
// folder or a folder above it, answers ERROR_REGISTRY_IO_FAILED to reads
// and writes (never "not found", which would pass for an empty store), with
// a reason naming the folder and how to allow it, written once. The store
// reads again once the folder may be searched.
TEST(RegistryUser, AStoreTheUserCannotExamineIsAnErrorNotAnEmptyStore) {
  struct Row {
    const char* what;
    const char* closed;  // the folder made unsearchable
  };
  const Row rows[] = {
      {"the store's folder", "a/s"},
      {"a folder above it", "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    tree.folder("a", 0700);
    tree.folder("a/s", 0700);
    const Where where{"", tree.at("a/s/registry.sqlite")};
    ASSERT_EQ(as_user(where, nullptr, [] { return write_dword(u"A", u"v", 7); }), ERROR_SUCCESS);
    const std::string closed = tree.at(row.closed);
    ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
    Stderr err;
    const auto seen = as_user(where, &err, write_and_read);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->read, error(ERROR_REGISTRY_IO_FAILED));
    EXPECT_EQ(seen->write, ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(seen->write_again, ERROR_REGISTRY_IO_FAILED);
    const std::string expected =
        "may not search its own folder " + closed + " (mode 0600); allow it (chmod u+x " + closed + ")";
    EXPECT_NE(std::string(seen->refusal).find(expected), std::string::npos) << seen->refusal;
    EXPECT_EQ(err.text(), std::string(seen->refusal) + "\n");
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    EXPECT_EQ(as_user(where, nullptr, read_only), ok(7));
  }
}

// Which file of the store a row opens to other users.
enum class Opened { store, turns };

// Writes HKEY_CURRENT_USER\A v = 666 into the store at `file` as another
// user, with SQLite itself (its journal in memory: the other user may not
// write the store's folder); true when it could.
bool plant_as_another_user(const std::string& file) {
  const auto planted = child_result(
      [&] {
        sqlite3* db = nullptr;
        const bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                        sqlite3_exec(db,
                                     "PRAGMA journal_mode=MEMORY;"
                                     " UPDATE reg_values SET data = x'9a020000'",
                                     nullptr, nullptr, nullptr) == SQLITE_OK &&
                        sqlite3_changes(db) == 1;
        sqlite3_close(db);
        return ok;
      },
      test_users::kOtherUser);
  return planted.value_or(false);
}

// A store or turns file that another user may write is refused as its
// folders are: one everyone may write (into which the other user then
// writes a value of its own, which the user must never read), one a shared
// group may write, one whose ACL lets another user write it. Write by the
// user's own group is the user's own. A refused store reads as empty and
// is not written; a refused turns file leaves reads alone and refuses
// writes. The reason is said once, in the words the folders' reasons use.
TEST(RegistryUser, AStoreOrTurnsFileAnotherUserMayWriteIsRefused) {
  if (!kRoot) GTEST_SKIP() << "needs root to give files a shared group and to write as another user";
  struct Row {
    const char* what;
    Opened opened;
    mode_t mode;
    gid_t group;
    bool acl;            // an ACL lets the other user write it
    const char* reason;  // null: used
  };
  const gid_t own = user_group(), shared = test_users::kSharedGroup;
  const Row rows[] = {
      {"the store everyone may write", Opened::store, 0666, own, false,
       "it may be written by every user (mode 0666); clear that (chmod o-w)"},
      {"the store a shared group may write", Opened::store, 0660, shared, false,
       "it may be written by group nogroup (65534), which has members other than its owner (mode 0660); clear the "
       "group's write (chmod g-w)"},
      {"the store whose ACL lets another user write it", Opened::store, 0660, own, true,
       "it has an access ACL that may let other users write it; remove it (setfacl -b, in the package acl)"},
      {"the store the user's own group may write", Opened::store, 0660, own, false, nullptr},
      {"the turns file everyone may write", Opened::turns, 0666, own, false,
       "it may be written by every user (mode 0666); clear that (chmod o-w)"},
      {"the turns file a shared group may write", Opened::turns, 0660, shared, false,
       "it may be written by group nogroup (65534), which has members other than its owner"},
      {"the turns file whose ACL lets another user write it", Opened::turns, 0660, own, true,
       "it has an access ACL that may let other users write it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    tree.folder("s", 0755);
    const std::string store = tree.at("s/registry.sqlite"), turns = store + "-turns";
    const Where where{"", store};
    ASSERT_EQ(as_user(where, nullptr, [] { return write_dword(u"A", u"v", 7); }), ERROR_SUCCESS);
    const std::string& file = row.opened == Opened::store ? store : turns;
    ASSERT_EQ(chown(file.c_str(), user(), row.group), 0);
    ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
    if (row.acl) test_acl::grant_write(file, test_users::kOtherUser);
    if (row.opened == Opened::store && (row.mode & S_IWOTH)) {
      ASSERT_TRUE(plant_as_another_user(store)) << "the other user could not write the store";
    }
    if (!row.reason) {
      expect_row(where, tree.root(), store.c_str(), nullptr);
      continue;
    }
    const std::vector<std::string> before = snapshot(tree.root());
    Stderr err;
    const auto seen = as_user(where, &err, write_and_read);
    ASSERT_TRUE(seen.has_value());
    const std::string refusal = seen->refusal;
    const std::string start = row.opened == Opened::store ? "registry store " + store + " refused: "
                                                          : "registry store turns file " + turns + " refused: ";
    EXPECT_EQ(refusal.rfind(start, 0), 0u) << refusal;
    EXPECT_NE(refusal.find(row.reason), std::string::npos) << refusal;
    EXPECT_EQ(err.text(), refusal + "\n") << "the reason, once, on standard error";
    EXPECT_EQ(seen->write, ERROR_ACCESS_DENIED);
    EXPECT_EQ(seen->write_again, ERROR_ACCESS_DENIED);
    EXPECT_EQ(seen->read, row.opened == Opened::store ? error(ERROR_FILE_NOT_FOUND) : ok(7))
        << "a refused store was read, or a refused turns file kept a read from the store";
    EXPECT_EQ(snapshot(tree.root()), before) << "something was made or written";
  }
}

// A store or turns file that becomes writable by other users while a
// process of the user's has it open is refused from the next call on, and
// used again once it is the user's alone again.
TEST(RegistryUser, AFileMadeWritableByOthersWhileInUseIsRefusedFromTheNextCall) {
  Tree tree;
  tree.folder("s", 0700);
  const std::string store = tree.at("s/registry.sqlite"), turns = store + "-turns";
  struct Seen {
    LONG first_write = -1;
    bool made_0600 = false;  // the store and the turns file were made for the user alone
    Read first_read;
    Read store_open_read;
    LONG store_open_write = -1;
    char store_refusal[1024] = {};
    Read store_closed_read;
    LONG store_closed_write = -1;
    LONG turns_open_write = -1;
    char turns_refusal[1024] = {};
    Read turns_open_read;
    LONG turns_closed_write = -1;
    Read last_read;
  };
  Stderr err;
  const auto seen = as_user(Where{"", store}, &err, [&] {
    Seen r;
    r.first_write = write_dword(u"A", u"v", 7);
    struct stat st;
    r.made_0600 = stat(store.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 && stat(turns.c_str(), &st) == 0 &&
                  (st.st_mode & 07777) == 0600;
    r.first_read = read_dword(u"A", u"v");
    chmod(store.c_str(), 0666);
    r.store_open_read = read_dword(u"A", u"v");
    r.store_open_write = write_dword(u"A", u"v", 1);
    snprintf(r.store_refusal, sizeof r.store_refusal, "%s", registry_store_refusal());
    chmod(store.c_str(), 0600);
    r.store_closed_read = read_dword(u"A", u"v");
    r.store_closed_write = write_dword(u"A", u"v", 8);
    chmod(turns.c_str(), 0666);
    r.turns_open_write = write_dword(u"A", u"v", 1);
    snprintf(r.turns_refusal, sizeof r.turns_refusal, "%s", registry_store_refusal());
    r.turns_open_read = read_dword(u"A", u"v");
    chmod(turns.c_str(), 0600);
    r.turns_closed_write = write_dword(u"A", u"v", 9);
    r.last_read = read_dword(u"A", u"v");
    return r;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->first_write, ERROR_SUCCESS);
  EXPECT_TRUE(seen->made_0600);
  EXPECT_EQ(seen->first_read, ok(7));
  EXPECT_EQ(seen->store_open_read, error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(seen->store_open_write, ERROR_ACCESS_DENIED);
  const std::string store_refusal = seen->store_refusal, turns_refusal = seen->turns_refusal;
  EXPECT_EQ(store_refusal, "registry store " + store +
                               " refused: it may be written by every user (mode 0666); clear that (chmod o-w)");
  EXPECT_EQ(seen->store_closed_read, ok(7));
  EXPECT_EQ(seen->store_closed_write, ERROR_SUCCESS);
  EXPECT_EQ(seen->turns_open_write, ERROR_ACCESS_DENIED);
  EXPECT_EQ(turns_refusal, "registry store turns file " + turns +
                               " refused: it may be written by every user (mode 0666); clear that (chmod o-w)");
  EXPECT_EQ(seen->turns_open_read, ok(8));
  EXPECT_EQ(seen->turns_closed_write, ERROR_SUCCESS);
  EXPECT_EQ(seen->last_read, ok(9));
  EXPECT_EQ(err.text(), store_refusal + "\n" + turns_refusal + "\n");
}

// The writers' turns file beside the store is used only when it is the
// user's own regular file with one name, reached without a link: another
// user's file, a link to another file and a second name of another file are
// refused (writes ERROR_ACCESS_DENIED, the reason once) and the file they
// lead to is left as it was; reads, which never use it, go on. Beside a
// missing store, the refusal comes before the store is made.
TEST(RegistryUser, ATurnsFileThatIsNotTheUsersOwnIsRefusedAndLeftAlone) {
  if (!kRoot) GTEST_SKIP() << "needs root to plant another user's file";
  struct Row {
    const char* what;
    bool store;  // the user's store is there (else missing)
    std::function<std::string(const Tree&)> plant;  // the file the turns name leads to
    const char* reason;
  };
  const Row rows[] = {
      {"another user's file", true,
       [](const Tree& t) {
         t.file("s/registry.sqlite-turns", "another user's turns", test_users::kOtherUser);
         return t.at("s/registry.sqlite-turns");
       },
       "it belongs to user nobody (65534); it must belong to this user"},
      {"a link to another file of the user's", true,
       [](const Tree& t) {
         t.file("notes", "the user's notes");
         t.link("../notes", "s/registry.sqlite-turns");
         return t.at("notes");
       },
       "it is a link; remove it"},
      {"a second name of another file of the user's", true,
       [](const Tree& t) {
         t.file("s/notes", "the user's notes");
         EXPECT_EQ(link(t.at("s/notes").c_str(), t.at("s/registry.sqlite-turns").c_str()), 0);
         return t.at("s/notes");
       },
       "it has 2 names (a hard link shares it with another file)"},
      {"another user's file beside a missing store", false,
       [](const Tree& t) {
         t.file("s/registry.sqlite-turns", "another user's turns", test_users::kOtherUser);
         return t.at("s/registry.sqlite-turns");
       },
       "it belongs to user nobody (65534); it must belong to this user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    tree.folder("s", 0700);
    const std::string store = tree.at("s/registry.sqlite");
    const Where where{"", store};
    if (row.store) {
      ASSERT_EQ(as_user(where, nullptr, [] { return write_dword(u"A", u"v", 7); }), ERROR_SUCCESS);
      ASSERT_EQ(unlink((store + "-turns").c_str()), 0);
    }
    const std::string planted = row.plant(tree);
    const std::string planted_bytes = file_bytes(planted);
    const std::vector<std::string> before = snapshot(tree.root());
    Stderr err;
    const auto seen = as_user(where, &err, write_and_read);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->write, ERROR_ACCESS_DENIED);
    EXPECT_EQ(seen->write_again, ERROR_ACCESS_DENIED);
    EXPECT_EQ(seen->read, row.store ? ok(7) : error(ERROR_FILE_NOT_FOUND));
    const std::string refusal = seen->refusal;
    EXPECT_EQ(refusal.rfind("registry store turns file " + store + "-turns refused: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(row.reason), std::string::npos) << refusal;
    EXPECT_EQ(err.text(), refusal + "\n");
    EXPECT_EQ(file_bytes(planted), planted_bytes) << "the file the turns name leads to was written";
    EXPECT_EQ(snapshot(tree.root()), before) << "a file was made or written";
    EXPECT_EQ(exists(store), row.store);
  }
}

// The reason stays until another refusal replaces it (a store used in
// between does not clear it), and each is written to standard error once
// however often its store is met.
TEST(RegistryUser, TheReasonStaysUntilAnotherRefusalAndEachIsWrittenOnce) {
  if (!kRoot) GTEST_SKIP() << "needs root to make folders of a shared group and files of another user";
  Tree tree;
  tree.folder("shared", 0775, user(), test_users::kSharedGroup);
  tree.folder("own", 0700);
  tree.file("shared/registry.sqlite", "");
  tree.folder("theirs", 0700);
  tree.file("theirs/registry.sqlite", "", test_users::kOtherUser);
  const std::string shared = tree.at("shared/registry.sqlite"), own = tree.at("own/registry.sqlite"),
                    theirs = tree.at("theirs/registry.sqlite");
  struct Reasons {
    char first[1024], after_own[1024], second[1024], again[1024];
    LONG own_write;
  };
  Stderr err;
  const auto seen = as_user(Where{}, &err, [&] {
    Reasons r{};
    auto use = [](const std::string& file) {
      setenv("KELVRO_REGISTRY_FILE", file.c_str(), 1);
      read_dword(u"A", u"v");
    };
    auto keep = [](char* out) { snprintf(out, 1024, "%s", registry_store_refusal()); };
    use(shared);
    keep(r.first);
    use(own);
    r.own_write = write_dword(u"A", u"v", 7);
    use(own);
    keep(r.after_own);
    use(theirs);
    keep(r.second);
    use(shared);
    use(shared);
    keep(r.again);
    return r;
  });
  ASSERT_TRUE(seen.has_value());
  const std::string first = seen->first, second = seen->second;
  EXPECT_NE(first.find("registry store " + shared + " refused: its folder"), std::string::npos) << first;
  EXPECT_EQ(seen->own_write, ERROR_SUCCESS);
  EXPECT_EQ(std::string(seen->after_own), first) << "the store used in between cleared the reason";
  EXPECT_NE(second.find("registry store " + theirs + " refused: it belongs to user nobody (65534)"), std::string::npos)
      << second;
  EXPECT_EQ(std::string(seen->again), first);
  EXPECT_EQ(err.text(), first + "\n" + second + "\n");
}

}  // namespace
