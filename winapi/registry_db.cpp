// The registry stand-in's connections (see registry_db.h).
//
// Divisions: time, the locks and the busy handler; the store file's header;
// the shape of the tables, and the key numbers' mark; the three connections
// (the file read-only, the file read-write, an empty store in memory) and
// how each is opened; recovery of a hot journal; the writers' turn; fork;
// Access, which puts them together per call; statements; key numbers.
//
// Cost of a call on a store already open: the lock and one stat; for a read
// after a write to the file, one read of the header. A write
// adds a look at its turns file (one fstat) and its turn: alone, the solo
// byte's lock and unlock and a look at the queue; queued, the guard's lock
// and unlock, the ticket's read and write, its slot's lock and unlock, a
// look at the slot before (and when that slot is held, the wait, in a
// helper process made for it, and a stat once the turn is its own).
//
// Tested by tests/registry/registry_recovery_test.cpp, registry_test.cpp,
// registry_contention_test.cpp, registry_user_test.cpp,
// registry_handle_test.cpp and registry_fork_test.cpp.
#include "winapi/registry_db.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <unordered_map>

#include "winapi/lock_wait.h"
#include "winapi/registry_file.h"
#include "winapi/registry_vfs.h"
#include "winapi/shown_text.h"
#include "winapi/winerror.h"

