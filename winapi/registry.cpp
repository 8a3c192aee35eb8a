// Registry stand-in over SQLite (see registry.h for the contract).
//
// Tables:
//   reg_keys(id, parent, name, fold)         one row per key; roots are rows
//                                            1-4 with parent 0
//   reg_values(key, name, fold, type, data)  one row per value
// `name` holds the UTF-16 bytes as created, `fold` the same with a to z
// upper-cased; uniqueness and lookup use `fold`, so names compare without
// regard to case and keep their case. Blobs keep UTF-16 exactly (no text
// conversion can alter a name).
//
// Cost: opening a path of n components runs n indexed lookups; deleting a tree
// is one recursive query per table. Statements are prepared per call.
//
// Tested by tests/registry/registry_test.cpp.
#include "winapi/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int64_t kRootClasses = 1, kRootCurrentUser = 2, kRootLocalMachine = 3, kRootUsers = 4;
// A writer waits for other writers; a reader never waits long for anyone
// (a writer holding the file for long makes a read fail, never hang).
constexpr int kWriteBusyMs = 120000;
constexpr int kReadBusyMs = 500;

struct KeyHandle {
  int64_t id;
  REGSAM access;
};

std::mutex registry_mutex;
std::unordered_set<KeyHandle*> live_handles;

// ---- Connections ------------------------------------------------------

// Prepared statements of one connection, keyed by their (static) SQL text;
// each is reset after use and finalized when the connection closes.
struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

// What a connection reads: the file itself, or an empty store in memory that
// stands for a file that is missing or is not a regular file.
enum class Source { none, file, empty };

struct Connection {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::string path;
  Source source = Source::none;
  std::unordered_map<const char*, CachedStatement> statements;

  void close() {
    for (auto& [sql, c] : statements) sqlite3_finalize(c.stmt);
    statements.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    source = Source::none;
  }
};
// Reads and writes use connections of their own: a read-only one that never
// creates, writes or takes a write lock, and a read-write one.
Connection reader, writer;
std::string path_text;  // registry_database_path's answer

std::string database_path() {
  const char* file = getenv("KELVRO_REGISTRY_FILE");
  if (file && *file) return file;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvro/registry.sqlite";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/kelvro/registry.sqlite";
}

