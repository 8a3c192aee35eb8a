// Registry stand-in: the Win32 registry calls the system makes, kept in an
// SQLite database so that several processes can read and write it at once and
// a process that dies mid-write loses nothing that was committed.
//
// Database file: the file named by KELVRO_REGISTRY_FILE when that variable is
// set and non-empty, else $XDG_CONFIG_HOME/kelvro/registry.sqlite (an absolute
// XDG_CONFIG_HOME only), else <home>/.config/kelvro/registry.sqlite, where the
// home is HOME when it is an absolute path and otherwise the password
// database's home of the effective user (never the current folder). The
// variables are read on every call, so a test can point each case at a fresh
// file; and the file is found again on every call (compared by device and
// inode with the one open), so a store deleted while a process runs is made
// again by its next write, and one replaced is read and written as it now is.
//
// The store is the caller's own. Its path is walked one name at a time
// (winapi/path_trust.h): a link anywhere on it is followed when the caller
// or root made it (a ~/.config linked into a dotfiles folder, a /home moved
// elsewhere by root) and refused when another user did, at any depth; every
// folder passed must belong to the caller or root and, where others may
// write in it, be sticky, so that nobody else can change what the path
// names while SQLite uses it. The file must belong to the effective user,
// and so must its folder; no other user may write either of them: write by
// their group counts as the owner's own when that group holds the owner
// alone (a group of its own, as umask 002 leaves folders) and no extended
// ACL stands behind the group's bits (winapi/group_write.h).
// A store that does not pass is refused, whatever path names it: reads
// answer as an empty registry, writes fail with ERROR_ACCESS_DENIED. A
// store that cannot be examined (a folder on its path the caller may not
// search) is an error, never an empty registry: reads and writes answer
// ERROR_REGISTRY_IO_FAILED. Either way the reason, naming the path and
// what would make it acceptable (the owner it must have, the bits to
// clear), is written to standard error once per process and kept
// (registry_store_refusal) until another reason replaces it. A store in use
// is checked again whenever the file at the path, its owner, group or mode
// changes (at every call while its group or others have write bits), and
// its turns file before every write.
//
// Reads (RegOpenKeyExW, RegQueryValueExW) open the file read-only: they never
// create, write or lock it for writing, and wait at most half a second in all
// for a writer that holds it (time spent waiting: a read slowed by a loaded
// machine keeps its half second). A missing file, a path that is not a regular
// file, or a file with no tables reads as an empty registry (only the roots).
// A store that holds anything else and cannot be read answers
// ERROR_REGISTRY_IO_FAILED, never "not found": the store busy past the half
// second, a file that is no store of this layer, one whose tables have other
// columns or keys (refused before anything is read from or written into it),
// one in SQLite's write-ahead-log mode (reading it would create files beside
// it). One thing a read does write: a journal left by a writer that died
// mid-commit is rolled back by the next process that opens the store, so that
// what was committed is read (when the caller may write the file; else the
// read fails).
//
// Only a write creates the file (mode 0600, and its folders, mode 0700,
// each made inside the folder before it as the walk found it); a write to a
// path that exists as anything but a regular file fails with
// ERROR_REGISTRY_IO_FAILED, and nothing is created beside it. A write that
// fails after making the file removes it: no empty store is left. Writers
// are served in turn: beside the store, writers (never readers) keep a file
// of their own, "<store>-turns" (mode 0600), whose locks queue them in the
// order they came; each then writes in an IMMEDIATE transaction with a
// rollback journal. So writers from several processes wait for the ones
// ahead of them instead of failing or starving, asleep until the kernel
// hands them their turn (a hundred writers queued take no CPU from the one
// writing), one that dies or is killed gives its place up, and a reader
// needs no file beside the database. The turns file
// is used only when it is the caller's own regular file with a single name,
// opened without following a link, that no other user may write (judged as
// the store is); any other (another user's, a link, a second name of
// another file, one others may write) is refused like a store, before
// anything is written to it or made beside it. A write waits two minutes at most in all:
// behind a writer that is stopped (not gone) it then fails with
// ERROR_REGISTRY_IO_FAILED. A write switches a store in write-ahead-log mode
// back to the rollback journal.
//
// Semantics follow Win32 where the system's code relies on them:
// - Roots HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
//   HKEY_USERS always exist and need no closing.
// - Key paths are "\"-separated; a trailing "\" is ignored, a leading one or an
//   empty component is ERROR_BAD_PATHNAME. Key and value names compare without
//   regard to case (a to z folded) and keep the case they were created with.
// - Values keep their type (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
//   REG_MULTI_SZ, REG_QWORD or any other number) and their bytes as given;
//   nothing is added or checked, so a reader must not assume a terminator.
// - RegQueryValueExW: no buffer gives the size; a buffer that is too small
//   gives ERROR_MORE_DATA with the needed size.
// - A handle remembers the access it was opened with: querying needs
//   KEY_QUERY_VALUE, setting or deleting a value KEY_SET_VALUE.
// - A handle to a key that was deleted (by this process or another, or with
//   the whole store) answers ERROR_KEY_DELETED to every call but
//   RegCloseKey, whatever was made since: a store never gives a key's
//   number twice, and stores number their keys apart (registry_db.h). A
//   store written by an earlier build is used as it is (its tables are not
//   converted; that build goes on using it beside this one). A process of
//   a build before the key numbers' mark does not keep it, so it can still
//   bring a number back, and a handle to a key deleted then reaches the key
//   that took its number instead of answering ERROR_KEY_DELETED: when it
//   deletes the newest keys (the next key made, by either build, takes the
//   highest number left plus one), or when it makes the store again (its
//   keys are numbered from 1, as the removed store's were).
//
// Every SQL statement is fixed text; names and data reach SQLite only as bound
// parameters.
//
// A process may fork at any moment while other threads use the registry,
// and the child may call it at once, before an exec or without one: it
// opens connections of its own and never uses, closes or frees its
// parent's (SQLite forbids carrying a connection across fork); handles stay
// valid in it. A fork waits for calls of other threads to finish their own
// work or to begin a wait, never for a wait (for another thread's call, a
// writer's turn, another program): so no thread of the parent is inside
// the layer, or inside the memory allocator on its behalf, when the child
// starts (winapi/registry_db.h, registry_vfs.h).
//
// Threads may share the layer. Reads take the process's readers' lock and
// writes its writers' lock, each for no longer than the call's own wait: a
// read never waits behind a write of its own process (it keeps its half
// second while another thread waits for its turn or for another program),
// and a write behind another write of the process fails at the end of its
// own wait. Handles may be used and closed from any thread.
//
// Tested by tests/registry/registry_test.cpp, registry_recovery_test.cpp,
// registry_contention_test.cpp, registry_owner_test.cpp,
// registry_user_test.cpp, registry_handle_test.cpp and
// registry_fork_test.cpp.
#pragma once

