// Registry stand-in: the Win32 registry calls the system makes, kept in an
// SQLite database so that several processes can read and write it at once and
// a process that dies mid-write loses nothing that was committed.
//
// Database file: the file named by KELVRO_REGISTRY_FILE when that variable is
// set and non-empty, else $XDG_CONFIG_HOME/kelvro/registry.sqlite (an absolute
// XDG_CONFIG_HOME only), else $HOME/.config/kelvro/registry.sqlite. The
// variable is read on every call, so a test can point each case at a fresh file.
//
// Reads (RegOpenKeyExW, RegQueryValueExW) open the file read-only: they never
// create, write or lock it for writing, and wait at most half a second for a
// writer that holds it. A missing file, or a path that is not a regular file,
// reads as an empty registry (only the roots). Only a write creates the file
// (and its folders); a write to a path that exists as anything but a regular
// file fails with ERROR_REGISTRY_IO_FAILED, and nothing is created beside it.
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
// - A key deleted while a handle to it is open answers ERROR_KEY_DELETED.
//
// Every SQL statement is fixed text; names and data reach SQLite only as bound
// parameters. Writes run in IMMEDIATE transactions with a rollback journal
// and a long busy timeout, so concurrent writers from several processes wait
// for each other instead of failing or losing values, and a reader needs no
// file beside the database. A process that forks gets its own
// connection in the child (a connection is never used across fork). Calls are
// serialised by one process-wide mutex, so threads may share the layer.
//
// Tested by tests/registry/registry_test.cpp.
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

// The database file the next call will use (for messages and tests).
const char* registry_database_path();