namespace registry_db {
namespace {

// ---- Time, the locks and the busy handler ----------------------------------

constexpr int64_t kMs = 1000000;
// A reader never waits long for anyone (a writer holding the store for long
// makes a read fail, never hang); a writer waits its turn and then, for a
// program that takes no turns, at most this long.
constexpr int64_t kReadWaitNs = 500 * kMs;
constexpr int64_t kWriteWaitNs = 120000 * kMs;

// CLOCK_MONOTONIC, as the steady clock the locks wait by.
int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::atomic<int64_t> write_wait_ns{kWriteWaitNs};

// The readers' lock guards the read-only connection and the empty store;
// the writers' lock the read-write connection. Two locks, so that a write
// waiting for its turn or for another program never holds up a read.
std::timed_mutex read_lock, write_lock;

// The calls' work (Working, registry_db.h): a readers-writer lock that
// calls hold shared and a fork takes whole, preferring the fork (new calls
// wait behind a fork that waits). Its fork handler is registered at the
// first call, after every handler registered as the program starts, so
// that it runs first: the layer's other fork handlers take locks that a
// call takes within its work.
pthread_rwlock_t work_gate;
thread_local int work_depth = 0;     // nested Working objects of the thread
thread_local bool work_held = false;  // whether the thread holds the gate now

void make_work_gate() {
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&work_gate, &a);
  pthread_rwlockattr_destroy(&a);
}

pthread_rwlock_t& work() {
  static const bool made = [] {
    make_work_gate();
    pthread_atfork([] { pthread_rwlock_wrlock(&work_gate); }, [] { pthread_rwlock_unlock(&work_gate); },
                   [] { make_work_gate(); });
    return true;
  }();
  (void)made;
  return work_gate;
}

// Takes `lock` before `deadline` (now_ns's clock); false when it ran out.
bool lock_by(std::unique_lock<std::timed_mutex>& hold, std::timed_mutex& lock, int64_t deadline) {
  Waiting wait;
  hold = std::unique_lock<std::timed_mutex>(lock, std::defer_lock);
  const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
  return hold.try_lock_until(until);
}

// How long a connection's busy handler may wait in the current call. A
// writer waits until the end of its call's wait. A reader's half second
// counts its waiting alone (the readers' lock and the handler's sleeps),
// not its own work: on a loaded machine, where a read's work may itself
// take most of a second, the read still waits its half second for a writer
// before it fails.
struct Wait {
  int64_t deadline = 0;  // a writer's: the end of the call's wait (0 for a reader)
  int64_t left_ns = 0;   // a reader's: the waiting it has left
  int64_t poll_ns = 0;   // the longest sleep between two tries
};

// SQLite's busy handler for every connection: short sleeps until the call's
// wait is over (SQLite's own handler sleeps up to 100 ms at a time). A
// reader tries every 0.1 ms: between two writers' commits the store is free
// only for a fraction of a millisecond. A writer waits for readers to
// finish their query, or for a program that takes no turns.
int busy_wait(void* wait, int count) {
  Wait& w = *static_cast<Wait*>(wait);
  const int64_t start = now_ns();
  const int64_t left = w.deadline ? w.deadline - start : w.left_ns;
  if (left <= 0) return 0;
  int64_t step = count < 20 ? kMs / 10 : w.poll_ns;
  if (step > left) step = left;
  timespec ts{0, long(step)};
  {
    Waiting out_of_work;
    nanosleep(&ts, nullptr);
  }
  if (!w.deadline) w.left_ns -= std::max(now_ns() - start, step);  // a sleep cut short still counts whole
  return 1;
}

// ---- The file's header ----------------------------------------------------

enum class Header { empty, rollback, wal, foreign, failed };

// What the first 100 bytes of the file open in `db` say (read through
// SQLite's own descriptor, with no lock): an empty file, a store with a
// rollback journal, one in write-ahead-log mode (bytes 18 and 19 are 2), or
// no store this layer can read.
Header read_header(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return Header::failed;
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return Header::failed;
  if (size == 0) return Header::empty;
  unsigned char h[100];
  if (size < sqlite3_int64(sizeof h)) return Header::foreign;
  if (file->pMethods->xRead(file, h, sizeof h, 0) != SQLITE_OK) return Header::failed;
  if (memcmp(h, "SQLite format 3", 16) != 0) return Header::foreign;
  if (h[18] == 1 && h[19] == 1) return Header::rollback;
  return h[18] == 2 || h[19] == 2 ? Header::wal : Header::foreign;
}

// ---- The tables ------------------------------------------------------------

// The tables as they are created, and as a store must hold them: SQLite
// keeps this text in sqlite_master, so a table with other columns, keys or
// types does not match it.
const char kKeysTable[] =
    "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, UNIQUE(parent, fold))";
const char kValuesTable[] =
    "CREATE TABLE reg_values(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold))";

enum class Shape { none, ours, other, failed };

// The store's own objects (SQLite's internal ones aside) must be exactly the
// two tables: none at all is an empty store; anything else (other columns or
// keys, a missing table, another table, an index, a trigger or a view) is
// another shape. `failed` carries SQLite's code in *code.
Shape shape(sqlite3* db, int* code) {
  sqlite3_stmt* s = nullptr;
  *code = sqlite3_prepare_v2(
      db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", -1, &s, nullptr);
  if (*code != SQLITE_OK) {
    *code = sqlite3_extended_errcode(db);
    sqlite3_finalize(s);
    return Shape::failed;
  }
  int objects = 0, ours = 0;
  while ((*code = sqlite3_step(s)) == SQLITE_ROW) {
    ++objects;
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    const std::string type = text(0), name = text(1), sql = text(2);
    if (type == "table" && ((name == "reg_keys" && sql == kKeysTable) || (name == "reg_values" && sql == kValuesTable)))
      ++ours;
  }
  if (*code != SQLITE_DONE) *code = sqlite3_extended_errcode(db);
  sqlite3_finalize(s);
  if (*code != SQLITE_DONE) return Shape::failed;
  if (objects == 0) return Shape::none;
  return objects == 2 && ours == 2 ? Shape::ours : Shape::other;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Where a store's key numbers start (see registry_db.h): a random number in
// [2^32, 2^32 + 2^61), far below the largest row id SQLite gives.
int64_t random_first_number() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != ssize_t(sizeof r)) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    r = uint64_t(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(ts.tv_sec) << 20 ^ uint64_t(getpid());
  }
  return int64_t((uint64_t(1) << 32) + (r & ((uint64_t(1) << 61) - 1)));
}

// Creates the tables (when `create`), the four roots and the key numbers'
// mark (when there is none), in one transaction.
bool fill_schema(sqlite3* db, bool create) {
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  bool ok = !create || (exec(db, kKeysTable) && exec(db, kValuesTable));
  static const char* const roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  for (int i = 0; ok && i < 4; ++i) {
    std::u16string name(roots[i], roots[i] + strlen(roots[i]));
    sqlite3_stmt* s = nullptr;
    ok = sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)", -1, &s,
                            nullptr) == SQLITE_OK &&
         sqlite3_bind_int64(s, 1, i + 1) == SQLITE_OK &&
         sqlite3_bind_blob64(s, 2, name.data(), name.size() * 2, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  }
  if (ok) {
    sqlite3_stmt* s = nullptr;
    ok = sqlite3_prepare_v2(db,
                            "INSERT INTO reg_keys(id, parent, name, fold)"
                            " SELECT max(?1, (SELECT max(id) FROM reg_keys)), -1, x'', x''"
                            " WHERE NOT EXISTS (SELECT 1 FROM reg_keys WHERE parent = -1)",
                            -1, &s, nullptr) == SQLITE_OK &&
         sqlite3_bind_int64(s, 1, random_first_number()) == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
  }
  if (ok && exec(db, "COMMIT")) return true;
  exec(db, "ROLLBACK");
  return false;
}

