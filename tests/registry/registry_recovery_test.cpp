// Whole-process tests of the registry store beside other processes: a writer
// killed in the middle of its commit, a first read while another process
// holds the store, a store deleted, replaced or switched to write-ahead
// logging while a process runs, and stores whose tables have another shape.
// A store that holds values must never read as empty, and nothing committed
// may be lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

std::string folder_of(const std::string& file) { return file.substr(0, file.rfind('/')); }

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a folder holds once the store has been written: the store and the
// writers' turns file.
const std::vector<std::string> kStoreFiles = {"registry.sqlite", "registry.sqlite-turns"};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs SQL on `file` with a plain SQLite connection; false on any error.
bool raw_sql(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// ---- A writer killed mid-commit ---------------------------------------------

// A VFS over the default one that kills the process when SQLite deletes a
// rollback journal: the moment a commit would become final, with the journal
// synced and the database file already holding the new pages.
sqlite3_vfs* plain_vfs = nullptr;
sqlite3_vfs killing_vfs;

int delete_or_die(sqlite3_vfs*, const char* name, int sync_dir) {
  const size_t n = strlen(name);
  if (n > 8 && strcmp(name + n - 8, "-journal") == 0) raise(SIGKILL);
  return plain_vfs->xDelete(plain_vfs, name, sync_dir);
}

void kill_at_the_next_commit() {
  plain_vfs = sqlite3_vfs_find(nullptr);
  killing_vfs = *plain_vfs;
  killing_vfs.zName = "kill-at-commit";
  killing_vfs.xDelete = delete_or_die;
  sqlite3_vfs_register(&killing_vfs, 1);
}

// Kills a writer as its commit of 2 over 1 ends; then a reader started
// afterwards, and one whose connection was open before, read 1: the journal
// is rolled back by whoever opens the store next, and the store is never
// taken for an empty one. Afterwards writes and reads go on as before.
TEST(RegistryCrash, ACommitCutShortIsRolledBackByTheNextReader) {
  const struct {
    const char* what;
    bool open_before;
  } rows[] = {
      {"a reader started after the crash", false},
      {"a reader whose connection was open before", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempRegistry temp;
    const std::string journal = temp.file() + "-journal";
    ASSERT_EQ(write_dword(u"A", u"v", 1), ERROR_SUCCESS);

    StepChild reader({[] { return read_dword(u"A", u"v"); }, [] { return read_dword(u"A", u"v"); }});
    if (row.open_before) {
      ASSERT_EQ(reader.step(), ok(1));
    }

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      kill_at_the_next_commit();
      write_dword(u"A", u"v", 2);
      _exit(0);  // not reached: the commit kills the writer
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed in its commit";
    ASSERT_TRUE(exists(journal)) << "no journal was left to roll back";

    if (row.open_before) {
      EXPECT_EQ(reader.step(), ok(1));
    } else {
      EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), ok(1));
    }
    EXPECT_FALSE(exists(journal)) << "the journal was not rolled back";
    EXPECT_EQ(child_result([] { return write_dword(u"A", u"v", 3); }), ERROR_SUCCESS);
    EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), ok(3));
  }
}

// ---- A first read while another process holds the store ---------------------

// Another process holds an EXCLUSIVE transaction (for 2 s at most): a read
// in a new process answers ERROR_REGISTRY_IO_FAILED within its half second,
// while the other still holds it, and never "not found" for a key that is
// there. Once the other lets go, the value reads.
TEST(RegistryBusy, AFirstReadWhileAnotherProcessHoldsTheStoreIsAnError) {
  TempRegistry temp;
  ASSERT_EQ(write_dword(u"A", u"v", 1), ERROR_SUCCESS);
  StoreHolder holder(temp.file(), "BEGIN EXCLUSIVE", 2000);
  ASSERT_TRUE(holder.ready());
  const auto t0 = std::chrono::steady_clock::now();
  const auto first = child_result([] { return read_dword(u"A", u"v"); });
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool still_held = holder.holding();
  EXPECT_EQ(first, error(ERROR_REGISTRY_IO_FAILED));
  EXPECT_TRUE(still_held) << "the read waited until the other process let go (" << waited << " s)";
  RecordProperty("busy_read_seconds", std::to_string(waited));
  EXPECT_TRUE(holder.finish());
  EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), ok(1));
}

