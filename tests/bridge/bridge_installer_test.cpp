// The installer actions AddAPLSupport and AddAPLSupport64, called through
// dlopen as an installer would, on temporary framework trees with a fresh
// registry file whose "InstallRoot" points into the tree (never on the
// machine's own configuration). One table of fixture trees: files in, the
// result, files after (changed files compared as parsed XML, untouched ones
// byte for byte, modes kept, no file created or left behind). Then the debug
// setting, a save made to fail, a file its caller cannot write (the superuser
// acting as an unprivileged account), a machine without an install root, and
// the exports from a program started by `mono`.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"
#include "winapi/registry.h"

namespace fs = std::filesystem;
using bridge_test::fixture;

namespace {

using Action = uint32_t (*)(uint32_t);

Action action(bool is64) {
  std::string path = bridge_test::bridge_dir() + "/" + kBridgeLibraryName;
  void* lib = dlopen(path.c_str(), RTLD_NOW);
  if (lib == nullptr) return nullptr;
  return reinterpret_cast<Action>(dlsym(lib, is64 ? "AddAPLSupport64" : "AddAPLSupport"));
}

const char* const kType =
    "Kelvro.Compiler.KelvroCodeProvider,kelvroprovider,Version=11.0.1.0,Culture=neutral,"
    "PublicKeyToken=7c3e5a91d04b26f8";

std::string entry(const char* extension) {
  return std::string("<compiler language=\"kelvro\" extension=\"") + extension + "\" type=\"" + kType + "\" />";
}
std::string entries() { return entry(".apl") + entry(".kqx"); }

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kCSharp = "<compiler language=\"c#\" extension=\".cs\" type=\"CSharp\" />";

// A machine.config with ASP.NET compilers but no code-DOM section.
const std::string kPlain = kHeader +
    "<configuration>\n  <system.web>\n    <compilation>\n      <compilers>\n        " + kCSharp +
    "\n      </compilers>\n    </compilation>\n  </system.web>\n</configuration>\n";

std::string plain_after(bool debug) {
  return "<configuration><system.web><compilation" + std::string(debug ? " debug=\"true\"" : "") +
         "><compilers>" + kCSharp + entries() + "</compilers></compilation>" +
         (debug ? "<processModel userName=\"SYSTEM\" />" : "") +
         "</system.web><system.codedom><compilers>" + entries() + "</compilers></system.codedom></configuration>";
}

// An ".apl" entry with its own attribute and child, before another entry.
const std::string kExisting = kHeader +
    "<configuration><system.web><compilation debug=\"false\"><compilers>"
    "<compiler language=\"kelvro\" extension=\".apl\" type=\"Old\" warningLevel=\"4\">"
    "<providerOption name=\"v\" value=\"2\" /></compiler>" + kCSharp +
    "</compilers></compilation><processModel userName=\"machine\" enable=\"true\" /></system.web>"
    "<system.codedom><compilers /></system.codedom></configuration>";
const std::string kExistingAfter =
    "<configuration><system.web><compilation debug=\"true\"><compilers>" + kCSharp +
    "<compiler language=\"kelvro\" extension=\".apl\" type=\"" + kType + "\" warningLevel=\"4\">"
    "<providerOption name=\"v\" value=\"2\" /></compiler>" + entry(".kqx") +
    "</compilers></compilation><processModel userName=\"SYSTEM\" enable=\"true\" /></system.web>"
    "<system.codedom><compilers>" + entries() + "</compilers></system.codedom></configuration>";

// A compiler entry without "language": before the match it stops the action.
const std::string kNoLanguageFirst = kHeader +
    "<configuration><system.web><compilation><compilers>"
    "<compiler extension=\".vb\" type=\"VB\" />" + entries() +
    "</compilers></compilation></system.web></configuration>";
// ... after both matches it is never examined.
const std::string kNoLanguageLast = kHeader +
    "<configuration><system.web><compilation><compilers>" + entries() +
    "<compiler extension=\".vb\" type=\"VB\" />"
    "</compilers></compilation></system.web></configuration>";
const std::string kNoLanguageLastAfter =
    "<configuration><system.web><compilation debug=\"true\"><compilers>"
    "<compiler extension=\".vb\" type=\"VB\" />" + entries() +
    "</compilers></compilation><processModel userName=\"SYSTEM\" /></system.web>"
    "<system.codedom><compilers>" + entries() + "</compilers></system.codedom></configuration>";

const std::string kMalformed = kHeader + "<configuration><system.web></configuration>";

struct FileState {
  std::string bytes;
  mode_t mode;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary folder holding the install root "root/" and the registry file.
class Tree {
 public:
  Tree() {
    char pattern[] = "/tmp/kelvro_installer_XXXXXX";
    base_ = mkdtemp(pattern);
    fs::create_directories(base_ / "root");
    setenv("KELVRO_REGISTRY_FILE", (base_ / "registry.sqlite").c_str(), 1);
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path root() const { return base_ / "root"; }
  fs::path base() const { return base_; }

  void write(const std::string& relative, const std::string& text) {
    fs::path p = root() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), 0640);  // not the default, so a lost mode shows
  }

