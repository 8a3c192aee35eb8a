// The registry stand-in's connections to its SQLite store (internal to
// winapi/registry.cpp): finding the store again on every call, opening it
// for reading or for writing, the writers' turns, and statements.
//
// Reading opens the file read-only and never creates, writes or locks it for
// writing; the only exception is recovery: a hot journal left by a writer
// that died mid-commit is rolled back (by a read-write connection that
// writes nothing new), so that what was committed is read. A missing store,
// a path that is no regular file, a file with no tables and a store refused
// as not the caller's own (registry_file.h) read as an empty store in memory.
// Anything else that cannot be read is an error: a path that cannot be
// examined, the store busy past the reader's half second, a file that is no
// store, a store in write-ahead-log mode (reading it would create files
// beside it), tables of another shape.
//
// Writing takes the caller's turn first, then runs an IMMEDIATE transaction
// with a rollback journal. Turns are tickets served in order, kept in a file
// beside the store that only writers make and use ("<store>-turns"): a
// writer waits in the kernel for the writer just ahead of it to finish,
// instead of polling SQLite's lock with growing sleeps while the writer
// that just committed takes it again. The wait sleeps until the kernel
// wakes it (lock_wait.h), so writers queued take no CPU from the one
// writing, and ends at the call's deadline behind a writer that is stopped;
// one that dies gives its turn up with its descriptors. A writer that finds no one queued writes alone, without
// a ticket (one that queues meanwhile waits for that one transaction). A
// missing store is created (mode 0600, its folders 0700) with the tables,
// under a turn taken first; a write that fails there removes the empty file
// it made. A store in write-ahead-log mode is switched back to the rollback
// journal; a store of another shape is refused before anything is made or
// written.
//
// SQLite is handed the path the checked walk found, with no link left in
// it, and opens it without following any; the file it opened is then
// compared (device and inode) with the one examined. Besides SQLite's own,
// the layer opens the store only with O_PATH descriptors: closing any other
// descriptor of the file would drop the locks SQLite holds on it for
// another thread of the process.
//
// The store is found again on every call: the path is examined (one stat)
// and compared with the device and inode of the open connection; a deleted,
// replaced or moved store is opened afresh. A reader reads the file's header
// again (through SQLite's own descriptor) when the file's times or size have
// changed (another program may have switched it to write-ahead logging); a
// writer learns of such a switch from SQLite when it commits, and opens the
// store again at once, which switches it back.
//
// Threads: reads take the readers' lock, writes the writers' lock, each
// waiting no longer than the call's own deadline (a read's half second, a
// write's wait): a read never waits behind a write of its own process, and
// one write behind another fails at its deadline. Each connection carries
// what its busy handler may still wait in the current call (a writer's
// deadline, a reader's waiting left).
//
// Fork: a fork waits for the calls' own work (Working, below), and for the
// short sections of the layer's own SQLite file layer (registry_vfs.h),
// through which the connections open the store; the calls' waits, and the
// readers' and writers' locks, are never waited for. A forked child starts
// with both locks free and no connection; the inherited ones are left
// untouched, their files' SQLite locks set back to none, their turns
// descriptors closed.
//
// Tested by tests/registry/registry_recovery_test.cpp, registry_test.cpp,
// registry_contention_test.cpp, registry_user_test.cpp,
// registry_handle_test.cpp and registry_fork_test.cpp.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "winapi/base.h"
#include "winapi/winerror.h"

namespace registry_db {

// The store for one call of the registry: the connection and, for a write,
// the caller's turn among writers, held (with the process's readers' or
// writers' lock) until the object ends. `error` is ERROR_SUCCESS,
// ERROR_REGISTRY_IO_FAILED (the store cannot be examined, read or written,
// or the wait ran out) or ERROR_ACCESS_DENIED (a write to a store, or beside
// a turns file, that is not the caller's own). A read waits at most half a
// second in all (for the readers' lock and in SQLite's busy handler, while
// opening, recovering and reading; its own work does not count, so that a
// read slowed by a loaded machine still waits its half second); a write
// waits for the lock and its turn and then on SQLite's lock (held only by
// a program that does not take turns) until the end of its write wait.
class Access {
 public:
  explicit Access(bool write);
  ~Access();
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // For a read that met a hot journal (SQLITE_READONLY_ROLLBACK) after its
  // connection was opened: rolls the journal back; true when the read may
  // be tried again.
  bool recover();

  LONG error = ERROR_SUCCESS;
  sqlite3* db = nullptr;

 private:
  std::unique_lock<std::timed_mutex> lock_;  // the readers' or the writers' lock
  int turns_ = -1;  // the turns file and the slot that hold the caller's turn
  int64_t slot_ = -1;
};

// A statement of a connection: taken from its cache (prepared on first use),
// or prepared for this use alone while the cached one is busy.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  void bind(int i, int64_t v) { ok_ = ok_ && sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
  void bind(int i, const void* p, size_t n);
  void bind(int i, const std::u16string& s) { bind(i, s.data(), s.size() * 2); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  bool run() { return step() == SQLITE_DONE; }
  int64_t column_int(int i) { return sqlite3_column_int64(s_, i); }
  int column_type(int i) { return sqlite3_column_type(s_, i); }
  std::vector<uint8_t> column_blob(int i);

 private:
  sqlite3_stmt* s_ = nullptr;
  bool* in_use_ = nullptr;  // the cache entry's flag, when taken from the cache
  bool ok_ = false;
};

// A registry call's own work, which a fork waits for. While a thread of the
// process is inside a call (from its start to its end, outside its waits),
// a fork waits for it to finish or to begin a wait; a fork never waits for
// a wait (for the readers' or writers' lock, a turn, SQLite's lock), which
// steps out of the work (Waiting). So a child never starts while another
// thread of its parent is inside the layer's code, nor inside the memory
// allocator on its behalf: an allocator that takes no lock of its own
// around fork (AddressSanitizer's, in the sanitizer build) would leave the
// child waiting for good on a lock held at that moment. Every entry point
// of registry.h holds one; nested ones are free.
class Working {
 public:
  Working();
  ~Working();
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
};

// A wait within a call: out of the call's work (above) until it ends.
class Waiting {
 public:
  Waiting();
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  bool stepped_out_ = false;
};

// The path the next call will use (empty when there is none).
std::string store_path();

// Key numbers. A key's number (its row id, which a handle holds) is never
// given twice in a store, so that a handle never reaches a key made after
// its own was deleted. SQLite gives a new row the highest id plus one; so
// the highest id never goes down: beside the keys, reg_keys holds one row
// that is no key, the mark (parent -1, an empty name, under no root), whose
// id is kept at the highest a deleted key has had. A store starts its mark
// at a random number in [2^32, 2^32 + 2^61), so that the keys of two stores
// (one removed, the next made in its place) are numbered apart; a store
// made before the mark existed gets one, above its keys, at the next
// opening for a write (a program built before keeps reading and writing
// it: the tables are as they were). Within a write transaction: the
// highest number before keys are deleted (-1 on failure), then, once they
// are, the mark kept at least there.
int64_t highest_key_number(sqlite3* db);
bool keep_key_numbers_above(sqlite3* db, int64_t highest);

// How long a write waits in all (0: the default, two minutes).
void set_write_wait_ms(unsigned ms);

}  // namespace registry_db