// ---- The store's file changing under a running process -----------------------

// A process reads and writes the store; then its file is deleted, replaced
// by another store (renamed over it) or switched to write-ahead logging by
// another program. The same process then reads what the path now holds, and
// its next write lands in the file the path names, where a new process reads
// it. A read of the switched store is an error and makes no file beside it;
// the write switches it back.
TEST(RegistryMoves, ARunningProcessFollowsItsStoreFile) {
  struct Row {
    const char* what;
    std::function<void(const std::string& file)> change;
    Read after;
  };
  const Row rows[] = {
      {"deleted", [](const std::string& file) { ASSERT_EQ(unlink(file.c_str()), 0); }, error(ERROR_FILE_NOT_FOUND)},
      {"replaced by another store",
       [](const std::string& file) {
         const std::string other = file + ".new";
         setenv("KELVRO_REGISTRY_FILE", other.c_str(), 1);
         const auto made = child_result([] { return write_dword(u"A", u"v", 50); });
         setenv("KELVRO_REGISTRY_FILE", file.c_str(), 1);
         ASSERT_EQ(made, ERROR_SUCCESS);
         ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
         ASSERT_EQ(unlink((other + "-turns").c_str()), 0);  // the maker's, not the running process's
       },
       ok(50)},
      {"switched to write-ahead logging",
       [](const std::string& file) { ASSERT_TRUE(raw_sql(file, "PRAGMA journal_mode=WAL")); },
       error(ERROR_REGISTRY_IO_FAILED)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempRegistry temp;
    const std::string dir = folder_of(temp.file());
    StepChild process({
        [] { return error(write_dword(u"A", u"v", 1)); },
        [] { return read_dword(u"A", u"v"); },
        [] { return read_dword(u"A", u"v"); },
        [] { return error(write_dword(u"A", u"v", 77)); },
        [] { return read_dword(u"A", u"v"); },
    });
    ASSERT_EQ(process.step(), error(ERROR_SUCCESS));
    ASSERT_EQ(process.step(), ok(1));
    row.change(temp.file());
    const std::vector<std::string> before = listing(dir);
    EXPECT_EQ(process.step(), row.after);
    EXPECT_EQ(listing(dir), before) << "the read made a file";
    EXPECT_EQ(process.step(), error(ERROR_SUCCESS)) << "the write after the change";
    EXPECT_EQ(process.step(), ok(77));
    EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), ok(77)) << "a new process reads the file";
    EXPECT_EQ(listing(dir), kStoreFiles);
  }
}

// ---- Stores of another shape ---------------------------------------------------

// The layer's tables, as the layer made them before and makes them now.
#define KEYS_COLUMNS "(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL"
#define VALUES_COLUMNS \
  "(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL"
#define KEYS_TABLE "CREATE TABLE IF NOT EXISTS reg_keys" KEYS_COLUMNS ", UNIQUE(parent, fold));"
#define VALUES_TABLE "CREATE TABLE IF NOT EXISTS reg_values" VALUES_COLUMNS ", PRIMARY KEY(key, fold));"
// The four roots, key HKEY_CURRENT_USER\A (id 5) and its DWORD value v = 5
// (names as UTF-16 bytes).
#define ROWS                                                                                       \
  "INSERT INTO reg_keys(id, parent, name, fold) VALUES(1, 0, x'31', x'31'), (2, 0, x'32', x'32')," \
  " (3, 0, x'33', x'33'), (4, 0, x'34', x'34'), (5, 2, x'4100', x'4100');"                         \
  "INSERT INTO reg_values VALUES(5, x'7600', x'5600', 4, x'05000000');"

