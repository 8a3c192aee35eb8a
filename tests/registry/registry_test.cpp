// Tests of the registry stand-in: typed values, the size probe and its error
// codes, names without regard to case, key deletion (plain and recursive),
// handle rules, names that look like SQL, and two processes writing one key at
// the same moment.
#include "winapi/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/registry/temp_registry.h"

namespace {

const BYTE* bytes_of(const void* p) { return static_cast<const BYTE*>(p); }
DWORD text_size(const char16_t* s) { return DWORD((std::char_traits<char16_t>::length(s) + 1) * 2); }

class RegistryTest : public ::testing::Test {
 protected:
  TempRegistry temp;

  HKEY create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS);
    return key;
  }
  LONG open(HKEY root, const char16_t* path, HKEY* key, REGSAM access = KEY_READ) {
    return RegOpenKeyExW(root, path, 0, access, key);
  }
  // Value bytes and type, or the error code.
  LONG query(HKEY key, const char16_t* name, std::vector<BYTE>* out, DWORD* type) {
    DWORD size = 0;
    LONG e = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (e) return e;
    out->assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, type, out->data(), &size);
  }
};

TEST_F(RegistryTest, DatabaseIsTheFileNamedByTheVariable) {
  EXPECT_EQ(std::string(registry_database_path()), temp.file());
  HKEY key = create(HKEY_CURRENT_USER, u"A");
  RegCloseKey(key);
  EXPECT_EQ(access(temp.file().c_str(), F_OK), 0);
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Test");
  const char16_t sz[] = u"hello";
  const char16_t multi[] = u"a\0bc\0";  // two strings and the closing terminator
  uint32_t dw = 0xDEADBEEF;
  uint64_t qw = 0x0123456789ABCDEFull;
  const BYTE bin[] = {0, 1, 2, 0xFF, 0};
  struct Row {
    const char16_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } rows[] = {
      {u"sz", REG_SZ, sz, sizeof sz},
      {u"expand", REG_EXPAND_SZ, sz, sizeof sz},
      {u"dword", REG_DWORD, &dw, 4},
      {u"qword", REG_QWORD, &qw, 8},
      {u"binary", REG_BINARY, bin, sizeof bin},
      {u"multi", REG_MULTI_SZ, multi, sizeof multi},
      {u"empty", REG_BINARY, nullptr, 0},
      {u"", REG_SZ, sz, sizeof sz},  // the key's default value
  };
  for (const Row& r : rows) {
    ASSERT_EQ(RegSetValueExW(key, r.name, 0, r.type, bytes_of(r.data), r.size), ERROR_SUCCESS);
  }
  HKEY reader;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"software\\TEST", &reader), ERROR_SUCCESS);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name)));
    std::vector<BYTE> got;
    DWORD type = 99;
    ASSERT_EQ(query(reader, r.name, &got, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, r.type);
    ASSERT_EQ(got.size(), r.size);
    if (r.size) {
      EXPECT_EQ(memcmp(got.data(), r.data, r.size), 0);
    }
  }
  // A null name is the default value too.
  std::vector<BYTE> got;
  DWORD type = 0;
  ASSERT_EQ(query(reader, nullptr, &got, &type), ERROR_SUCCESS);
  EXPECT_EQ(got.size(), sizeof sz);
  RegCloseKey(reader);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SizeProbeAndErrorCodes) {
  HKEY key = create(HKEY_CURRENT_USER, u"Probe");
  const char16_t text[] = u"0123456789";
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_SZ, bytes_of(text), sizeof text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(type, DWORD(REG_SZ));

  BYTE small[8];
  memset(small, 0xAA, sizeof small);
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(small[0], 0xAA);  // nothing written on ERROR_MORE_DATA

  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  HKEY none = nullptr;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Probe\\Nope", &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"\\Probe", &none), ERROR_BAD_PATHNAME);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Probe\\\\x", &none), ERROR_BAD_PATHNAME);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Probe\\", &none), ERROR_SUCCESS);  // a trailing separator is ignored
  RegCloseKey(none);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Probe", nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryTest, RootsAreSeparateTrees) {
  HKEY a = create(HKEY_CURRENT_USER, u"Same");
  uint32_t one = 1;
  ASSERT_EQ(RegSetValueExW(a, u"x", 0, REG_DWORD, bytes_of(&one), 4), ERROR_SUCCESS);
  HKEY b;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, u"Same", &b), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"Same", &b), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_USERS, u"Same", &b), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // roots need no closing
  RegCloseKey(a);
}

