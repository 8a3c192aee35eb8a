// The registry store: configuration values, window rectangles and file
// settings kept under one registry key, the configuration key.
//
// The configuration key is HKEY_CURRENT_USER
// "SOFTWARE\Kelvro\Kelvro Orvane-64 13.0 Unicode" unless the name "INIFILE"
// (command line first, then the environment) gives another: upper-cased,
// leading "\" skipped, then each root name of the table in turn
// ("HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_USERS") that starts the text selects that root and is skipped with the
// separator after it. The key is worked out once and kept while non-empty.
//
// A value name may carry a subkey path: "WindowRects\main" is the value
// "main" of the subkey "WindowRects" (a "\" in the first position does not
// count). Strings are REG_SZ, byte blocks REG_BINARY, integers decimal text.
// Keys are opened and closed within each operation.
//
// Reading never fails: a missing key or value, a value of another type, a
// value too large for the buffer or a database failure gives the default.
// Writers return 1 or 0; on failure they pass a warning text to the warning
// hook (empty unless installed). When the off hook answers non-zero, writers
// touch nothing and return 0.
//
// Single-threaded: the key path, its root and the held string are statics.
//
// Tested by tests/config/registry_store_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "winapi/registry.h"

// Capacity of key paths built here (255 units and a terminator).
constexpr size_t kRegistryPathUnits = 256;

// ---- Generic operations (root and key path given) ----------------------

// The stored REG_SZ or REG_EXPAND_SZ value, terminated, in `buffer` (at most
// capacity - 1 units) or, with no buffer, in a held allocation valid until the
// next call; otherwise `fallback` copied there (cut to fit). Null only when an
// allocation fails.
const char16_t* registry_read_string(const char16_t* name, const char16_t* fallback, char16_t* buffer,
                                     size_t capacity, HKEY root, const char16_t* path);
// Bytes read into `buffer` (the stored type is not checked), 0 on any failure.
size_t registry_read_binary(const char16_t* name, void* buffer, size_t size, HKEY root, const char16_t* path);
// The value read as a string of at most 31 units, as a decimal integer; the
// default when that is empty.
int32_t registry_read_int(const char16_t* name, int32_t fallback, HKEY root, const char16_t* path);
int registry_write_string(const char16_t* name, const char16_t* text, HKEY root, const char16_t* path);
int registry_write_binary(const char16_t* name, const void* data, size_t size, HKEY root, const char16_t* path);
// 1 when the value was deleted or did not exist (the key is created if missing).
int registry_delete_value(const char16_t* name, HKEY root, const char16_t* path);

// Copies the table name of `root` (terminated, cut to capacity); its length,
// 0 when the handle is not in the table.
size_t root_key_name(HKEY root, char16_t* buffer, size_t capacity);
// Skips leading root names (as for "INIFILE", without upper-casing) and
// returns the rest; *root is HKEY_CURRENT_USER unless a name matched.
const char16_t* parse_root_prefix(const char16_t* path, HKEY* root);
// Writes into `out` the key path, joined with "\" to the subkey part of
// `value_name` when it has one, and returns the value part (a pointer into
// value_name). Null when the combined path does not fit `capacity`.
const char16_t* split_value_path(const char16_t* key_path, const char16_t* value_name, char16_t* out,
                                 size_t capacity);

// Optional hooks of the session layer. The off hook, when it answers
// non-zero, makes the configuration key a single blank and every writer a
// no-op. The warning hook receives the text of a failed write.
void registry_set_off_hook(int (*hook)());
void registry_set_warning_hook(void (*hook)(const char16_t* text));

// ---- The configuration key ----------------------------------------------

// The configuration key's path (at most 255 units); its root goes to *root.
const char16_t* registry_root_key(HKEY* root);
const char16_t* config_key_path();
// Forgets the configuration key, so the next use works it out again.
void registry_store_reset();
// 1 when the configuration key opens for reading, else 0.
int config_key_exists();
LONG config_subkey_open(const char16_t* subkey, REGSAM access, HKEY* key);
// With `recreate` set, the subkey and its whole tree are deleted first.
LONG config_subkey_create(const char16_t* subkey, REGSAM access, HKEY* key, int recreate);
LONG config_subkey_delete(const char16_t* subkey);

const char16_t* config_read_string(const char16_t* name, const char16_t* fallback, char16_t* buffer,
                                   size_t capacity);
size_t config_read_binary(const char16_t* name, void* buffer, size_t size);
int32_t config_read_int(const char16_t* name, int32_t fallback);
int config_write_string(const char16_t* name, const char16_t* text);
int config_write_binary(const char16_t* name, const void* data, size_t size);
// Writes the integer as decimal text.
int config_write_int(const char16_t* name, int32_t value);
int config_delete_value(const char16_t* name);

// "files\file_stack_size" as an integer.
int32_t file_stack_size_setting(int32_t fallback);
// "files\" + name as a held string (valid until the next string read).
const char16_t* files_setting_read(const char16_t* name);
int files_setting_write(const char16_t* name, const char16_t* text);
