// Handles to deleted keys, and stores written before keys were numbered as
// they are now:
//  - a handle whose key was deleted (by this process, by another one, or
//    with the whole store, which another process then made again) answers
//    ERROR_KEY_DELETED to every call, and leaves alone the key created in
//    its place, which in a table that hands out the highest number plus one
//    would carry the number of the deleted key;
//  - a store written with the tables as they were made before (its file
//    built here with that SQL) is read with its values and without being
//    written, and then written and used as any other, its tables unchanged
//    (so a program built before reads and writes it too), its keys'
//    numbers never given twice from then on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/registry/temp_registry.h"
#include "winapi/registry.h"

namespace {

using namespace registry_children;

const BYTE* bytes_of(const void* p) { return static_cast<const BYTE*>(p); }

// Every row of the store's two tables (empty when it cannot be read).
std::string rows_of(const std::string& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* sql : {"SELECT id, parent, hex(name), hex(fold) FROM reg_keys ORDER BY id",
                            "SELECT key, hex(name), hex(fold), type, hex(data) FROM reg_values ORDER BY key, fold"}) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) out += "(unreadable)";
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
          const unsigned char* t = sqlite3_column_text(s, i);
          out += t ? reinterpret_cast<const char*>(t) : "NULL";
          out += i + 1 < sqlite3_column_count(s) ? "|" : "\n";
        }
      }
      sqlite3_finalize(s);
      out += "--\n";
    }
  }
  sqlite3_close(db);
  return out;
}

// Deletes HKEY_CURRENT_USER\A and makes B\C in its place, a value in each:
// the first error code met.
LONG replace_a_with_b() {
  LONG e = RegDeleteKeyW(HKEY_CURRENT_USER, u"A");
  if (e == ERROR_SUCCESS) e = write_dword(u"B", u"v", 2);
  if (e == ERROR_SUCCESS) e = write_dword(u"B\\C", u"v", 3);
  return e;
}

// The calls a handle serves, each with the key handle it is given.
struct Call {
  const char* what;
  std::function<LONG(HKEY)> run;
};

LONG close_if_opened(LONG e, HKEY key) {
  if (e == ERROR_SUCCESS) RegCloseKey(key);
  return e;
}

const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"RegQueryValueExW",
       [](HKEY k) {
         DWORD size = 0;
         return RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &size);
       }},
      {"RegSetValueExW",
       [](HKEY k) {
         const uint32_t v = 9;
         return RegSetValueExW(k, u"v", 0, REG_DWORD, bytes_of(&v), 4);
       }},
      {"RegOpenKeyExW of itself",
       [](HKEY k) {
         HKEY sub = nullptr;
         return close_if_opened(RegOpenKeyExW(k, u"", 0, KEY_READ, &sub), sub);
       }},
      {"RegOpenKeyExW of a subkey",
       [](HKEY k) {
         HKEY sub = nullptr;
         return close_if_opened(RegOpenKeyExW(k, u"C", 0, KEY_READ, &sub), sub);
       }},
      {"RegCreateKeyExW of a subkey",
       [](HKEY k) {
         HKEY sub = nullptr;
         return close_if_opened(
             RegCreateKeyExW(k, u"D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), sub);
       }},
      {"RegDeleteValueW", [](HKEY k) { return RegDeleteValueW(k, u"v"); }},
      {"RegDeleteKeyW of a subkey", [](HKEY k) { return RegDeleteKeyW(k, u"C"); }},
      {"RegDeleteTreeW of a subkey", [](HKEY k) { return RegDeleteTreeW(k, u"C"); }},
      {"RegDeleteTreeW of its contents", [](HKEY k) { return RegDeleteTreeW(k, nullptr); }},
      {"RegDeleteKeyW of itself", [](HKEY k) { return RegDeleteKeyW(k, u""); }},
  };
  return all;
}

// Who deletes the key and makes B\C.
enum class Deleter { this_process, another_process, another_process_with_the_store };

const char* name_of(Deleter d) {
  switch (d) {
    case Deleter::this_process: return "deleted by this process";
    case Deleter::another_process: return "deleted by another process";
    case Deleter::another_process_with_the_store: return "its store removed and made again by another process";
  }
  return "";
}