// Each store is made with plain SQLite, then read and written by new
// processes. A file with no tables reads as empty and the first write makes
// the store; the layer's own tables are used; any other shape answers
// ERROR_REGISTRY_IO_FAILED to the read and to the write, which change
// nothing in the file or beside it. No read makes a file.
TEST(RegistryShapes, AStoreOfAnotherShapeIsRefusedNeverHalfUsed) {
  struct Row {
    const char* what;
    const char* sql;  // null: the file holds `text` instead
    const char* text;
    Read read;
    LONG write;
    bool holds_value;  // the store holds HKEY_CURRENT_USER\A v = 5
  };
  const Read refused = error(ERROR_REGISTRY_IO_FAILED);
  const Row rows[] = {
      // Read as empty, made whole by the first write
      {"an empty file", nullptr, "", error(ERROR_FILE_NOT_FOUND), ERROR_SUCCESS, false},
      {"a database without tables", "PRAGMA user_version = 7;", nullptr, error(ERROR_FILE_NOT_FOUND), ERROR_SUCCESS,
       false},
      // The layer's own
      {"the layer's tables", KEYS_TABLE VALUES_TABLE ROWS, nullptr, ok(5), ERROR_SUCCESS, true},
      {"the layer's tables in write-ahead-log mode", "PRAGMA journal_mode=WAL;" KEYS_TABLE VALUES_TABLE ROWS, nullptr,
       refused, ERROR_SUCCESS, true},
      // Another shape
      {"keys with one more column",
       "CREATE TABLE reg_keys" KEYS_COLUMNS ", extra INTEGER, UNIQUE(parent, fold));" VALUES_TABLE ROWS, nullptr,
       refused, ERROR_REGISTRY_IO_FAILED, false},
      {"key ids that are not the row id",
       "CREATE TABLE reg_keys(id INT PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
       " UNIQUE(parent, fold));" VALUES_TABLE ROWS,
       nullptr, refused, ERROR_REGISTRY_IO_FAILED, false},
      {"values keyed by name with case",
       KEYS_TABLE "CREATE TABLE reg_values" VALUES_COLUMNS ", PRIMARY KEY(key, name));" ROWS, nullptr, refused,
       ERROR_REGISTRY_IO_FAILED, false},
      {"no values table", KEYS_TABLE, nullptr, refused, ERROR_REGISTRY_IO_FAILED, false},
      {"another program's table", "CREATE TABLE settings(name TEXT, value TEXT);", nullptr, refused,
       ERROR_REGISTRY_IO_FAILED, false},
      {"the layer's tables and a trigger",
       KEYS_TABLE VALUES_TABLE ROWS "CREATE TRIGGER t AFTER INSERT ON reg_values BEGIN DELETE FROM reg_values; END;",
       nullptr, refused, ERROR_REGISTRY_IO_FAILED, false},
      {"a text file", nullptr, "[settings]\nname=value\n", refused, ERROR_REGISTRY_IO_FAILED, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempRegistry temp;
    const std::string dir = folder_of(temp.file());
    if (row.sql) {
      ASSERT_TRUE(raw_sql(temp.file(), row.sql));
    } else {
      FILE* f = fopen(temp.file().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(row.text, f);
      fclose(f);
    }
    const std::vector<std::string> files = listing(dir);
    const std::string bytes = file_bytes(temp.file());

    EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), row.read);
    EXPECT_EQ(listing(dir), files) << "the read made a file";
    EXPECT_TRUE(file_bytes(temp.file()) == bytes) << "the read changed the store";

    EXPECT_EQ(child_result([] { return write_dword(u"B", u"w", 9); }), row.write);
    if (row.write == ERROR_SUCCESS) {
      EXPECT_EQ(child_result([] { return read_dword(u"B", u"w"); }), ok(9));
      if (row.holds_value) {
        EXPECT_EQ(child_result([] { return read_dword(u"A", u"v"); }), ok(5)) << "what the store held";
      }
      EXPECT_EQ(listing(dir), kStoreFiles);
    } else {
      EXPECT_EQ(listing(dir), files) << "the refused write made a file";
      EXPECT_TRUE(file_bytes(temp.file()) == bytes) << "the refused write changed the store";
    }
  }
}

}  // namespace