  // Sets HKLM "Software\Microsoft\.NetFramework" "InstallRoot"; no key at all
  // for nullopt with make_key false.
  void set_install_root(std::optional<std::u16string> value, bool make_key = true) {
    if (!make_key) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NetFramework", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
      ASSERT_EQ(RegSetValueExW(key, u"InstallRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                               DWORD((value->size() + 1) * 2)),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  std::u16string root_text() const {
    std::string s = root().string();
    return std::u16string(s.begin(), s.end());
  }

  // Every file under the base, relative, with bytes and mode.
  std::map<std::string, FileState> snapshot() const {
    std::map<std::string, FileState> files;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), base_).string();
      if (rel.rfind("registry.sqlite", 0) == 0) continue;
      struct stat st {};
      stat(e.path().c_str(), &st);
      files[rel] = {read_file(e.path()), st.st_mode & 07777};
    }
    return files;
  }

 private:
  fs::path base_;
};

// True when the file parses to the expected XML (written to a scratch file
// for the managed comparison).
bool same_xml(const fs::path& actual, const std::string& expected) {
  char pattern[] = "/tmp/kelvro_expected_XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return false;
  std::string text = kHeader + expected;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  ok = ok && fixture("InstallerFixtures::SameXml", {reinterpret_cast<int64_t>(actual.c_str()),
                                                     reinterpret_cast<int64_t>(pattern)}) == 1;
  unlink(pattern);
  return ok;
}

class InstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starts the runtime so that the managed fixtures can be reached.
    static bridge_host::TestHost host;
    ASSERT_NE(bridge_test::exports().init(host.interfaces(), nullptr, nullptr), nullptr);
  }
  void SetUp() override { unsetenv("KELVRO_APL_SUPPORT_DEBUG"); }
  void TearDown() override {
    unsetenv("KELVRO_APL_SUPPORT_DEBUG");
    fixture("InstallerFixtures::FailSavesAfter", {-1});
  }
};

const char* const kV2 = "v2.0.50727/config/machine.config";

struct Row {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // relative to the root
  enum { root, no_key, no_value, missing_folder, too_long } registry = root;
  std::vector<bool> runs;  // the actions in order: false AddAPLSupport, true AddAPLSupport64
  uint32_t result;         // of the last run
  std::map<std::string, std::string> changed;  // relative path -> expected XML; the rest unchanged
};