// A handle to HKEY_CURRENT_USER\A, the newest key of a store that holds
// nothing else, once A is gone and B\C made: each call answers
// ERROR_KEY_DELETED and leaves the store's rows as they were. The calls
// share the handle in turn; those that would delete B itself come last, so
// that each would still find B if the handle reached it.
TEST(RegistryStaleHandle, AHandleToADeletedKeyNeverReachesTheKeyMadeAfterIt) {
  for (Deleter deleter : {Deleter::this_process, Deleter::another_process, Deleter::another_process_with_the_store}) {
    SCOPED_TRACE(std::string("the key ") + name_of(deleter));
    TempRegistry temp;
    HKEY a = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &a, nullptr),
              ERROR_SUCCESS);
    const std::string file = temp.file();
    switch (deleter) {
      case Deleter::this_process:
        ASSERT_EQ(replace_a_with_b(), ERROR_SUCCESS);
        break;
      case Deleter::another_process:
        ASSERT_EQ(child_result(replace_a_with_b), ERROR_SUCCESS);
        break;
      case Deleter::another_process_with_the_store:
        ASSERT_EQ(child_result([&] {
                    unlink(file.c_str());
                    unlink((file + "-turns").c_str());
                    const LONG e = write_dword(u"B", u"v", 2);
                    return e != ERROR_SUCCESS ? e : write_dword(u"B\\C", u"v", 3);
                  }),
                  ERROR_SUCCESS);
        break;
    }
    for (const Call& call : calls()) {
      SCOPED_TRACE(call.what);
      const std::string before = rows_of(file);
      ASSERT_NE(before.find("--\n"), std::string::npos);
      EXPECT_EQ(call.run(a), ERROR_KEY_DELETED);
      EXPECT_EQ(rows_of(file), before) << "the stale handle changed the store";
    }
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(read_dword(u"B", u"v"), ok(2));
    EXPECT_EQ(read_dword(u"B\\C", u"v"), ok(3));
  }
}

// ---- A store written before ------------------------------------------------------

// The tables as stores were made before keys were numbered apart, exactly
// as their SQL was written (a program built before accepts only this text).
const char kKeysTableBefore[] =
    "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, UNIQUE(parent, fold))";
const char kValuesTableBefore[] =
    "CREATE TABLE reg_values(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold))";

// UTF-16 bytes of an ASCII text, as stored (upper-cased for a fold).
std::string utf16(const char* s, bool fold) {
  std::string out;
  for (; *s; ++s) {
    out.push_back(fold && *s >= 'a' && *s <= 'z' ? char(*s - 32) : *s);
    out.push_back(0);
  }
  return out;
}

// Runs `sql` on `db` with its parameters in order (bytes bound as blobs,
// numbers as integers); the first column of the last row, or -1; -2 on an
// error.
using Param = std::variant<int64_t, std::string>;
int64_t run(sqlite3* db, const char* sql, const std::vector<Param>& params) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return -2;
  int i = 1;
  for (const Param& p : params) {
    if (const auto* n = std::get_if<int64_t>(&p))
      sqlite3_bind_int64(s, i++, *n);
    else
      sqlite3_bind_blob(s, i++, std::get<std::string>(p).data(), int(std::get<std::string>(p).size()),
                        SQLITE_TRANSIENT);
  }
  int64_t last = -1;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) last = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE ? last : -2;
}

// A REG_SZ value's bytes: the text and its terminator.
std::string sz(const char* text) { return utf16(text, false) + std::string(2, '\0'); }

const char kInsertValue[] = "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)";

// A store as the build before wrote it: the four roots, Software (5) and
// Software\Old (6, the newest key) holding Setting = "kept" (REG_SZ).
bool make_store_before(const std::string& file) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, kKeysTableBefore, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, kValuesTableBefore, nullptr, nullptr, nullptr) == SQLITE_OK;
  const char* roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  const char* insert_key = "INSERT INTO reg_keys(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)";
  for (int i = 0; ok && i < 4; ++i)
    ok = run(db, insert_key, {int64_t(i + 1), int64_t(0), utf16(roots[i], false), utf16(roots[i], false)}) == -1;
  ok = ok && run(db, insert_key, {int64_t(5), int64_t(2), utf16("Software", false), utf16("Software", true)}) == -1 &&
       run(db, insert_key, {int64_t(6), int64_t(5), utf16("Old", false), utf16("Old", true)}) == -1 &&
       run(db, kInsertValue,
           {int64_t(6), utf16("Setting", false), utf16("Setting", true), int64_t(REG_SZ), sz("kept")}) == -1;
  sqlite3_close(db);
  return ok && chmod(file.c_str(), 0600) == 0;
}