// ---- Connections -------------------------------------------------------------

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct Connection {
  sqlite3* db = nullptr;
  int turns = -1;  // the writer's turns file
  std::string named;  // the path as named
  std::string path;   // the path SQLite opened, with no link in it
  dev_t dev = 0;      // the file that is open
  ino_t ino = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  bool wal = false;  // the writer committed in write-ahead-log mode (another program switched the store)
  timespec mtime{}, ctime{};
  off_t size = 0;
  Wait wait;  // the current call's, for the busy handler
  std::unordered_map<const char*, CachedStatement> statements;  // keyed by the (static) SQL text

  bool same_file(const struct stat& st) const { return db && st.st_dev == dev && st.st_ino == ino; }
  bool unchanged(const struct stat& st) const {
    return st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
  registry_file::Known known() const { return {dev, ino, owner, group, mode}; }
  void note(const struct stat& st) {
    dev = st.st_dev;
    ino = st.st_ino;
    owner = st.st_uid;
    group = st.st_gid;
    mode = st.st_mode;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
    size = st.st_size;
  }
  void close() {
    for (auto& [sql, c] : statements) sqlite3_finalize(c.stmt);
    statements.clear();
    // SQLite keeps the file's descriptor open while another connection of
    // the process holds a lock on the file, so closing never drops a lock.
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    forget_files();
  }
  // Closes the turns file and forgets which file was open.
  void forget_files() {
    if (turns >= 0) registry_file::close_turns(turns);
    turns = -1;
    named.clear();
    path.clear();
    dev = 0;
    ino = 0;
    wal = false;
  }
};

// The file read-only and the empty store in memory standing for a missing,
// unusable or refused one (under the readers' lock); the file read-write
// (under the writers' lock).
Connection reader, empty, writer;

// The connection the calling thread's Access uses, for its statements.
thread_local Connection* in_use = nullptr;

// Opens `path` with SQLite, through the layer's file layer
// (registry_vfs.h), with a page cache of its own (never one shared with
// other connections of the process, whatever the process set) and without
// following a link anywhere on the path, its busy handler waiting as
// `for_call` says; null on failure.
sqlite3* open_sqlite(const std::string& path, int flags, Connection* for_call) {
  const char* files = registry_vfs::name();
  if (!files) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE,
                      files) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, busy_wait, &for_call->wait);
  return db;
}