TEST_F(InstallerTest, FixtureTrees) {
  const Row rows[] = {
      {"no code-DOM section: the chain and both entries, debug and process model",
       {{kV2, kPlain}}, Row::root, {false}, 1, {{kV2, plain_after(true)}}},
      {"an existing entry is updated in place, keeps its attributes and child, moves to the end",
       {{kV2, kExisting}}, Row::root, {false}, 1, {{kV2, kExistingAfter}}},
      {"a second run leaves one entry per root and extension",
       {{kV2, kPlain}}, Row::root, {false, false}, 1, {{kV2, plain_after(true)}}},
      {"the 64-bit action reads the same root and adds nothing twice",
       {{kV2, kPlain}}, Row::root, {false, true}, 1, {{kV2, plain_after(true)}}},
      {"a compiler without language before the match: 0, earlier files kept",
       {{kV2, kPlain}, {"v2.1/config/machine.config", kNoLanguageFirst}}, Row::root, {false}, 0,
       {{kV2, plain_after(true)}}},
      {"a compiler without language after both matches is never looked at",
       {{kV2, kNoLanguageLast}}, Row::root, {true}, 1, {{kV2, kNoLanguageLastAfter}}},
      {"folders not matching v2*, and a v2* folder without machine.config, are skipped; case is ignored",
       {{"v1.1.4322/config/machine.config", kPlain},
        {"v2.0.50727/config/web.config", kPlain},
        {"V2.5/CONFIG/Machine.Config", kPlain},
        {"v3.0/config/machine.config", kPlain},
        {"v2.9/other/machine.config", kPlain}},
       Row::root, {false}, 1, {{"V2.5/CONFIG/Machine.Config", plain_after(true)}}},
      {"two config folders differing in case: neither is taken",
       {{"v2.0/config/machine.config", kPlain}, {"v2.0/Config/machine.config", kPlain}}, Row::root, {false}, 1, {}},
      {"a malformed file: 0, unchanged", {{kV2, kMalformed}}, Row::root, {false}, 0, {}},
      {"no registry key: 0, nothing created", {{kV2, kPlain}}, Row::no_key, {false, true}, 0, {}},
      {"no InstallRoot value: 0", {{kV2, kPlain}}, Row::no_value, {false}, 0, {}},
      {"an install root that does not exist: 0, not created", {{kV2, kPlain}}, Row::missing_folder, {false}, 0, {}},
      {"an install root longer than 259 units counts as none", {{kV2, kPlain}}, Row::too_long, {false}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    for (const auto& [path, text] : row.files) tree.write(path, text);
    switch (row.registry) {
      case Row::root: tree.set_install_root(tree.root_text()); break;
      case Row::no_key: tree.set_install_root(std::nullopt, false); break;
      case Row::no_value: tree.set_install_root(std::nullopt); break;
      case Row::missing_folder: tree.set_install_root(tree.root_text() + u"/gone"); break;
      case Row::too_long: tree.set_install_root(tree.root_text() + u"/" + std::u16string(259, u'x')); break;
    }
    auto before = tree.snapshot();
    for (const auto& [path, xml] : row.changed) ASSERT_TRUE(before.count("root/" + path)) << path;
    uint32_t result = 99;
    for (bool is64 : row.runs) {
      Action a = action(is64);
      ASSERT_NE(a, nullptr);
      result = a(12345);
    }
    EXPECT_EQ(result, row.result);
    auto after = tree.snapshot();
    ASSERT_EQ(after.size(), before.size()) << "a file was created or left behind";
    for (const auto& [path, state] : before) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(after.count(path));
      EXPECT_EQ(after[path].mode, state.mode);
      auto expected = row.changed.find(fs::relative(tree.base() / path, tree.root()).string());
      if (expected == row.changed.end())
        EXPECT_EQ(after[path].bytes, state.bytes);
      else
        EXPECT_TRUE(same_xml(tree.base() / path, expected->second));
    }
    EXPECT_FALSE(fs::exists(tree.root() / "gone"));
  }
}

TEST_F(InstallerTest, DebugSettingAtZeroLeavesCompilationAndProcessModelAlone) {
  const std::pair<const char*, bool> settings[] = {{"0", false}, {"1", true}, {"", true}, {"no", true}};
  for (const auto& [value, debug] : settings) {
    SCOPED_TRACE(value);
    Tree tree;
    tree.write(kV2, kPlain);
    tree.set_install_root(tree.root_text());
    setenv("KELVRO_APL_SUPPORT_DEBUG", value, 1);
    EXPECT_EQ(action(false)(0), 1u);
    EXPECT_TRUE(same_xml(tree.root() / kV2, plain_after(debug)));
  }
}

