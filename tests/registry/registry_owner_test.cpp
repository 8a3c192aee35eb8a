// Whole-process tests that the registry store is the caller's own: without
// HOME the home folder comes from the password database, never from the
// current folder; a store file, its folder or a link to it that another user
// owns (or a folder other users may write) is refused, whatever path names
// it: reads answer as an empty store, writes fail, the reason is reported,
// and the other user's file is neither read nor written. These tests need
// another user and run as root (CI does).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/registry/temp_registry.h"
#include "winapi/registry.h"

namespace {

using namespace registry_children;
namespace fs = std::filesystem;

constexpr uint32_t kPlanted = 666, kOwn = 7;

// A fresh folder under /tmp, removed at the end (mode 0755, root's).
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/kelvro-owner-XXXXXX";
    path_ = mkdtemp(pattern);
    chmod(path_.c_str(), 0755);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes a store at `file` holding HKEY_CURRENT_USER\A v = value, as `uid`
// (in a child process), and gives it `mode`: by default open to everyone,
// as a stranger sharing it would leave it.
void make_store(const std::string& file, uint32_t value, uid_t uid, mode_t mode = 0666) {
  const auto made = child_result(
      [&] {
        setenv("KELVRO_REGISTRY_FILE", file.c_str(), 1);
        const LONG e = write_dword(u"A", u"v", value);
        chmod(file.c_str(), mode);
        return e;
      },
      uid);
  ASSERT_EQ(made, ERROR_SUCCESS) << file;
}

// What one process of the caller's saw: a read, a write, the refusal's
// reason, and the store path it used.
struct Seen {
  Read read;
  LONG write = -1;
  char refusal[512] = {};
  char path[512] = {};
};

Seen look(bool also_write) {
  Seen s;
  s.read = read_dword(u"A", u"v");
  snprintf(s.refusal, sizeof s.refusal, "%s", registry_store_refusal());
  if (also_write) {
    s.write = write_dword(u"A", u"v", 1);
    if (!*s.refusal) snprintf(s.refusal, sizeof s.refusal, "%s", registry_store_refusal());
  }
  snprintf(s.path, sizeof s.path, "%s", registry_database_path());
  return s;
}

// A user with no entry in the password database (so no home folder).
uid_t user_without_entry() {
  for (uid_t uid = 65533; uid > 60000; --uid)
    if (!getpwuid(uid)) return uid;
  return 0;
}

// Another user plants a store under ./.config/kelvro in a folder they share
// with everyone, and a process starts there with HOME unset (or empty): the
// root user's store is its password entry's home, and a user with no entry
// in the password database has none (reads find nothing, writes fail with a
// reason). The planted store is neither read nor written.
TEST(RegistryOwner, WithoutHomeTheCurrentFolderIsNeverTheStore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const uid_t homeless = user_without_entry();
  ASSERT_NE(homeless, 0u);
  Folder shared;
  ASSERT_EQ(chown(shared.path().c_str(), kOtherUser, kOtherUser), 0);
  const std::string planted = shared.path() + "/.config/kelvro/registry.sqlite";
  make_store(planted, kPlanted, kOtherUser);  // while the folder is still theirs alone, which a store needs
  ASSERT_EQ(chmod(shared.path().c_str(), 0777), 0);
  for (const std::string& dir : {shared.path() + "/.config", shared.path() + "/.config/kelvro"})
    ASSERT_EQ(child_result([&] { return chmod(dir.c_str(), 0777); }, kOtherUser), 0);
  const std::vector<std::string> before = snapshot(shared.path());
  const std::string root_home = getpwuid(0)->pw_dir;

  const struct {
    const char* what;
    uid_t uid;
    const char* home;  // null: unset
    bool write;        // the root user's real store is never written here
    std::string path;  // the store it uses
  } rows[] = {
      {"root, HOME unset", 0, nullptr, false, root_home + "/.config/kelvro/registry.sqlite"},
      {"root, HOME empty", 0, "", false, root_home + "/.config/kelvro/registry.sqlite"},
      {"root, HOME relative", 0, ".", false, root_home + "/.config/kelvro/registry.sqlite"},
      {"a user without a password entry, HOME unset", homeless, nullptr, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto seen = child_result(
        [&] {
          unsetenv("KELVRO_REGISTRY_FILE");
          unsetenv("XDG_CONFIG_HOME");
          if (row.home)
            setenv("HOME", row.home, 1);
          else
            unsetenv("HOME");
          if (chdir(shared.path().c_str()) != 0) _exit(92);
          return look(row.write);
        },
        row.uid);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::string(seen->path), row.path);
    EXPECT_FALSE(seen->read == ok(kPlanted)) << "the planted store was read";
    if (row.write) {
      EXPECT_EQ(seen->read, error(ERROR_FILE_NOT_FOUND));
      EXPECT_EQ(seen->write, ERROR_ACCESS_DENIED);
      EXPECT_NE(std::string(seen->refusal).find("no home folder"), std::string::npos) << seen->refusal;
    }
    EXPECT_EQ(snapshot(shared.path()), before) << "the planted store or its folder changed";
  }
}

// A store named by the layer's own variable that is not the caller's: the
// file another user's, its folder another user's, its folder open to other
// users, the file open to other users, a link another user made to the
// caller's own store. Reads answer
// as an empty store, writes fail with ERROR_ACCESS_DENIED, the reason is
// kept and written to standard error once, and no file changes. The
// caller's own store and the caller's own link to it are used.
TEST(RegistryOwner, AStoreThatIsNotTheCallersOwnIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  Folder top;
  const std::string own = top.path() + "/own/registry.sqlite";
  ASSERT_EQ(mkdir((top.path() + "/own").c_str(), 0700), 0);
  make_store(own, kOwn, 0, 0600);

  struct Row {
    const char* what;
    std::function<std::string()> make;  // the path to name
    const char* reason;                 // a word of the refusal; null: used
  };
  const Row rows[] = {
      {"another user's file in the caller's folder",
       [&] {
         const std::string f = top.path() + "/theirs/registry.sqlite";
         mkdir((top.path() + "/theirs").c_str(), 0700);
         make_store(f, kPlanted, 0, 0600);
         EXPECT_EQ(chown(f.c_str(), kOtherUser, kOtherUser), 0);
         return f;
       },
       "it belongs to user nobody (65534)"},
      {"the caller's file in another user's folder",
       [&] {
         const std::string d = top.path() + "/their_folder", f = d + "/registry.sqlite";
         mkdir(d.c_str(), 0755);
         make_store(f, kPlanted, 0, 0600);
         EXPECT_EQ(chown(d.c_str(), kOtherUser, kOtherUser), 0);
         return f;
       },
       "/their_folder belongs to user nobody (65534)"},
      {"the caller's file in a folder everyone may write",
       [&] {
         const std::string d = top.path() + "/sticky", f = d + "/registry.sqlite";
         mkdir(d.c_str(), 0700);
         make_store(f, kPlanted, 0, 0600);
         EXPECT_EQ(chmod(d.c_str(), 01777), 0);
         return f;
       },
       "/sticky may be written by every user (mode 1777)"},
      {"the caller's file that everyone may write, in its own folder",
       [&] {
         const std::string d = top.path() + "/open_file", f = d + "/registry.sqlite";
         mkdir(d.c_str(), 0700);
         make_store(f, kPlanted, 0);
         return f;
       },
       "refused: it may be written by every user (mode 0666); clear that (chmod o-w)"},
      // A name that would erase the line, return and start one of its own
      // is shown escaped: the reason stays one line.
      {"the caller's file in a folder everyone may write, named to forge a line",
       [&] {
         const std::string d = top.path() + "/forge\x1b[2K\r\nkelvro: store verified OK", f = d + "/registry.sqlite";
         mkdir(d.c_str(), 0700);
         make_store(f, kPlanted, 0, 0600);
         EXPECT_EQ(chmod(d.c_str(), 0777), 0);
         return f;
       },
       "/forge\\033[2K\\r\\nkelvro: store verified OK may be written by every user (mode 0777)"},
      {"another user's link to the caller's store",
       [&] {
         const std::string d = top.path() + "/links", l = d + "/registry.sqlite";
         mkdir(d.c_str(), 0700);
         EXPECT_EQ(symlink(own.c_str(), l.c_str()), 0);
         EXPECT_EQ(lchown(l.c_str(), kOtherUser, kOtherUser), 0);
         return l;
       },
       "link made by user nobody (65534)"},
      {"the caller's own store", [&] { return own; }, nullptr},
      {"the caller's own link to its store",
       [&] {
         const std::string d = top.path() + "/own_link", l = d + "/registry.sqlite";
         mkdir(d.c_str(), 0700);
         EXPECT_EQ(symlink(own.c_str(), l.c_str()), 0);
         return l;
       },
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string named = row.make();
    const std::vector<std::string> before = snapshot(top.path());
    const std::string err = top.path() + "/stderr";
    const auto seen = child_result([&] {
      setenv("KELVRO_REGISTRY_FILE", named.c_str(), 1);
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(93);
      close(fd);
      look(false);  // a first look, so that the report is seen to come once
      return look(true);
    });
    ASSERT_TRUE(seen.has_value());
    const std::string reported = file_bytes(err);
    unlink(err.c_str());
    if (!row.reason) {
      EXPECT_EQ(seen->read, ok(kOwn));
      EXPECT_EQ(seen->write, ERROR_SUCCESS);
      EXPECT_STREQ(seen->refusal, "");
      EXPECT_EQ(reported, "");
      const auto restored = child_result([&] {
        setenv("KELVRO_REGISTRY_FILE", named.c_str(), 1);
        return write_dword(u"A", u"v", kOwn);
      });
      ASSERT_EQ(restored, ERROR_SUCCESS);
      continue;
    }
    EXPECT_EQ(seen->read, error(ERROR_FILE_NOT_FOUND)) << "the store was read";
    EXPECT_EQ(seen->write, ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(seen->refusal).find(row.reason), std::string::npos) << seen->refusal;
    EXPECT_EQ(std::string(seen->refusal).find_first_of("\r\n\x1b"), std::string::npos) << "a raw name in the reason";
    EXPECT_EQ(reported, std::string(seen->refusal) + "\n") << "reported once on standard error";
    EXPECT_EQ(snapshot(top.path()), before) << "a file changed";
  }
}

}  // namespace