// True when the file SQLite opened in `db` is the one examined (`st`) and
// `path` still names it: SQLite compares its descriptor's inode with the
// path's, and the path's device and inode are those examined.
bool opened_examined(sqlite3* db, const std::string& path, const struct stat& st) {
  int moved = 1;
  struct stat now;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && !moved &&
         stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

sqlite3* empty_store() {
  if (empty.db) return empty.db;
  sqlite3* db = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, &empty);
  if (!db) return nullptr;
  if (!fill_schema(db, true)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  empty.db = db;
  return db;
}

// ---- Recovery ------------------------------------------------------------------

// Rolls back a hot journal beside the store: a read-write connection (never
// creating anything) reads the schema, which makes SQLite restore the pages
// the dead writer had changed and delete the journal. False when that cannot
// be done (the caller may not write the file, or the store stays busy).
bool roll_back_hot_journal(const std::string& path) {
  sqlite3* db = open_sqlite(path, SQLITE_OPEN_READWRITE, &reader);
  if (!db) return false;
  bool ok = sqlite3_db_readonly(db, "main") == 0 && exec(db, "SELECT count(*) FROM sqlite_master");
  sqlite3_close_v2(db);
  return ok;
}

// ---- Opening ---------------------------------------------------------------------

enum class Opened { file, empty, failed };

// The read-only connection on the regular file that `found` describes.
Opened open_reader(const registry_file::Found& found, const std::string& named) {
  reader.close();
  sqlite3* db = open_sqlite(found.path, SQLITE_OPEN_READONLY, &reader);
  if (!db) return Opened::failed;
  const Header header = opened_examined(db, found.path, found.st) ? read_header(db) : Header::failed;
  Shape s = Shape::failed;
  if (header == Header::rollback) {
    int code = 0;
    s = shape(db, &code);
    if (s == Shape::failed && code == SQLITE_READONLY_ROLLBACK && roll_back_hot_journal(found.path))
      s = shape(db, &code);
  }
  if (s != Shape::ours) {
    sqlite3_close_v2(db);
    return header == Header::empty || s == Shape::none ? Opened::empty : Opened::failed;
  }
  reader.db = db;
  reader.named = named;
  reader.path = found.path;
  reader.note(found.st);
  return Opened::file;
}

// ---- The writers' turn ------------------------------------------------------------

// Writers are served in the order they arrive, through a file of their own
// beside the store ("<store>-turns", mode 0600; readers never touch it):
// its first 8 bytes count the tickets handed out, and each ticket t has a
// lock byte, its slot. Under a short guard lock a writer takes the next
// ticket and locks its slot; it then waits for the slot of ticket t - 1 to
// come free (until the call's deadline), writes, and frees its own slot.
// Each writer thus waits for exactly the writers ahead of it, and only the
// one behind goes next. The locks are open-file-description locks: a writer that
// dies frees its slot with its last descriptor, and the queue moves on.
constexpr off_t kGuardByte = off_t(1) << 40;
constexpr uint64_t kSlots = 1 << 16;  // more writers than this waiting share slots, and wait longer

off_t slot_of(uint64_t ticket) { return kGuardByte + 1 + off_t(ticket % kSlots); }

bool lock_byte(int fd, short type, off_t at) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  while (fcntl(fd, F_OFD_SETLK, &l) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Takes the lock, waiting for whoever holds it until `deadline`: asleep in
// the kernel, woken when the lock comes free (lock_wait.h), so that writers
// queued behind the turn take no CPU from the writer whose turn it is.
bool lock_byte_by_deadline(int fd, short type, off_t at, int64_t deadline) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = 1;
  if (lock_byte(fd, type, at)) return true;
  Waiting wait;
  return lock_wait::take_by(fd, l, deadline);
}

// The turns file beside the store at `store` (registry_file::open_turns),
// a refusal reported; -1 with *error set when it cannot be had.
int open_turns(const std::string& store, LONG* error) {
  registry_file::Kind kind = registry_file::Kind::other;
  std::string reason;
  const int fd = registry_file::open_turns(store, &kind, &reason);
  if (fd >= 0) return fd;
  registry_file::report(reason);
  *error = kind == registry_file::Kind::refused ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
  return -1;
}

// A turn that is the caller's: the slot to free when the write is done
// (give_turn), -1 when the locks failed; and whether it had to wait for
// another writer.
struct Turn {
  off_t slot = -1;
  bool waited = false;
};

Turn take_turn(int fd, int64_t deadline) {
  if (!lock_byte_by_deadline(fd, F_WRLCK, kGuardByte, deadline)) return {};
  uint64_t ticket = 0;
  if (pread(fd, &ticket, sizeof ticket, 0) != ssize_t(sizeof ticket)) ticket = 0;
  const uint64_t next = ticket + 1;
  const bool counted = pwrite(fd, &next, sizeof next, 0) == ssize_t(sizeof next);
  const off_t mine = slot_of(ticket);
  const bool held = counted && lock_byte_by_deadline(fd, F_WRLCK, mine, deadline);
  lock_byte(fd, F_UNLCK, kGuardByte);
  if (!held) return {};
  // The writer before is done (or gone) once its slot is free: a look when
  // no one is ahead, a wait when someone is.
  const off_t before = slot_of(ticket + kSlots - 1);
  struct flock look {};
  look.l_type = F_RDLCK;
  look.l_whence = SEEK_SET;
  look.l_start = before;
  look.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &look) == 0 && look.l_type == F_UNLCK) return {mine, false};
  if (!lock_byte_by_deadline(fd, F_RDLCK, before, deadline)) {
    lock_byte(fd, F_UNLCK, mine);
    return {};
  }
  lock_byte(fd, F_UNLCK, before);
  return {mine, true};
}