// Names are found without regard to case and keep the case they were made with.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  DWORD disposition = 0;
  HKEY key = create(HKEY_CURRENT_USER, u"MixedCase\\Sub", &disposition);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  HKEY again = create(HKEY_CURRENT_USER, u"MIXEDCASE\\sub", &disposition);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  const char16_t first[] = u"first", second[] = u"second";
  ASSERT_EQ(RegSetValueExW(key, u"ValueName", 0, REG_SZ, bytes_of(first), sizeof first), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(again, u"VALUENAME", 0, REG_SZ, bytes_of(second), sizeof second), ERROR_SUCCESS);
  std::vector<BYTE> got;
  DWORD type;
  ASSERT_EQ(query(key, u"valuename", &got, &type), ERROR_SUCCESS);
  EXPECT_EQ(memcmp(got.data(), second, sizeof second), 0);
  RegCloseKey(key);
  RegCloseKey(again);

  // Only folding a to z: other letters must match exactly.
  HKEY umlaut = create(HKEY_CURRENT_USER, u"\u00e4");
  HKEY other;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"\u00c4", &other), ERROR_FILE_NOT_FOUND);
  RegCloseKey(umlaut);

  // The stored names keep their first spelling.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(temp.file().c_str(), &db), SQLITE_OK);
  auto names = [&](const char* sql) {
    std::vector<std::u16string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      auto* p = static_cast<const char16_t*>(sqlite3_column_blob(s, 0));
      out.emplace_back(p, p + sqlite3_column_bytes(s, 0) / 2);
    }
    sqlite3_finalize(s);
    return out;
  };
  auto keys = names("SELECT name FROM reg_keys WHERE parent > 0 ORDER BY id");
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], u"MixedCase");
  EXPECT_EQ(keys[1], u"Sub");
  EXPECT_EQ(names("SELECT name FROM reg_values"), std::vector<std::u16string>{u"ValueName"});
  sqlite3_close(db);
}

