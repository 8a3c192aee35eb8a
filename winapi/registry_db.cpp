// The registry stand-in's connections (see registry_db.h).
//
// Divisions: time and the busy handler; the store file's header; the shape
// of the tables; the three connections (the file read-only, the file
// read-write, an empty store in memory) and how each is opened; recovery of a
// hot journal; the writers' turn; Access, which puts them together per call;
// statements.
//
// Cost of a call on a store already open: one lstat; for a read after a
// write to the file, one pread of the header. A write
// adds its turn: alone, the solo byte's lock and unlock and a look at the
// queue; queued, the guard's lock and unlock, the ticket's read and write,
// its slot's lock and unlock, a look at the slot before (and when that slot
// is held, the wait and an lstat once the turn is its own).
//
// Tested by tests/registry/registry_recovery_test.cpp and registry_test.cpp.
#include "winapi/registry_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "winapi/registry_file.h"
#include "winapi/winerror.h"

namespace registry_db {
namespace {

// ---- Time ---------------------------------------------------------------

constexpr int64_t kMs = 1000000;
// A reader never waits long for anyone (a writer holding the store for long
// makes a read fail, never hang); a writer waits its turn and then, for a
// program that takes no turns, at most this long.
constexpr int64_t kReadWaitNs = 500 * kMs;
constexpr int64_t kWriteWaitNs = 120000 * kMs;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t write_wait_ns = kWriteWaitNs;
int64_t call_deadline = 0;  // the end of the current call's wait
int64_t call_poll_ns = 0;   // its longest sleep between two tries

// SQLite's busy handler for every connection: short sleeps until the call's
// deadline (SQLite's own handler sleeps up to 100 ms at a time). A reader
// tries every 0.1 ms: between two writers' commits the store is free only
// for a fraction of a millisecond. A writer waits for readers to finish
// their query, or for a program that takes no turns.
int busy_wait(void*, int count) {
  const int64_t left = call_deadline - now_ns();
  if (left <= 0) return 0;
  int64_t step = count < 20 ? kMs / 10 : call_poll_ns;
  if (step > left) step = left;
  timespec ts{0, long(step)};
  nanosleep(&ts, nullptr);
  return 1;
}

// ---- The file's header ----------------------------------------------------

enum class Header { empty, rollback, wal, foreign, failed };

// What the first 100 bytes say: an empty file, a store with a rollback
// journal, one in write-ahead-log mode (bytes 18 and 19 are 2), or no
// store this layer can read.
Header read_header(int fd) {
  unsigned char h[100];
  const ssize_t n = pread(fd, h, sizeof h, 0);
  if (n < 0) return Header::failed;
  if (n == 0) return Header::empty;
  if (n < ssize_t(sizeof h) || memcmp(h, "SQLite format 3", 16) != 0) return Header::foreign;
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

// Creates the tables (when `create`) and the four roots, in one transaction.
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
  int fd = -1;     // the store file: a reader reads its header through it
  int turns = -1;  // the writer's turns file
  pid_t pid = 0;
  std::string named;  // the path as named
  dev_t dev = 0;      // the file that is open
  ino_t ino = 0;
  uid_t owner = 0;
  bool wal = false;  // the writer committed in write-ahead-log mode (another program switched the store)
  timespec mtime{}, ctime{};
  off_t size = 0;
  std::unordered_map<const char*, CachedStatement> statements;  // keyed by the (static) SQL text

  bool same_file(const struct stat& st) const { return db && st.st_dev == dev && st.st_ino == ino; }
  bool unchanged(const struct stat& st) const {
    return st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           st.st_ctim.tv_sec == ctime.tv_sec && st.st_ctim.tv_nsec == ctime.tv_nsec;
  }
  registry_file::Known known() const { return {dev, ino, owner}; }
  void note(const struct stat& st) {
    dev = st.st_dev;
    ino = st.st_ino;
    owner = st.st_uid;
    mtime = st.st_mtim;
    ctime = st.st_ctim;
    size = st.st_size;
  }
  void close() {
    for (auto& [sql, c] : statements) sqlite3_finalize(c.stmt);
    statements.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    // Safe while no connection of this process holds a lock on the file:
    // closing any descriptor of it drops the process's POSIX locks, and
    // every call ends its transaction before the next one opens a file.
    forget_files();
  }
  // Inherited across fork: the parent's connection and statements are never
  // touched (their memory is left alone); the descriptors are only closed
  // (the child holds no POSIX lock, and a turn the parent holds stays the
  // parent's while its own descriptor is open).
  void forget_if_forked() {
    const pid_t self = getpid();
    if (pid == self) return;
    if (db) {
      db = nullptr;
      statements = {};
    }
    forget_files();
    pid = self;
  }
  // Closes the descriptors and forgets which file was open.
  void forget_files() {
    if (fd >= 0) ::close(fd);
    if (turns >= 0) ::close(turns);
    fd = turns = -1;
    named.clear();
    dev = 0;
    ino = 0;
    wal = false;
  }
};

// The file read-only; the file read-write; an empty store in memory standing
// for a missing, unusable or refused one.
Connection reader, writer, empty;

// Opens `path` with SQLite; null on failure.
sqlite3* open_sqlite(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, busy_wait, nullptr);
  return db;
}

sqlite3* empty_store() {
  empty.forget_if_forked();
  if (empty.db) return empty.db;
  sqlite3* db = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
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
  sqlite3* db = open_sqlite(path, SQLITE_OPEN_READWRITE);
  if (!db) return false;
  bool ok = sqlite3_db_readonly(db, "main") == 0 && exec(db, "SELECT count(*) FROM sqlite_master");
  sqlite3_close_v2(db);
  return ok;
}

// ---- Opening ---------------------------------------------------------------------

enum class Opened { file, empty, failed };

// The read-only connection on a regular file that `found` describes.
Opened open_reader(const registry_file::Found& found, const std::string& named) {
  reader.close();
  const int fd = open(found.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino) {
    if (fd >= 0) ::close(fd);
    return Opened::failed;
  }
  const Header header = read_header(fd);
  if (header != Header::rollback) {
    ::close(fd);
    return header == Header::empty ? Opened::empty : Opened::failed;
  }
  sqlite3* db = open_sqlite(found.path, SQLITE_OPEN_READONLY);
  int code = 0;
  Shape s = db ? shape(db, &code) : Shape::failed;
  if (s == Shape::failed && code == SQLITE_READONLY_ROLLBACK && roll_back_hot_journal(found.path)) s = shape(db, &code);
  if (s != Shape::ours) {
    if (db) sqlite3_close_v2(db);
    ::close(fd);
    return s == Shape::none ? Opened::empty : Opened::failed;
  }
  reader.db = db;
  reader.fd = fd;
  reader.pid = getpid();
  reader.named = named;
  reader.note(st);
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

// Takes the lock, waiting for whoever holds it until the call's deadline.
// Linux has no timed wait for a file lock, and a blocking one would wait
// without end behind a writer that is stopped (not gone: the kernel frees a
// dead writer's locks). So the wait looks again after sleeps that grow from
// 20 us to 1 ms: the writer ahead is seen done within a millisecond, and the
// order of the tickets, not the lock, decides who goes next.
bool lock_byte_by_deadline(int fd, short type, off_t at) {
  int64_t step = kMs / 50;
  for (;;) {
    if (lock_byte(fd, type, at)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const int64_t left = call_deadline - now_ns();
    if (left <= 0) return false;
    timespec ts{0, long(std::min(step, left))};
    nanosleep(&ts, nullptr);
    step = std::min(step * 2, kMs);
  }
}

// The turns file beside the store at `store`: the caller's own regular file,
// never reached through a link. -1 when it cannot be had.
int open_turns(const std::string& store) {
  const int fd = open((store + "-turns").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A turn that is the caller's: the slot to free when the write is done
// (give_turn), -1 when the locks failed; and whether it had to wait for
// another writer.
struct Turn {
  off_t slot = -1;
  bool waited = false;
};

Turn take_turn(int fd) {
  if (!lock_byte_by_deadline(fd, F_WRLCK, kGuardByte)) return {};
  uint64_t ticket = 0;
  if (pread(fd, &ticket, sizeof ticket, 0) != ssize_t(sizeof ticket)) ticket = 0;
  const uint64_t next = ticket + 1;
  const bool counted = pwrite(fd, &next, sizeof next, 0) == ssize_t(sizeof next);
  const off_t mine = slot_of(ticket);
  const bool held = counted && lock_byte_by_deadline(fd, F_WRLCK, mine);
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
  if (!lock_byte_by_deadline(fd, F_RDLCK, before)) {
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

// The read-write connection on the store file open as `fd` (its status
// `st`, its path `path`): journal mode DELETE, the tables made when there
// are none; refused, before anything is made or written, when they have
// another shape. Takes and gives back a turn of its own for the changes.
bool open_writer(const std::string& path, int fd, const struct stat& st, const std::string& named) {
  sqlite3* db = open_sqlite(path, SQLITE_OPEN_READWRITE);
  int code = 0;
  Shape s = db ? shape(db, &code) : Shape::failed;
  const int turns = s == Shape::none || s == Shape::ours ? open_turns(path) : -1;
  const off_t slot = turns >= 0 ? take_turn(turns).slot : -1;
  bool ok = slot >= 0;
  if (ok) {
    sqlite3_stmt* mode = nullptr;
    ok = sqlite3_prepare_v2(db, "PRAGMA journal_mode=DELETE", -1, &mode, nullptr) == SQLITE_OK &&
         sqlite3_step(mode) == SQLITE_ROW && sqlite3_column_text(mode, 0) &&
         strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete") == 0;
    sqlite3_finalize(mode);
    s = ok ? shape(db, &code) : Shape::failed;  // again: another writer may have made the tables meanwhile
    ok = (s == Shape::none || s == Shape::ours) && fill_schema(db, s == Shape::none);
    give_turn(turns, slot);
  }
  if (!ok) {
    if (db) sqlite3_close_v2(db);
    if (turns >= 0) ::close(turns);
    ::close(fd);
    return false;
  }
  sqlite3_wal_hook(db, committed_in_wal, &writer.wal);
  writer.db = db;
  writer.fd = fd;
  writer.turns = turns;
  writer.pid = getpid();
  writer.named = named;
  struct stat now;
  writer.note(fstat(fd, &now) == 0 ? now : st);
  return true;
}

// ---- Per call -----------------------------------------------------------------

// The connection for a read: the file, or the empty store; null with
// *error set when the store cannot be read.
sqlite3* connect_reader(LONG* error) {
  reader.forget_if_forked();
  const std::string named = registry_file::named_path();
  const bool known = reader.db && reader.named == named;
  const registry_file::Found found = registry_file::examine(named, known ? reader.known() : registry_file::Known{});
  registry_file::report(found.reason);
  if (found.kind != registry_file::Kind::regular) {
    reader.close();
    return empty_store();
  }
  if (known && reader.same_file(found.st)) {
    if (reader.unchanged(found.st)) return reader.db;
    const Header header = read_header(reader.fd);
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
  writer.forget_if_forked();
  const std::string named = registry_file::named_path();
  *error = ERROR_REGISTRY_IO_FAILED;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool known = writer.db && writer.named == named;
    const registry_file::Found found = registry_file::examine(named, known ? writer.known() : registry_file::Known{});
    registry_file::report(found.reason);
    if (found.kind == registry_file::Kind::refused) {
      writer.close();
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    if (found.kind == registry_file::Kind::other) {
      writer.close();
      return nullptr;
    }
    if (found.kind == registry_file::Kind::regular && known && writer.same_file(found.st) && !writer.wal) {
      return writer.db;
    }
    writer.close();
    int fd;
    std::string path = found.path;
    if (found.kind == registry_file::Kind::missing) {
      const std::string problem = registry_file::prepare_folder(named);
      if (!problem.empty()) {
        registry_file::report(problem);
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // made by another process meanwhile: examine it
      path = named;
    } else {
      fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (found.kind == registry_file::Kind::regular &&
         (st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino))) {
      ::close(fd);
      continue;  // replaced between the look and the open
    }
    if (!open_writer(path, fd, st, named)) return nullptr;
    return writer.db;
  }
  return nullptr;
}

// True while the writer's file is still the one the path names.
bool writer_is_current() {
  struct stat st;
  return stat(writer.named.c_str(), &st) == 0 && writer.same_file(st);
}

}  // namespace

Access::Access(bool write) {
  call_deadline = now_ns() + (write ? write_wait_ns : kReadWaitNs);
  call_poll_ns = write ? kMs : kMs / 10;
  if (!write) {
    db = connect_reader(&error);
    if (!db && error == ERROR_SUCCESS) error = ERROR_REGISTRY_IO_FAILED;  // no memory for the empty store
    return;
  }
  // The turn is taken for the open store; should the path name another file
  // once a turn that had to wait is ours (deleted, replaced meanwhile), it
  // goes back and the new file is opened.
  for (int attempt = 0; attempt < 3; ++attempt) {
    db = connect_writer(&error);
    if (!db) return;
    if (write_alone(writer.turns)) {
      turns_ = writer.turns;
      slot_ = kSoloByte;
      return;
    }
    const Turn turn = take_turn(writer.turns);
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
}

bool Access::recover() {
  if (db != reader.db || !reader.db) return false;
  const registry_file::Found found = registry_file::examine(reader.named, reader.known());
  return found.kind == registry_file::Kind::regular && reader.same_file(found.st) && roll_back_hot_journal(found.path);
}

std::string store_path() { return registry_file::named_path(); }

void set_write_wait_ms(unsigned ms) { write_wait_ns = ms ? int64_t(ms) * kMs : kWriteWaitNs; }

// ---- Statements ---------------------------------------------------------------

Stmt::Stmt(sqlite3* db, const char* sql) {
  Connection* c = db == reader.db ? &reader : db == writer.db ? &writer : db == empty.db ? &empty : nullptr;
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