void give_turn(int fd, off_t slot) { lock_byte(fd, F_UNLCK, slot); }

// A writer that finds the queue empty writes alone, without a ticket: it
// holds the solo byte (one writer at a time) and checks that no writer holds
// a slot or the guard; three calls instead of the ticket's seven. A writer
// that queues meanwhile finds the slot before its own free and waits for the
// lone one on SQLite's lock, for that one transaction; no one writes alone
// while any writer holds a slot, so a queued writer is passed by one lone
// writer at most.
constexpr off_t kSoloByte = kGuardByte - 1;

bool write_alone(int fd) {
  if (!lock_byte(fd, F_WRLCK, kSoloByte)) return false;  // another writes alone
  struct flock look {};
  look.l_type = F_WRLCK;
  look.l_whence = SEEK_SET;
  look.l_start = kGuardByte;
  look.l_len = off_t(1 + kSlots);
  if (fcntl(fd, F_OFD_GETLK, &look) == 0 && look.l_type == F_UNLCK) return true;
  lock_byte(fd, F_UNLCK, kSoloByte);
  return false;
}

// SQLite's hook after a commit in write-ahead-log mode: the writer's store
// was switched to it by another program (the writer opens it in rollback
// mode). The store is opened again after the call, which switches it back.
int committed_in_wal(void* flag, sqlite3*, const char*, int) {
  *static_cast<bool*>(flag) = true;
  return SQLITE_OK;
}

// The read-write connection on the store file at `path` (examined as `st`):
// journal mode DELETE, the tables made when there are none; refused, before
// anything is made or written, when they have another shape. `turns` is
// the turns file when the caller already holds a turn in it (a store it
// has just made; it becomes the connection's), else -1: the turns file is
// opened and a turn taken for the changes. 1 when the writer is open; 0
// when the path no longer names the file examined (look again); -1 with
// *error set on failure.
int open_writer(const std::string& path, const struct stat& st, const std::string& named, int turns, LONG* error) {
  *error = ERROR_REGISTRY_IO_FAILED;
  const bool held = turns >= 0;
  sqlite3* db = open_sqlite(path, SQLITE_OPEN_READWRITE, &writer);
  if (db && !opened_examined(db, path, st)) {
    sqlite3_close_v2(db);
    return 0;
  }
  int code = 0;
  Shape s = db ? shape(db, &code) : Shape::failed;
  if (!held && (s == Shape::none || s == Shape::ours)) turns = open_turns(path, error);
  off_t slot = -1;
  if (turns >= 0 && !held) slot = take_turn(turns, writer.wait.deadline).slot;
  bool ok = turns >= 0 && (held || slot >= 0) && (s == Shape::none || s == Shape::ours);
  if (ok) {
    sqlite3_stmt* mode = nullptr;
    ok = sqlite3_prepare_v2(db, "PRAGMA journal_mode=DELETE", -1, &mode, nullptr) == SQLITE_OK &&
         sqlite3_step(mode) == SQLITE_ROW && sqlite3_column_text(mode, 0) &&
         strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete") == 0;
    sqlite3_finalize(mode);
    s = ok ? shape(db, &code) : Shape::failed;  // again: another writer may have made the tables meanwhile
    ok = (s == Shape::none || s == Shape::ours) && fill_schema(db, s == Shape::none);
  }
  if (slot >= 0) give_turn(turns, slot);
  if (!ok) {
    if (db) sqlite3_close_v2(db);
    if (turns >= 0 && !held) registry_file::close_turns(turns);
    return -1;
  }
  sqlite3_wal_hook(db, committed_in_wal, &writer.wal);
  writer.db = db;
  writer.turns = turns;
  writer.named = named;
  writer.path = path;
  struct stat now;
  writer.note(stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino ? now : st);
  *error = ERROR_SUCCESS;
  return 1;
}