std::vector<std::string> table_sql(const std::string& file) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name", -1, &s, nullptr) ==
          SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Software\Old's Setting as text, or the error code of the read.
std::string setting(const char16_t* key_path) {
  HKEY key = nullptr;
  LONG e = RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return "error " + std::to_string(e);
  char16_t text[32] = {};
  DWORD size = sizeof text - 2, type = 0;
  e = RegQueryValueExW(key, u"Setting", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return "error " + std::to_string(e);
  std::string out;
  for (const char16_t* c = text; *c; ++c) out.push_back(char(*c));
  return type == REG_SZ ? out : "type " + std::to_string(type);
}

// A store written before (its file built here with the SQL of that time):
// read with its values, the read writing nothing; written first by two
// processes at once, both of which succeed; its tables left as they were,
// so the build before goes on using it beside this one (its own statement
// makes a key this build reads); and the newest of its keys, once deleted,
// never lends its number to a key made after it.
TEST(RegistryStoreBefore, IsReadAsItIsWrittenAndKeepsWorkingForBothBuilds) {
  TempRegistry temp;
  const std::string file = temp.file();
  ASSERT_TRUE(make_store_before(file));
  const std::string bytes = file_bytes(file);
  const std::string folder = file.substr(0, file.rfind('/'));
  const std::vector<std::string> files = snapshot(folder);

  EXPECT_EQ(setting(u"Software\\Old"), "kept");
  EXPECT_EQ(child_result([] { return setting(u"Software\\OLD") == "kept"; }), true) << "read by another process";
  EXPECT_EQ(file_bytes(file), bytes) << "a read wrote the store";
  EXPECT_EQ(snapshot(folder), files) << "a read made or changed a file";

  // Two processes of this build write it first at the same moment: both
  // succeed, and so do the writes after them.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);
      _exit(write_dword(u"Software\\Old", w == 0 ? u"First" : u"Second", uint32_t(w)) == ERROR_SUCCESS ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);  // releases both at once
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_dword(u"Software\\Old", u"First"), ok(0));
  EXPECT_EQ(read_dword(u"Software\\Old", u"Second"), ok(1));

  HKEY old = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Old", 0, KEY_ALL_ACCESS, &old), ERROR_SUCCESS);
  EXPECT_EQ(write_dword(u"Software\\Old", u"Added", 5), ERROR_SUCCESS);
  EXPECT_EQ(read_dword(u"Software\\Old", u"Added"), ok(5));
  EXPECT_EQ(setting(u"Software\\Old"), "kept");
  EXPECT_EQ(table_sql(file), (std::vector<std::string>{kKeysTableBefore, kValuesTableBefore}))
      << "the tables changed: the build before would refuse the store";

  // The build before makes a key with its own statement; this build reads it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const int64_t made = run(db, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3) RETURNING id",
                           {int64_t(5), utf16("Before", false), utf16("Before", true)});
  ASSERT_GT(made, 6);
  EXPECT_EQ(
      run(db, kInsertValue, {made, utf16("Setting", false), utf16("Setting", true), int64_t(REG_SZ), sz("theirs")}),
      -1);
  sqlite3_close(db);
  EXPECT_EQ(setting(u"Software\\Before"), "theirs");

  // The newest key goes; those made next never take its number.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Before"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Old"), ERROR_SUCCESS);
  ASSERT_EQ(write_dword(u"Software\\New\\Deeper", u"v", 1), ERROR_SUCCESS);
  const uint32_t v = 2;
  EXPECT_EQ(RegSetValueExW(old, u"Setting", 0, REG_DWORD, bytes_of(&v), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(old), ERROR_SUCCESS);
  EXPECT_EQ(read_dword(u"Software\\New\\Deeper", u"v"), ok(1));
}

}  // namespace