// A save that fails part way (or before its first byte) leaves the original
// byte for byte and no temporary file; the result is 0.
TEST_F(InstallerTest, FailedSaveLeavesTheOriginal) {
  for (int64_t limit : {0, 1, 100}) {
    SCOPED_TRACE(limit);
    Tree tree;
    tree.write(kV2, kPlain);
    tree.set_install_root(tree.root_text());
    auto before = tree.snapshot();
    fixture("InstallerFixtures::FailSavesAfter", {limit});
    EXPECT_EQ(action(false)(0), 0u);
    fixture("InstallerFixtures::FailSavesAfter", {-1});
    auto after = tree.snapshot();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[std::string("root/") + kV2].bytes, before[std::string("root/") + kV2].bytes);
    // Saves work again once the seam is restored.
    EXPECT_EQ(action(false)(0), 1u);
    EXPECT_TRUE(same_xml(tree.root() / kV2, plain_after(true)));
  }
}

// For its lifetime the process acts as an unprivileged account, for
// permissions to apply: a superuser's process takes the effective user and
// group 65534 with no supplementary groups (glibc changes them for every
// thread, the runtime's included) and gets its own back at the end; any other
// process already is such an account and changes nothing.
class Unprivileged {
 public:
  static constexpr uid_t kNobody = 65534;

  // The account the calls run as.
  static uid_t account() { return geteuid() == 0 ? kNobody : geteuid(); }