#include <cstdint>

#include "winapi/base.h"
#include "winapi/winerror.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define KELVRO_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<intptr_t>(int32_t(v)))))
#define HKEY_CLASSES_ROOT KELVRO_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER KELVRO_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE KELVRO_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS KELVRO_PREDEFINED_HKEY(0x80000003u)

// Result codes are the system error numbers of winapi/winerror.h.

// Value types.
enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

// Access rights.
enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_NOTIFY = 0x0010,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// Options and dispositions of RegCreateKeyExW.
enum : DWORD {
  REG_OPTION_NON_VOLATILE = 0,
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR klass, DWORD options, REGSAM access,
                     LPVOID security, PHKEY result, LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some), with
// its values. An empty subkey names the key itself; a root cannot be deleted.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey);
// Deletes the subkey and everything below it; a null or empty subkey deletes the
// key's subkeys and values but keeps the key.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subkey);
LONG RegCloseKey(HKEY key);

// The database file the next call will use (for messages and tests); empty
// when there is none (no home folder). The text stays valid until the
// calling thread's next call of this function.
const char* registry_database_path();
// The last reason the store or its turns file was refused (its owner, its
// folder's owner or mode, a link another user made, ...) or could not be
// examined, kept until another reason replaces it; an empty text when there
// was none. The text stays valid until the calling thread's next call of
// this function.
const char* registry_store_refusal();
// For tests: how long a write waits in all for other writers and for the
// store (default two minutes); 0 restores the default.
void registry_set_write_wait_ms(unsigned ms);