void make_parent_dirs(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    std::string dir = file.substr(0, i);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

enum class FileState { regular, missing, other };

FileState file_state(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? FileState::missing : FileState::other;
  return S_ISREG(st.st_mode) ? FileState::regular : FileState::other;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A statement of a connection: taken from its cache (prepared on first use),
// or prepared for this use alone while the cached one is busy.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    Connection* c = db == reader.db ? &reader : db == writer.db ? &writer : nullptr;
    if (c) {
      CachedStatement& cs = c->statements[sql];
      if (!cs.in_use) {
        if (!cs.stmt && sqlite3_prepare_v2(db, sql, -1, &cs.stmt, nullptr) != SQLITE_OK) cs.stmt = nullptr;
        cs.in_use = true;
        cached_ = &cs;
        s_ = cs.stmt;
        ok_ = s_ != nullptr;
        return;
      }
    }
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~Stmt() {
    if (!cached_) {
      sqlite3_finalize(s_);
      return;
    }
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
    cached_->in_use = false;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  void bind(int i, int64_t v) { ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
  void bind(int i, const void* p, size_t n) {
    static const char empty = 0;
    ok_ = ok_ && sqlite3_bind_blob64(s_, i, n ? p : &empty, n, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  void bind(int i, const std::u16string& s) { bind(i, s.data(), s.size() * 2); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  bool run() { return step() == SQLITE_DONE; }
  int64_t column_int(int i) { return sqlite3_column_int64(s_, i); }
  std::vector<uint8_t> column_blob(int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, i));
    int n = sqlite3_column_bytes(s_, i);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  CachedStatement* cached_ = nullptr;
  bool ok_ = false;
};

bool create_schema(sqlite3* db) {
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  bool ok = exec(db,
                 "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                 " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
                 "CREATE TABLE IF NOT EXISTS reg_values(key INTEGER NOT NULL, name BLOB NOT NULL,"
                 " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold));");
  static const char* const roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  for (int i = 0; ok && i < 4; ++i) {
    std::u16string name(roots[i], roots[i] + strlen(roots[i]));
    Stmt s(db, "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)");
    s.bind(1, int64_t(i + 1));
    s.bind(2, name);
    ok = s.run();
  }
  if (ok && exec(db, "COMMIT")) return true;
  exec(db, "ROLLBACK");
  return false;
}

bool has_schema(sqlite3* db) {
  Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reg_keys', 'reg_values')");
  return s.step() == SQLITE_ROW && s.column_int(0) == 2;
}

bool open_into(Connection& c, const std::string& path, Source source, pid_t pid) {
  sqlite3* db = nullptr;
  const bool write = &c == &writer;
  const int flags = (source == Source::empty ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY
                     : write                 ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                             : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(source == Source::empty ? ":memory:" : path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return false;
  }
  c.db = db;
  c.pid = pid;
  c.path = path;
  c.source = source;
  sqlite3_busy_timeout(db, write ? kWriteBusyMs : kReadBusyMs);
  sqlite3_extended_result_codes(db, 1);
  bool ok = true;
  if (write) {
    // A rollback journal: a read-only reader then needs no file of its own
    // beside the database (a write-ahead log would make it create them).
    exec(db, "PRAGMA journal_mode=DELETE");
    ok = create_schema(db);
  } else if (source == Source::empty) {
    ok = create_schema(db);
  } else if (!has_schema(db)) {
    // A file without the tables (an empty one): read as an empty store.
    c.close();
    return open_into(c, path, Source::empty, pid);
  }
  if (!ok) c.close();
  return ok;
}

// The connection of this process for the current file, opened on demand.
// Reading: the file read-only when it is a regular file, else an empty store
// (nothing is created). Writing: a path that exists as anything but a regular
// file is refused; a missing one is created with its folders.
sqlite3* database(bool write) {
  Connection& c = write ? writer : reader;
  const std::string path = database_path();
  const pid_t pid = getpid();
  if (c.db && c.pid != pid) {
    // Inherited across fork: never touch the parent's connection or statements.
    c.db = nullptr;
    c.statements = {};
    c.source = Source::none;
  }
  const FileState state = file_state(path);
  if (write && state == FileState::other) {
    c.close();
    return nullptr;
  }
  const Source source = write || state == FileState::regular ? Source::file : Source::empty;
  if (c.db && c.path == path && c.source == source) return c.db;
  c.close();
  if (write && state == FileState::missing) make_parent_dirs(path);
  if (!open_into(c, path, source, pid)) return nullptr;
  if (write && file_state(path) != FileState::regular) {  // it could not become one
    c.close();
    return nullptr;
  }
  return c.db;
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, bool write) : db_(db) { open_ = run(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Transaction() {
    if (open_) run("ROLLBACK");
  }
  bool ok() const { return open_; }
  bool commit() {
    if (!open_) return false;
    open_ = false;
    if (run("COMMIT")) return true;
    run("ROLLBACK");
    return false;
  }

 private:
  bool run(const char* sql) {
    Stmt s(db_, sql);
    return s.run();
  }
  sqlite3* db_;
  bool open_ = false;
};

// ---- Names ------------------------------------------------------------

std::u16string fold(const std::u16string& s) {
  std::u16string f = s;
  for (char16_t& c : f)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return f;
}

std::u16string text_of(LPCWSTR s) {
  std::u16string t;
  if (s)
    while (*s) t.push_back(*s++);
  return t;
}

// Splits a key path; false for a leading "\" or an empty inner component.
bool split_path(LPCWSTR subkey, std::vector<std::u16string>* parts) {
  std::u16string path = text_of(subkey);
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (part.empty()) return false;
    parts->push_back(part);
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

// ---- Keys -------------------------------------------------------------

int64_t root_id(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return kRootClasses;
  if (key == HKEY_CURRENT_USER) return kRootCurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return kRootLocalMachine;
  if (key == HKEY_USERS) return kRootUsers;
  return 0;
}

// Resolves a handle to its key id and access; false for an unknown handle.
bool resolve(HKEY key, int64_t* id, REGSAM* access) {
  if (int64_t r = root_id(key)) {
    *id = r;
    *access = KEY_ALL_ACCESS;
    return true;
  }
  auto* h = reinterpret_cast<KeyHandle*>(key);
  if (!live_handles.count(h)) return false;
  *id = h->id;
  *access = h->access;
  return true;
}

// 1 the key exists, 0 it does not, -1 the database failed.
int key_exists(sqlite3* db, int64_t id) {
  Stmt s(db, "SELECT 1 FROM reg_keys WHERE id = ?1");
  s.bind(1, id);
  int rc = s.step();
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

// Child key id, 0 when missing, -1 on a database failure.
int64_t child_id(sqlite3* db, int64_t parent, const std::u16string& name) {
  Stmt s(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2");
  s.bind(1, parent);
  s.bind(2, fold(name));
  int rc = s.step();
  if (rc == SQLITE_ROW) return s.column_int(0);
  return rc == SQLITE_DONE ? 0 : -1;
}

HKEY new_handle(int64_t id, REGSAM access) {
  auto* h = new KeyHandle{id, access};
  live_handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// The start key of an operation: resolves the handle and checks that the key
// still exists. ERROR_SUCCESS or the code to return.
LONG start_key(sqlite3* db, HKEY key, int64_t* id, REGSAM* access) {
  if (!resolve(key, id, access)) return ERROR_INVALID_HANDLE;
  int e = key_exists(db, *id);
  if (e < 0) return ERROR_REGISTRY_IO_FAILED;
  return e ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Walks `parts` below `id`: ERROR_SUCCESS with the final id, or an error.
LONG walk(sqlite3* db, int64_t id, const std::vector<std::u16string>& parts, int64_t* out) {
  for (const auto& part : parts) {
    int64_t next = child_id(db, id, part);
    if (next < 0) return ERROR_REGISTRY_IO_FAILED;
    if (next == 0) return ERROR_FILE_NOT_FOUND;
    id = next;
  }
  *out = id;
  return ERROR_SUCCESS;
}

bool delete_tree_rows(sqlite3* db, int64_t id, bool keep_top) {
  Stmt v(db,
         "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent = t.id)"
         " DELETE FROM reg_values WHERE key IN t");
  v.bind(1, id);
  if (!v.run()) return false;
  Stmt k(db,
         "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent = t.id)"
         " DELETE FROM reg_keys WHERE id IN t AND (?2 = 0 OR id <> ?1)");
  k.bind(1, id);
  k.bind(2, int64_t(keep_top));
  return k.run();
}

// The prologue every call shares: the process-wide lock, the connection for
// reading or for writing, a transaction on it, and the start key resolved to
// its id and the access its handle carries. `error` is ERROR_SUCCESS or what
// the call returns.
class Operation {
 public:
  enum Kind { read, write };
  Operation(Kind kind, HKEY key) : lock_(registry_mutex) {
    db = database(kind == write);
    if (!db) {
      error = ERROR_REGISTRY_IO_FAILED;
      return;
    }
    transaction_.emplace(db, kind == write);
    error = transaction_->ok() ? start_key(db, key, &id, &access) : ERROR_REGISTRY_IO_FAILED;
  }
  bool commit() { return transaction_->commit(); }

  sqlite3* db = nullptr;
  int64_t id = 0;
  REGSAM access = 0;
  LONG error = ERROR_SUCCESS;

 private:
  std::lock_guard<std::mutex> lock_;
  std::optional<Transaction> transaction_;  // ends before the lock
};

}  // namespace

const char* registry_database_path() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  path_text = database_path();
  return path_text.c_str();
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!split_path(subkey, &parts)) return ERROR_BAD_PATHNAME;
  Operation op(Operation::read, key);
  if (op.error) return op.error;
  int64_t id;
  if (LONG e = walk(op.db, op.id, parts, &id)) return e;
  *result = new_handle(id, access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD, LPWSTR, DWORD, REGSAM access, LPVOID, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!split_path(subkey, &parts)) return ERROR_BAD_PATHNAME;
  Operation op(Operation::write, key);
  if (op.error) return op.error;
  sqlite3* db = op.db;
  int64_t id = op.id;
  bool created = false;
  for (const auto& part : parts) {
    int64_t next = child_id(db, id, part);
    if (next < 0) return ERROR_REGISTRY_IO_FAILED;
    if (next == 0) {
      Stmt s(db, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      s.bind(1, id);
      s.bind(2, part);
      s.bind(3, fold(part));
      if (!s.run()) return ERROR_REGISTRY_IO_FAILED;
      next = sqlite3_last_insert_rowid(db);
      created = true;
    }
    id = next;
  }
  if (!op.commit()) return ERROR_REGISTRY_IO_FAILED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(id, access);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Operation op(Operation::read, key);
  if (op.error) return op.error;
  if (!(op.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Stmt s(op.db, "SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2");
  s.bind(1, op.id);
  s.bind(2, fold(text_of(name)));
  int rc = s.step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
  DWORD stored_type = DWORD(s.column_int(0));
  std::vector<uint8_t> bytes = s.column_blob(1);
  if (type) *type = stored_type;
  if (!size) return ERROR_SUCCESS;
  DWORD needed = DWORD(bytes.size());
  if (data && needed > *size) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Operation op(Operation::write, key);
  if (op.error) return op.error;
  if (!(op.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::u16string value_name = text_of(name);
  Stmt s(op.db,
         "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, op.id);
  s.bind(2, value_name);
  s.bind(3, fold(value_name));
  s.bind(4, int64_t(type));
  s.bind(5, data, size);
  if (!s.run() || !op.commit()) return ERROR_REGISTRY_IO_FAILED;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  Operation op(Operation::write, key);
  if (op.error) return op.error;
  if (!(op.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Stmt s(op.db, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2");
  s.bind(1, op.id);
  s.bind(2, fold(text_of(name)));
  if (!s.run()) return ERROR_REGISTRY_IO_FAILED;
  if (sqlite3_changes(op.db) == 0) return ERROR_FILE_NOT_FOUND;
  if (!op.commit()) return ERROR_REGISTRY_IO_FAILED;
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  std::vector<std::u16string> parts;
  if (!split_path(subkey, &parts)) return ERROR_BAD_PATHNAME;
  Operation op(Operation::write, key);
  if (op.error) return op.error;
  int64_t id;
  if (LONG e = walk(op.db, op.id, parts, &id)) return e;
  if (id <= kRootUsers) return ERROR_ACCESS_DENIED;
  Stmt children(op.db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
  children.bind(1, id);
  int rc = children.step();
  if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
  if (!delete_tree_rows(op.db, id, false) || !op.commit()) return ERROR_REGISTRY_IO_FAILED;
  return ERROR_SUCCESS;
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subkey) {
  std::vector<std::u16string> parts;
  if (!split_path(subkey, &parts)) return ERROR_BAD_PATHNAME;
  Operation op(Operation::write, key);
  if (op.error) return op.error;
  int64_t id;
  if (LONG e = walk(op.db, op.id, parts, &id)) return e;
  bool keep_top = parts.empty() || id <= kRootUsers;
  if (!delete_tree_rows(op.db, id, keep_top) || !op.commit()) return ERROR_REGISTRY_IO_FAILED;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (root_id(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto* h = reinterpret_cast<KeyHandle*>(key);
  if (!live_handles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}
