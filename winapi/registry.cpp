// Registry stand-in over SQLite (see registry.h for the contract).
//
// Tables:
//   reg_keys(id, parent, name, fold)         one row per key; roots are rows
//                                            1-4 with parent 0; one row that
//                                            is no key keeps the numbers of
//                                            deleted keys from being given
//                                            again (registry_db.h)
//   reg_values(key, name, fold, type, data)  one row per value
// `name` holds the UTF-16 bytes as created, `fold` the same with a to z
// upper-cased; uniqueness and lookup use `fold`, so names compare without
// regard to case and keep their case. Blobs keep UTF-16 exactly (no text
// conversion can alter a name). Finding, opening and checking the store, and
// the writers' turns, are winapi/registry_db.h's.
//
// Cost: opening a path of n components runs n indexed lookups; deleting a tree
// is one recursive query per table and two indexed statements for the
// numbers. Statements are prepared once per connection.
//
// Tested by tests/registry/registry_test.cpp, registry_handle_test.cpp and
// registry_fork_test.cpp.
#include "winapi/registry.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "winapi/registry_db.h"
#include "winapi/registry_file.h"

namespace {

using registry_db::Stmt;

constexpr int64_t kRootClasses = 1, kRootCurrentUser = 2, kRootLocalMachine = 3, kRootUsers = 4;

struct KeyHandle {
  int64_t id;
  REGSAM access;
};

// The open handles, under a lock of their own, held only to look one up,
// add or remove it (the store's locks are registry_db's). A fork takes it
// first, so that a child finds the table whole and the lock free; the
// child keeps its parent's handles.
std::mutex handles_lock;
std::unordered_set<KeyHandle*> live_handles;
[[maybe_unused]] const int fork_handlers = pthread_atfork([] { handles_lock.lock(); }, [] { handles_lock.unlock(); },
                                                          [] { handles_lock.unlock(); });
thread_local std::string path_text;     // registry_database_path's answer, per thread
thread_local std::string refusal_text;  // registry_store_refusal's answer, per thread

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
  std::lock_guard<std::mutex> lock(handles_lock);
  auto* h = reinterpret_cast<KeyHandle*>(key);
  if (!live_handles.count(h)) return false;
  *id = h->id;
  *access = h->access;
  return true;
}

// 1 the key exists, 0 it does not, -1 the database failed. The mark of the
// key numbers (parent -1, registry_db.h) may hold a deleted key's number:
// it is no key.
int key_exists(sqlite3* db, int64_t id) {
  Stmt s(db, "SELECT 1 FROM reg_keys WHERE id = ?1 AND parent >= 0");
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
  std::lock_guard<std::mutex> lock(handles_lock);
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

// Deletes the key `id` (unless `keep_top`) and everything below it; the
// numbers of the keys deleted are never given again (registry_db.h).
bool delete_tree_rows(sqlite3* db, int64_t id, bool keep_top) {
  const int64_t highest = registry_db::highest_key_number(db);
  if (highest < 0) return false;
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
  return k.run() && registry_db::keep_key_numbers_above(db, highest);
}

// The prologue every call shares: the store for reading or for writing
// (with the process's readers' or writers' lock, and for a write the
// caller's turn), a transaction on it, and the start key resolved to its id
// and the access its handle carries. A read that meets a hot journal left
// by a writer that died mid-commit has it rolled back and starts again,
// once. `error` is ERROR_SUCCESS or what the call returns.
class Operation {
 public:
  enum Kind { read, write };
  Operation(Kind kind, HKEY key) : access_(kind == write) {
    db = access_.db;
    if (!db) {
      error = access_.error;
      return;
    }
    for (int attempt = 0;; ++attempt) {
      transaction_.emplace(db, kind == write);
      error = transaction_->ok() ? start_key(db, key, &id, &access) : ERROR_REGISTRY_IO_FAILED;
      if (error != ERROR_REGISTRY_IO_FAILED || kind == write || attempt > 0 ||
          sqlite3_extended_errcode(db) != SQLITE_READONLY_ROLLBACK)
        return;
      transaction_.reset();
      if (!access_.recover()) return;
    }
  }
  bool commit() { return transaction_->commit(); }

  sqlite3* db = nullptr;
  int64_t id = 0;
  REGSAM access = 0;
  LONG error = ERROR_SUCCESS;

 private:
  registry_db::Access access_;              // the writer's turn ends after the transaction
  std::optional<Transaction> transaction_;  // ends before the turn and the lock
};

}  // namespace

const char* registry_database_path() {
  const registry_db::Working working;
  path_text = registry_db::store_path();
  return path_text.c_str();
}

void registry_set_write_wait_ms(unsigned ms) { registry_db::set_write_wait_ms(ms); }

const char* registry_store_refusal() {
  const registry_db::Working working;
  refusal_text = registry_file::last_refusal();
  return refusal_text.c_str();
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, PHKEY result) {
  const registry_db::Working working;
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
  const registry_db::Working working;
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
      // The id the row took, as the table gives it: a key is never handed
      // out under an id that does not find it.
      Stmt s(db, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3) RETURNING id");
      s.bind(1, id);
      s.bind(2, part);
      s.bind(3, fold(part));
      if (s.step() != SQLITE_ROW || s.column_type(0) != SQLITE_INTEGER) return ERROR_REGISTRY_IO_FAILED;
      next = s.column_int(0);
      if (next <= 0 || !s.run()) return ERROR_REGISTRY_IO_FAILED;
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
  const registry_db::Working working;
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
  const registry_db::Working working;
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
  const registry_db::Working working;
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
  const registry_db::Working working;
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
  const registry_db::Working working;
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
  const registry_db::Working working;
  if (root_id(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(handles_lock);
  auto* h = reinterpret_cast<KeyHandle*>(key);
  if (!live_handles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}