// Names and data reach SQLite only as parameters: text that would break a
// statement built from names is stored and found like any other.
TEST_F(RegistryTest, NamesThatLookLikeSql) {
  const char16_t* hostile[] = {u"x'); DROP TABLE reg_values; --", u"\"quoted\"", u"a%b_c*", u"semi;colon"};
  HKEY key = create(HKEY_CURRENT_USER, hostile[0]);
  for (const char16_t* name : hostile) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, bytes_of(name), text_size(name)), ERROR_SUCCESS);
  }
  for (const char16_t* name : hostile) {
    std::vector<BYTE> got;
    DWORD type;
    ASSERT_EQ(query(key, name, &got, &type), ERROR_SUCCESS);
    EXPECT_EQ(memcmp(got.data(), name, text_size(name)), 0);
  }
  // A LIKE-style pattern does not match other names.
  std::vector<BYTE> got;
  DWORD type;
  EXPECT_EQ(query(key, u"a_b%c*", &got, &type), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeTakesAll) {
  HKEY leaf = create(HKEY_CURRENT_USER, u"Tree\\A\\B");
  uint32_t v = 7;
  ASSERT_EQ(RegSetValueExW(leaf, u"deep", 0, REG_DWORD, bytes_of(&v), 4), ERROR_SUCCESS);
  HKEY top = create(HKEY_CURRENT_USER, u"Tree");
  ASSERT_EQ(RegSetValueExW(top, u"top", 0, REG_DWORD, bytes_of(&v), 4), ERROR_SUCCESS);
  HKEY sibling = create(HKEY_CURRENT_USER, u"TreeSibling");

  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\Nope"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);  // a root stays

  // A null subkey empties the key but keeps it.
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
  HKEY probe;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Tree\\A", &probe), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Tree", &probe), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(probe, u"top", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(probe);
  // The handle to the deleted leaf now answers "key deleted".
  EXPECT_EQ(RegSetValueExW(leaf, u"again", 0, REG_DWORD, bytes_of(&v), 4), ERROR_KEY_DELETED);

  RegCloseKey(create(HKEY_CURRENT_USER, u"Tree\\X\\Y\\Z"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"tree"), ERROR_SUCCESS);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Tree", &probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Tree"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"TreeSibling", &probe), ERROR_SUCCESS);  // untouched
  RegCloseKey(probe);

  // A key without subkeys goes with its values.
  ASSERT_EQ(RegSetValueExW(sibling, u"v", 0, REG_DWORD, bytes_of(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"TreeSibling"), ERROR_SUCCESS);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"TreeSibling", &probe), ERROR_FILE_NOT_FOUND);
  RegCloseKey(sibling);
  RegCloseKey(leaf);
  RegCloseKey(top);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(temp.file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM reg_values", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);  // no orphaned values left behind
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(RegistryTest, HandlesCarryTheirAccessAndDieOnClose) {
  HKEY writer = create(HKEY_CURRENT_USER, u"Access");
  uint32_t v = 1;
  ASSERT_EQ(RegSetValueExW(writer, u"v", 0, REG_DWORD, bytes_of(&v), 4), ERROR_SUCCESS);
  HKEY reader;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Access", &reader, KEY_QUERY_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(reader, u"v", 0, REG_DWORD, bytes_of(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
  HKEY setter;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Access", &setter, KEY_SET_VALUE), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(setter, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(setter), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(setter), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(setter, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(RegistryTest, EachFileIsItsOwnRegistry) {
  HKEY key = create(HKEY_CURRENT_USER, u"OnlyHere");
  RegCloseKey(key);
  {
    TempRegistry other;
    HKEY probe;
    EXPECT_EQ(open(HKEY_CURRENT_USER, u"OnlyHere", &probe), ERROR_FILE_NOT_FOUND);
  }
  HKEY probe;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"OnlyHere", &probe), ERROR_SUCCESS);
  RegCloseKey(probe);
}

// Two processes create the same key and write into it at the same moment;
// every value of both must be there afterwards.
TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
  constexpr int kWriters = 2, kValues = 150;
  // The parent touches the database first so both children open an existing file.
  RegCloseKey(create(HKEY_CURRENT_USER, u"Other"));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // wait until the parent lets both go
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared\\Key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        std::u16string name = u"w" + std::u16string(1, char16_t(u'0' + w)) + u"_";
        for (char c2 : std::to_string(i)) name.push_back(char16_t(c2));
        uint32_t value = uint32_t(w * 100000 + i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, bytes_of(&value), 4) != ERROR_SUCCESS) ++failures;
        RegCloseKey(key);
      }
      _exit(failures ? 1 : 0);
    }
  }
  close(go[0]);
  close(go[1]);  // end of file releases both children together
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY key;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"Shared\\Key", &key), ERROR_SUCCESS);
  int found = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kValues; ++i) {
      std::u16string name = u"W" + std::u16string(1, char16_t(u'0' + w)) + u"_";
      for (char c : std::to_string(i)) name.push_back(char16_t(c));
      uint32_t value = 0;
      DWORD size = 4, type = 0;
      if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && value == uint32_t(w * 100000 + i))
        ++found;
    }
  EXPECT_EQ(found, kWriters * kValues);
  RegCloseKey(key);
}

}  // namespace

namespace {

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

LONG read_probe(HKEY* key) { return RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, key); }