// Makes the missing store named `named` under a turn of its own, and opens
// the writer on it. A write that fails once the file is made removes it
// again while the turn is still held (no other writer of the layer can have
// used it then; readers take an empty file for an empty store). 1 when the
// writer is open, 0 to examine the path again (another process made the
// store first), -1 with *error set on failure.
int make_store(const std::string& named, LONG* error) {
  *error = ERROR_REGISTRY_IO_FAILED;
  registry_file::Folder folder = registry_file::prepare_folder(named);
  registry_file::report(folder.reason);
  if (folder.kind != registry_file::Kind::regular) {
    if (folder.kind == registry_file::Kind::refused) *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  const std::string path = folder.path == "/" ? "/" + folder.name : folder.path + "/" + folder.name;
  int result = -1;
  const int turns = open_turns(path, error);
  const Turn turn = turns >= 0 ? take_turn(turns, writer.wait.deadline) : Turn{};
  if (turn.slot >= 0) {
    // Its descriptor is closed at once, which drops no lock: nothing in the
    // process locks a file just made (a reader takes an empty file for an
    // empty store without a lock), and SQLite opens it afresh.
    const int made = openat(folder.fd, folder.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
      result = errno == EEXIST ? 0 : -1;
      if (result < 0) registry_file::report("registry store " + shown_path(named) + " cannot be made: " + strerror(errno));
    } else {
      ::close(made);
      struct stat st;
      const bool seen = fstatat(folder.fd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (seen && open_writer(path, st, named, turns, error) > 0) {
        result = 1;
      } else if (seen) {
        struct stat now;
        if (fstatat(folder.fd, folder.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && now.st_size == 0)
          unlinkat(folder.fd, folder.name.c_str(), 0);
      }
    }
    give_turn(turns, turn.slot);
  }
  if (result != 1 && turns >= 0) registry_file::close_turns(turns);
  ::close(folder.fd);
  return result;
}

// ---- Fork ------------------------------------------------------------------------

// A process may fork while other threads are inside calls of the layer, and
// its child may use the registry at once. Before fork the layer's handlers
// take, first, the calls' work gate (Working: other threads finish their
// work or begin a wait), then its short locks: here the file layer's gate
// and SQLite's static mutexes (registry_vfs.h); the handle table's, the
// reasons' and the turns descriptors' in their own files. None waits for
// the readers' or writers' lock, which a call holds while it waits for
// other programs. The child
// starts with both of those free and with no connection: its first call
// opens its own. What it inherited (SQLite's connections and statements,
// the texts beside them) is left as a thread of the parent may have left
// it, never used, closed or freed; the file layer sets the inherited
// files' locks back to none and registry_file closes the inherited turns
// descriptors.
void before_fork() { registry_vfs::fork_prepare(); }
void after_fork_in_parent() { registry_vfs::fork_parent(); }
void after_fork_in_child() {
  registry_vfs::fork_child();
  new (&read_lock) std::timed_mutex;
  new (&write_lock) std::timed_mutex;
  for (Connection* c : {&reader, &empty, &writer}) new (c) Connection;
}
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

// ---- Per call -----------------------------------------------------------------

// The connection for a read: the file, or the empty store; null with
// *error set when the store cannot be read.
sqlite3* connect_reader(LONG* error) {
  const std::string named = registry_file::named_path();
  const bool known = reader.db && reader.named == named;
  const registry_file::Found found = registry_file::examine(named, known ? reader.known() : registry_file::Known{});
  registry_file::report(found.reason);
  if (found.kind == registry_file::Kind::unexaminable) {
    reader.close();
    *error = ERROR_REGISTRY_IO_FAILED;
    return nullptr;
  }
  if (found.kind != registry_file::Kind::regular) {
    reader.close();
    return empty_store();
  }
  if (known && reader.same_file(found.st)) {
    if (reader.unchanged(found.st)) return reader.db;
    const Header header = read_header(reader.db);
    if (header == Header::rollback) {
      reader.note(found.st);
      return reader.db;
    }
    reader.close();
    if (header == Header::empty) return empty_store();
    *error = ERROR_REGISTRY_IO_FAILED;
    return nullptr;
  }
  switch (open_reader(found, named)) {
    case Opened::file:
      return reader.db;
    case Opened::empty:
      return empty_store();
    case Opened::failed:
      break;
  }
  *error = ERROR_REGISTRY_IO_FAILED;
  return nullptr;
}

// The connection for a write, opening (and creating) the store as needed;
// null with *error set when it cannot be written.
sqlite3* connect_writer(LONG* error) {
  const std::string named = registry_file::named_path();
  *error = ERROR_REGISTRY_IO_FAILED;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool known = writer.db && writer.named == named;
    const registry_file::Found found = registry_file::examine(named, known ? writer.known() : registry_file::Known{});
    registry_file::report(found.reason);
    switch (found.kind) {
      case registry_file::Kind::refused:
        writer.close();
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
      case registry_file::Kind::other:
      case registry_file::Kind::unexaminable:
        writer.close();
        *error = ERROR_REGISTRY_IO_FAILED;
        return nullptr;
      case registry_file::Kind::missing: {
        writer.close();
        const int made = make_store(named, error);
        if (made < 0) return nullptr;
        if (made > 0) return writer.db;
        continue;  // made by another process meanwhile: examine it
      }
      case registry_file::Kind::regular:
        break;
    }
    if (known && writer.same_file(found.st) && !writer.wal) {
      // The turns file may have changed since it was opened (made writable
      // by others): it is judged again, through its descriptor.
      std::string reason;
      const registry_file::Kind turns = registry_file::check_turns(writer.turns, writer.path, &reason);
      if (turns == registry_file::Kind::regular) return writer.db;
      registry_file::report(reason);
      writer.close();
      *error = turns == registry_file::Kind::refused ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
      return nullptr;
    }
    writer.close();
    if (found.path.empty()) continue;  // taken as known, then found changed: examine it afresh
    const int opened = open_writer(found.path, found.st, named, -1, error);
    if (opened > 0) return writer.db;
    if (opened < 0) return nullptr;
    // Replaced between the look and the open: look again.
  }
  *error = ERROR_REGISTRY_IO_FAILED;
  return nullptr;
}

// True while the writer's file is still the one the path names.
bool writer_is_current() {
  struct stat st;
  return stat(writer.named.c_str(), &st) == 0 && writer.same_file(st);
}

}  // namespace

Access::Access(bool write) {
  const int64_t start = now_ns();
  const int64_t deadline = start + (write ? write_wait_ns.load() : kReadWaitNs);
  if (!lock_by(lock_, write ? write_lock : read_lock, deadline)) {
    error = ERROR_REGISTRY_IO_FAILED;
    return;
  }
  if (!write) {
    reader.wait = {0, kReadWaitNs - (now_ns() - start), kMs / 10};
    db = connect_reader(&error);
    if (!db && error == ERROR_SUCCESS) error = ERROR_REGISTRY_IO_FAILED;  // no memory for the empty store
    in_use = db == reader.db ? &reader : db == empty.db ? &empty : nullptr;
    return;
  }
  writer.wait = {deadline, 0, kMs};
  // The turn is taken for the open store; should the path name another file
  // once a turn that had to wait is ours (deleted, replaced meanwhile), it
  // goes back and the new file is opened.
  for (int attempt = 0; attempt < 3; ++attempt) {
    db = connect_writer(&error);
    if (!db) return;
    in_use = &writer;
    if (write_alone(writer.turns)) {
      turns_ = writer.turns;
      slot_ = kSoloByte;
      return;
    }
    const Turn turn = take_turn(writer.turns, deadline);
    if (turn.slot < 0) break;
    if (!turn.waited || writer_is_current()) {
      turns_ = writer.turns;
      slot_ = turn.slot;
      return;
    }
    give_turn(writer.turns, turn.slot);
    writer.close();
  }
  db = nullptr;
  in_use = nullptr;
  error = ERROR_REGISTRY_IO_FAILED;
}

Access::~Access() {
  if (turns_ >= 0) give_turn(turns_, slot_);
  if (db && db == writer.db && writer.wal) {
    // Committed into a write-ahead log: opened again at once, in rollback
    // mode, so that readers (which refuse such a store) read it again.
    writer.close();
    LONG ignored;
    connect_writer(&ignored);
  }
  in_use = nullptr;
}

bool Access::recover() {
  if (db != reader.db || !reader.db) return false;
  const registry_file::Found found = registry_file::examine(reader.named, reader.known());
  return found.kind == registry_file::Kind::regular && reader.same_file(found.st) && roll_back_hot_journal(reader.path);
}

Working::Working() {
  if (work_depth++ == 0) {
    pthread_rwlock_rdlock(&work());
    work_held = true;
  }
}

Working::~Working() {
  if (--work_depth == 0 && work_held) {
    pthread_rwlock_unlock(&work());
    work_held = false;
  }
}

Waiting::Waiting() {
  if (!work_held) return;
  pthread_rwlock_unlock(&work());
  work_held = false;
  stepped_out_ = true;
}

Waiting::~Waiting() {
  if (!stepped_out_) return;
  pthread_rwlock_rdlock(&work());
  work_held = true;
}

std::string store_path() { return registry_file::named_path(); }

int64_t highest_key_number(sqlite3* db) {
  Stmt s(db, "SELECT max(id) FROM reg_keys");
  return s.step() == SQLITE_ROW && s.column_type(0) == SQLITE_INTEGER ? s.column_int(0) : -1;
}

bool keep_key_numbers_above(sqlite3* db, int64_t highest) {
  Stmt s(db,
         "INSERT INTO reg_keys(id, parent, name, fold) SELECT ?1, -1, x'', x''"
         " WHERE NOT EXISTS (SELECT 1 FROM reg_keys WHERE id = ?1)"
         " ON CONFLICT(parent, fold) DO UPDATE SET id = excluded.id");
  s.bind(1, highest);
  return s.run();
}

void set_write_wait_ms(unsigned ms) { write_wait_ns = ms ? int64_t(ms) * kMs : kWriteWaitNs; }

// ---- Statements ---------------------------------------------------------------

Stmt::Stmt(sqlite3* db, const char* sql) {
  Connection* c = in_use && in_use->db == db ? in_use : nullptr;
  if (c) {
    CachedStatement& cs = c->statements[sql];
    if (!cs.in_use) {
      if (!cs.stmt && sqlite3_prepare_v2(db, sql, -1, &cs.stmt, nullptr) != SQLITE_OK) cs.stmt = nullptr;
      cs.in_use = true;
      in_use_ = &cs.in_use;
      s_ = cs.stmt;
      ok_ = s_ != nullptr;
      return;
    }
  }
  ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
}

Stmt::~Stmt() {
  if (!in_use_) {
    sqlite3_finalize(s_);
    return;
  }
  if (s_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  *in_use_ = false;
}

void Stmt::bind(int i, const void* p, size_t n) {
  static const char none = 0;
  ok_ = ok_ && sqlite3_bind_blob64(s_, i, n ? p : &none, n, SQLITE_TRANSIENT) == SQLITE_OK;
}

std::vector<uint8_t> Stmt::column_blob(int i) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, i));
  const int n = sqlite3_column_bytes(s_, i);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

}  // namespace registry_db