  Unprivileged() {
    if (geteuid() != 0) return;
    gid_ = getegid();
    groups_.resize(size_t(getgroups(0, nullptr)));
    groups_.resize(size_t(getgroups(int(groups_.size()), groups_.data())));
    dropped_ = true;
    ok_ = setgroups(0, nullptr) == 0 && setegid(kNobody) == 0 && seteuid(kNobody) == 0;
  }
  ~Unprivileged() {
    if (!dropped_) return;
    // A test process left without its rights would fail every later test
    // for the wrong reason: better to end it here.
    if (seteuid(0) != 0 || setegid(gid_) != 0 || setgroups(groups_.size(), groups_.data()) != 0) std::abort();
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

  bool ok() const { return ok_; }

 private:
  bool dropped_ = false;
  bool ok_ = true;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
};

// A machine.config its caller cannot write fails the action and stays byte
// for byte, with no temporary file left: a read-only file (refused when it is
// opened for the update, before any work) and a writable file in a folder
// where the temporary file cannot be made (refused after the file was read
// and changed in memory). The superuser may write anything, so the action
// runs as an unprivileged account (Unprivileged). The same tree with file and
// folder writable is updated by that account: the failures come from
// writing, not from a tree or registry it cannot read. There the file was the
// superuser's and comes back the account's (a file can be given away only by
// the superuser), which shows the action ran as the account.
TEST_F(InstallerTest, FileThatCannotBeWrittenStillFails) {
  const uid_t account = Unprivileged::account();
  const struct {
    const char* what;
    mode_t file;
    mode_t folder;
    uint32_t result;
  } rows[] = {
      {"file and folder writable: updated", 0666, 0755, 1},
      {"a read-only file", 0444, 0755, 0},
      {"a writable file in a folder where no file can be made", 0666, 0555, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Tree tree;
    tree.write(kV2, kPlain);
    tree.set_install_root(tree.root_text());
    const fs::path file = tree.root() / kV2;
    const fs::path folder = file.parent_path();
    // The account reads the registry and the tree; the config folder is its
    // own, and so is the registry (a store must be its reader's own).
    for (const fs::path& p : {tree.base(), tree.root(), folder.parent_path()}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
    ASSERT_EQ(chmod((tree.base() / "registry.sqlite").c_str(), 0644), 0);
    for (const fs::path& p : {tree.base(), tree.base() / "registry.sqlite"})
      ASSERT_EQ(chown(p.c_str(), account, gid_t(-1)), 0);
    ASSERT_EQ(chown(folder.c_str(), account, gid_t(-1)), 0);
    ASSERT_EQ(chmod(folder.c_str(), row.folder), 0);
    ASSERT_EQ(chmod(file.c_str(), row.file), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const uid_t owner = st.st_uid;
    auto before = tree.snapshot();
    uint32_t result = 99;
    {
      Unprivileged as;
      ASSERT_TRUE(as.ok()) << "cannot act as user " << account;
      result = action(false)(0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);  // so that the tree can be removed
    EXPECT_EQ(result, row.result);
    auto after = tree.snapshot();
    ASSERT_EQ(after.size(), before.size()) << "a file was created or left behind";
    const std::string key = std::string("root/") + kV2;
    EXPECT_EQ(after[key].mode, before[key].mode);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (row.result == 1) {
      EXPECT_TRUE(same_xml(file, plain_after(true)));
      EXPECT_EQ(st.st_uid, account);
    } else {
      EXPECT_EQ(after[key].bytes, before[key].bytes);
      EXPECT_EQ(st.st_uid, owner);
    }
  }
}

// A framework tree that another user can write to: a link they planted (a
// version folder, a "config" folder or a "machine.config") is passed over as
// if absent, and what it points at, a root-only file, is left byte for byte;
// so is a FIFO, which is never waited on. A link the caller made is
// followed. So is the caller's link whose text passes through another link:
// the text is judged a name at a time, so another user's link inside it is
// refused as if met on its own. The legitimate file beside is updated all
// the same.
TEST_F(InstallerTest, LinksAnotherUserPlantedAreNeverFollowed) {
  constexpr uid_t kOtherUser = 65534;
  // Playing another user (owning the version folder, planting links) needs
  // root; without it the rows of the caller's own links and the FIFO run in
  // a version folder of the caller, and the test reports the rest skipped.
  const bool as_root = geteuid() == 0;
  bool skipped = false;
  const char* const kOther = "v2.5/config/machine.config";
  enum Plant { config_link, version_link, file_link, own_config_link, fifo_file, own_link_through_theirs,
               own_link_through_own };
  const struct {
    const char* what;
    Plant plant;
  } rows[] = {
      {"a config folder that is another user's link to a root-only folder", config_link},
      {"a version folder that is another user's link", version_link},
      {"a machine.config that is another user's link to a root-only file", file_link},
      {"a config folder that is the caller's own link is followed", own_config_link},
      {"a machine.config that is a FIFO", fifo_file},
      {"the caller's config link to sub/config, sub another user's link to a root-only folder", own_link_through_theirs},
      {"the caller's config link to sub/config, sub the caller's own link, is followed", own_link_through_own},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool needs_other_user = row.plant == config_link || row.plant == version_link || row.plant == file_link ||
                                  row.plant == own_link_through_theirs;
    if (needs_other_user && !as_root) {
      skipped = true;
      continue;
    }
    Tree tree;
    tree.write(kOther, kPlain);
    // The root-only target: a folder only root may enter, a file only root may read.
    const fs::path secret = tree.base() / "secret";
    fs::create_directories(secret / "config");
    const fs::path secret_file = secret / "config" / "machine.config";
    std::ofstream(secret_file, std::ios::binary) << kPlain;
    ASSERT_EQ(chmod(secret_file.c_str(), 0600), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
    // The version folder the other user owns and writes.
    const fs::path version = tree.root() / "v2.0";
    auto link_as = [](const fs::path& target, const fs::path& at, uid_t owner) {
      ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
      ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << "playing another user needs root";
    };
    if (row.plant != version_link) {
      fs::create_directories(version);
      if (as_root) {
        ASSERT_EQ(chown(version.c_str(), kOtherUser, kOtherUser), 0);
      }
    }
    switch (row.plant) {
      case config_link: link_as(secret / "config", version / "config", kOtherUser); break;
      case version_link: link_as(secret, version, kOtherUser); break;
      case file_link:
        fs::create_directories(version / "config");
        link_as(secret_file, version / "config" / "machine.config", kOtherUser);
        break;
      case own_config_link: link_as(secret / "config", version / "config", geteuid()); break;
      case fifo_file:
        fs::create_directories(version / "config");
        ASSERT_EQ(mkfifo((version / "config" / "machine.config").c_str(), 0666), 0);
        break;
      case own_link_through_theirs:
      case own_link_through_own:
        link_as(secret, version / "sub", row.plant == own_link_through_own ? geteuid() : kOtherUser);
        link_as("sub/config", version / "config", geteuid());
        break;
    }
    tree.set_install_root(tree.root_text());
    const std::string secret_before = read_file(secret_file);
    alarm(60);  // an action that waits for ever ends the test binary instead of holding the suite
    EXPECT_EQ(action(false)(0), 1u);
    alarm(0);
    EXPECT_TRUE(same_xml(tree.root() / kOther, plain_after(true)));
    struct stat st {};
    ASSERT_EQ(stat(secret_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (row.plant == own_config_link || row.plant == own_link_through_own) {
      EXPECT_TRUE(same_xml(secret_file, plain_after(true)));
    } else {
      EXPECT_EQ(read_file(secret_file), secret_before);
    }
    if (row.plant == file_link) {
      EXPECT_TRUE(fs::is_symlink(version / "config" / "machine.config"));
    }
    if (row.plant == fifo_file) {
      EXPECT_TRUE(fs::is_fifo(version / "config" / "machine.config"));
    }
    for (const auto& e : fs::recursive_directory_iterator(tree.base()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  }
  if (skipped) GTEST_SKIP() << "the rows with another user's links need root";
}

// The temporary file is owner-only from its creation: the text of a
// root-only configuration file is never readable by others on its way.
TEST_F(InstallerTest, TemporaryFileIsOwnerOnlyFromItsCreation) {
  Tree tree;
  tree.write(kV2, kPlain);
  ASSERT_EQ(chmod((tree.root() / kV2).c_str(), 0600), 0);
  tree.set_install_root(tree.root_text());
  fixture("InstallerFixtures::ObserveTemporaries", {1});
  EXPECT_EQ(action(false)(0), 1u);
  EXPECT_EQ(fixture("InstallerFixtures::TemporaryCount"), 1);
  EXPECT_EQ(fixture("InstallerFixtures::TemporaryMode", {0}), 0600);
  fixture("InstallerFixtures::ObserveTemporaries", {0});
  struct stat st {};
  ASSERT_EQ(stat((tree.root() / kV2).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(same_xml(tree.root() / kV2, plain_after(true)));
}

// A new user's machine: no registry at its default place, no framework.
TEST_F(InstallerTest, FreshMachineFindsNoInstallRoot) {
  Tree tree;
  fs::path home = tree.base() / "home";
  fs::create_directories(home);
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("KELVRO_REGISTRY_FILE");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(action(false)(0), 0u);
  EXPECT_EQ(action(true)(0), 0u);
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_TRUE(fs::is_empty(tree.root()));
}

TEST_F(InstallerTest, GetNetConfigFile) {
  int64_t length = fixture("InstallerFixtures::NetConfigFileLength");
  ASSERT_GT(length, 0);
  std::vector<char16_t> buffer(length + 8, u'#');
  auto call = [&](int64_t capacity) {
    return fixture("InstallerFixtures::NetConfigFile", {reinterpret_cast<int64_t>(buffer.data()), capacity});
  };
  EXPECT_EQ(call(0), 0);
  EXPECT_EQ(buffer[0], u'#') << "a capacity of 0 writes nothing";
  EXPECT_EQ(call(1), 0);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(call(4), 3);
  EXPECT_EQ(buffer[3], u'\0');
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(call(length + 8), length);
  EXPECT_EQ(buffer[length], u'\0');
  EXPECT_EQ(buffer[0], u'/');
}

#ifdef INSTALLER_PROBE
// Both exports from a program started by `mono`: the bridge joins that
// program's runtime and runs the same action. Not in the sanitizer build,
// which defines no probe: an instrumented bridge cannot load into `mono`.
TEST_F(InstallerTest, FromAProgramStartedByMono) {
  Tree tree;
  tree.write(kV2, kPlain);
  tree.set_install_root(tree.root_text());
  std::string command = std::string(MONO_PROGRAM) + " " + INSTALLER_PROBE + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("AddAPLSupport 1, AddAPLSupport64 1, one runtime"), std::string::npos) << out;
  EXPECT_TRUE(same_xml(tree.root() / kV2, plain_after(true)));
}
#endif

}  // namespace