// Reads never create anything: a path into a missing folder, a device and a
// folder each read as an empty registry. Writes to a device or a folder fail
// and leave nothing beside them; a write to a missing folder creates it.
TEST(RegistryFile, ReadsOfAMissingOrUnusablePathCreateNothingAndFindNothing) {
  TempRegistry temp;
  const std::string dir = temp.file().substr(0, temp.file().rfind('/'));
  const std::string missing = dir + "/missing/deeper/registry.sqlite";
  const bool dev_null_journal_before = access("/dev/null-journal", F_OK) == 0;
  struct Case {
    const char* what;
    std::string path;
    bool writable;
  } cases[] = {
      {"a file in a missing folder", missing, true},
      {"a device", "/dev/null", false},
      {"a folder", dir, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("KELVRO_REGISTRY_FILE", c.path.c_str(), 1);
    const std::vector<std::string> before = listing(dir);
    HKEY key = nullptr;
    EXPECT_EQ(read_probe(&key), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, &key), ERROR_SUCCESS);  // the root is there
    RegCloseKey(key);
    EXPECT_EQ(listing(dir), before) << "a read created something";
    EXPECT_NE(access((dir + "/missing").c_str(), F_OK), 0);

    const LONG wrote = RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (c.writable) {
      ASSERT_EQ(wrote, ERROR_SUCCESS);
      RegCloseKey(key);
      EXPECT_EQ(access(missing.c_str(), F_OK), 0) << "a write creates the store";
      EXPECT_EQ(read_probe(&key), ERROR_SUCCESS);
      RegCloseKey(key);
      std::filesystem::remove_all(dir + "/missing");
    } else {
      EXPECT_EQ(wrote, ERROR_REGISTRY_IO_FAILED);
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(listing(dir), before);
    }
  }
  if (!dev_null_journal_before) {
    EXPECT_NE(access("/dev/null-journal", F_OK), 0);
    EXPECT_NE(access("/dev/null-wal", F_OK), 0);
  }
}

// A database the reader may not write (mode 0444 in a folder it may not
// write) is read, and the read leaves nothing beside it. The superuser may
// write anything, so when the tests run as root the store and its folder are
// given to another user, who reads them (a store must be its reader's own).
TEST(RegistryFile, AReadOnlyDatabaseIsRead) {
  TempRegistry temp;
  ASSERT_EQ(registry_children::write_dword(u"A", u"v", 7), ERROR_SUCCESS);
  const std::string dir = temp.file().substr(0, temp.file().rfind('/'));
  const std::vector<std::string> before = listing(dir);
  ASSERT_EQ(chmod(temp.file().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(temp.file().c_str(), registry_children::kOtherUser, registry_children::kOtherUser), 0);
    ASSERT_EQ(chown(dir.c_str(), registry_children::kOtherUser, registry_children::kOtherUser), 0);
  }
  const auto read = registry_children::child_result([] { return registry_children::read_dword(u"A", u"v"); },
                                                    root ? registry_children::kOtherUser : geteuid());
  EXPECT_EQ(read, registry_children::ok(7)) << (root ? "as another user" : "mode 0444");
  EXPECT_EQ(listing(dir), before);
  chmod(dir.c_str(), 0700);
}

// A reader started while another process holds a write transaction answers
// with the committed value before that writer lets go.
TEST(RegistryFile, AReaderDoesNotWaitForAWriter) {
  TempRegistry temp;
  ASSERT_EQ(registry_children::write_dword(u"A", u"v", 1), ERROR_SUCCESS);
  // Holds the transaction until released, a minute at most.
  registry_children::StoreHolder writer(temp.file(), "BEGIN IMMEDIATE; UPDATE reg_values SET data = x'02000000'",
                                        60000);
  ASSERT_TRUE(writer.ready());
  EXPECT_EQ(registry_children::child_result([] { return registry_children::read_dword(u"A", u"v"); }),
            registry_children::ok(1));
  EXPECT_TRUE(writer.holding()) << "the reader waited until the writer let go";
  EXPECT_TRUE(writer.finish());
}

// A database that cannot be opened makes every write fail cleanly.
TEST(RegistryFailure, UnusableDatabaseFileFailsEveryWrite) {
  TempRegistry temp;
  std::string dir = temp.file().substr(0, temp.file().rfind('/'));
  setenv("KELVRO_REGISTRY_FILE", dir.c_str(), 1);  // a folder is no database
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(key, nullptr);
  uint32_t v = 1;
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_DWORD, bytes_of(&v), 4), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"A"), ERROR_REGISTRY_IO_FAILED);
}

}  // namespace
