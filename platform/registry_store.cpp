// The registry store (see registry_store.h): the root table and "INIFILE"
// parsing, string, binary and integer values with subkey paths, writers with
// their hooks, and the operations on the configuration key.
//
// Every key is opened and closed within one operation through the registry
// stand-in (winapi/registry.h).
//
// Tested by tests/config/registry_store_test.cpp.
#include "platform/registry_store.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/config_text.h"
#include "strings/gnumber.h"
#include "strings/gstring.h"

namespace {

using cfgtext::view;

const char16_t kDefaultPath[] = u"SOFTWARE\\Kelvro\\Kelvro Orvane-64 13.0 Unicode";

struct RootName {
  const char16_t* name;
  HKEY root;
};
RootName root_table[5];
bool root_table_ready = false;

// Fills the table on first use. Loops over it stop at the null name in the last entry, so a
// further root needs a larger array and a place before that entry.
void root_table_init() {
  if (root_table_ready) return;
  root_table[0] = {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT};
  root_table[1] = {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER};
  root_table[2] = {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE};
  root_table[3] = {u"HKEY_USERS", HKEY_USERS};
  root_table[4] = {nullptr, nullptr};
  root_table_ready = true;
}

// Cached location of the configuration key. An empty first unit means that it is still to be
// resolved; config_root has a meaning only together with a filled path.
char16_t config_path[kRegistryPathUnits];
HKEY config_root = HKEY_CURRENT_USER;

// Each call of registry_read_string frees this first, also when the caller passes a buffer or
// reads an integer. A pointer into it is good only until the next such read.
std::unique_ptr<char16_t[]> held_string;  // the no-buffer result of registry_read_string

int (*off_hook)() = nullptr;
void (*warning_hook)(const char16_t*) = nullptr;

bool registry_off() { return off_hook && off_hook() != 0; }

// Advances past leading root names, in table order (each name is tried once,
// on the text left by the names before it). Stops at the terminator: a text
// made of a root name alone leaves an empty path.
const char16_t* skip_root_names(const char16_t* text, HKEY* root) {
  root_table_init();
  *root = HKEY_CURRENT_USER;
  // Since the loop goes on after a match, "HKEY_CURRENT_USER\HKEY_USERS\X" loses both names and
  // ends with HKEY_USERS and "X". In the opposite order only HKEY_USERS is removed, because
  // HKEY_CURRENT_USER has already been tried.
  for (const RootName* r = root_table; r->name; ++r) {
    size_t n = gstrlen(r->name);
    if (gstrncmp(text, r->name, n) == 0) {
      *root = r->root;
      text += n;
      if (*text) ++text;  // the separator after the name
    }
  }
  return text;
}

void warn_write_failed(const char16_t* value_name, HKEY root, const char16_t* path) {
  if (!warning_hook) return;
  // The longest name in the table, HKEY_LOCAL_MACHINE, has 18 units, so 32 leave room for the
  // terminator.
  char16_t root_name[32];
  std::u16string text = u"Could not add ";
  text += view(value_name);
  text += u" to the registry section ";
  text += root_key_name(root, root_name, 32) ? std::u16string(root_name) : std::u16string(u"(null)");
  text += u"\\";
  text += view(path);
  text += u".";
  warning_hook(text.c_str());
}

// Opens root + path + the subkey part of name; the value part goes to *value.
LONG open_for_value(const char16_t* name, HKEY root, const char16_t* path, bool create, HKEY* key,
                    const char16_t** value) {
  char16_t full[kRegistryPathUnits];
  *value = split_value_path(path, name, full, kRegistryPathUnits);
  // No key is open yet at this return. Callers may close *key only after ERROR_SUCCESS.
  if (!*value) return ERROR_BAD_PATHNAME;
  if (create)
    return RegCreateKeyExW(root, full, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr,
                           key, nullptr);
  return RegOpenKeyExW(root, full, 0, KEY_QUERY_VALUE, key);
}

// Reads a string value: the units before the first zero unit (the stored
// terminator, when there is one). False for a missing value, a value that is
// not a string, or one with max_units units or more.
bool query_string(HKEY key, const char16_t* value, size_t max_units, std::u16string* out) {
  // The bound ends the loop if the value keeps growing between the size query and the read; after
  // four tries it counts as not found.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Rounding down and adding one leaves a spare zero unit: 6 bytes give 4 units, and an odd 7
    // bytes also give 4, enough for all the bytes.
    std::vector<char16_t> units(size / 2 + 1, 0);
    DWORD got = DWORD(units.size() * 2);
    LONG e = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &got);
    if (e == ERROR_MORE_DATA) continue;  // changed between the two queries
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    size_t n = 0;
    while (n < got / 2 && units[n]) ++n;
    // The terminator needs a unit as well. With a capacity of 4, three units fit and four are
    // refused rather than cut, which sends the caller to its fallback.
    if (n >= max_units) return false;
    out->assign(units.data(), n);
    return true;
  }
  return false;
}

// Points *result at `text` copied into the caller's buffer or a new held
// allocation. False when the allocation fails.
bool deliver(std::u16string_view text, char16_t* buffer, size_t capacity, const char16_t** result) {
  if (buffer) {
    cfgtext::copy(buffer, capacity, text);
    *result = buffer;
    return true;
  }
  held_string.reset(new (std::nothrow) char16_t[text.size() + 1]);
  if (!held_string) return false;
  cfgtext::copy(held_string.get(), text.size() + 1, text);
  *result = held_string.get();
  return true;
}

// Common path of the string and binary writers: 1 when stored, else 0. With writes switched off,
// or a size that does not fit a DWORD, it returns before touching the registry and without a
// warning; a failed open or set does warn.
int write_value(const char16_t* name, DWORD type, const void* data, size_t size, HKEY root, const char16_t* path) {
  if (registry_off()) return 0;
  if (size > UINT32_MAX) return 0;
  HKEY key;
  const char16_t* value = nullptr;
  LONG e = open_for_value(name, root, path, true, &key, &value);
  if (e == ERROR_SUCCESS) {
    e = RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), DWORD(size));
    RegCloseKey(key);
  }
  if (e == ERROR_SUCCESS) return 1;
  // value is null only when the joined path did not fit its buffer; the warning then shows the
  // whole name.
  warn_write_failed(value ? value : name, root, path);
  return 0;
}

std::u16string config_subkey_path(const char16_t* subkey) {
  std::u16string path(view(config_key_path()));
  // With an empty configuration path the subkey stands alone, without a leading separator.
  if (!path.empty()) path += u'\\';
  path += view(subkey);
  return path;
}

}  // namespace

void registry_set_off_hook(int (*hook)()) { off_hook = hook; }
void registry_set_warning_hook(void (*hook)(const char16_t*)) { warning_hook = hook; }

// ---- Generic operations --------------------------------------------------

size_t root_key_name(HKEY root, char16_t* buffer, size_t capacity) {
  root_table_init();
  for (const RootName* r = root_table; r->name; ++r)
    if (r->root == root) return cfgtext::copy(buffer, capacity, view(r->name));
  return 0;
}

// Leading backslashes go first, so that a root name behind them is recognised: "\HKEY_USERS\A"
// gives HKEY_USERS and "A". The result points into the caller's text, or to an empty literal for
// null, and nothing is copied.
const char16_t* parse_root_prefix(const char16_t* path, HKEY* root) {
  if (!path) path = u"";
  while (*path == u'\\') ++path;
  return skip_root_names(path, root);
}

// Moves the subkey part of a value name over to the key path. For key path "A" and name
// "files\size" the last backslash is at 5, so out becomes "A\files" and the result is name + 6,
// "size". A name such as "\x" is not split, and "a\" yields an empty value name. The result points
// into value_name, which must outlive it.
const char16_t* split_value_path(const char16_t* key_path, const char16_t* value_name, char16_t* out,
                                 size_t capacity) {
  std::u16string_view name = view(value_name);
  std::u16string_view path = view(key_path);
  size_t cut = name.size() > 1 ? name.rfind(u'\\') : std::u16string_view::npos;
  if (cut == 0) cut = std::u16string_view::npos;  // a "\" in the first position does not count
  std::u16string full(path);
  if (cut != std::u16string_view::npos) {
    if (!full.empty()) full += u'\\';
    full += name.substr(0, cut);
  }
  // One unit is kept for the terminator, so a capacity of 10 takes a path of at most 9 units.
  if (full.size() >= capacity) return nullptr;
  cfgtext::copy(out, capacity, full);
  return value_name ? value_name + (cut == std::u16string_view::npos ? 0 : cut + 1) : u"";
}

// A missing key or value, a value of another type, one too long for the buffer and a failed
// allocation all lead to the fallback. Null comes back only for a buffer of capacity 0 or when the
// fallback cannot be allocated either.
const char16_t* registry_read_string(const char16_t* name, const char16_t* fallback, char16_t* buffer,
                                     size_t capacity, HKEY root, const char16_t* path) {
  held_string.reset();
  if (buffer && capacity == 0) return nullptr;
  std::u16string text;
  bool found = false;
  HKEY key;
  const char16_t* value;
  if (open_for_value(name, root, path, false, &key, &value) == ERROR_SUCCESS) {
    found = query_string(key, value, buffer ? capacity : SIZE_MAX, &text);
    RegCloseKey(key);
  }
  const char16_t* result = nullptr;
  if (found && deliver(text, buffer, capacity, &result)) return result;
  if (!deliver(view(fallback), buffer, capacity, &result)) return nullptr;
  return result;
}

size_t registry_read_binary(const char16_t* name, void* buffer, size_t size, HKEY root, const char16_t* path) {
  HKEY key;
  const char16_t* value;
  if (!buffer || open_for_value(name, root, path, false, &key, &value) != ERROR_SUCCESS) return 0;
  // got goes in as the room in the buffer and comes out as the bytes stored. A value larger than
  // the buffer fails with ERROR_MORE_DATA and gives 0, not a partial length. The value's type is
  // not checked.
  DWORD got = size > UINT32_MAX ? UINT32_MAX : DWORD(size);
  LONG e = RegQueryValueExW(key, value, nullptr, nullptr, static_cast<BYTE*>(buffer), &got);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? got : 0;
}

// Integers are kept as text, as config_write_int stores them. A value of a numeric registry type,
// an empty text or one of 32 units or more gives the fallback.
int32_t registry_read_int(const char16_t* name, int32_t fallback, HKEY root, const char16_t* path) {
  char16_t text[32];
  registry_read_string(name, u"", text, 32, root, path);
  return text[0] ? gatol(text) : fallback;
}

int registry_write_string(const char16_t* name, const char16_t* text, HKEY root, const char16_t* path) {
  // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8, and null is
  // stored as an empty string of 2 bytes.
  return write_value(name, REG_SZ, text ? text : u"", ((text ? gstrlen(text) : 0) + 1) * 2, root, path);
}

int registry_write_binary(const char16_t* name, const void* data, size_t size, HKEY root, const char16_t* path) {
  return write_value(name, REG_BINARY, data, size, root, path);
}

int registry_delete_value(const char16_t* name, HKEY root, const char16_t* path) {
  if (registry_off()) return 0;
  HKEY key;
  const char16_t* value = nullptr;
  // The creating form is used because it is the one that asks for KEY_SET_VALUE, which deleting a
  // value needs. A value that is already absent counts as deleted below.
  LONG e = open_for_value(name, root, path, true, &key, &value);
  if (e == ERROR_SUCCESS) {
    e = RegDeleteValueW(key, value);
    RegCloseKey(key);
  }
  if (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) return 1;
  warn_write_failed(value ? value : name, root, path);
  return 0;
}

// ---- The configuration key -------------------------------------------------

const char16_t* registry_root_key(HKEY* root) {
  if (config_path[0]) {
    if (root) *root = config_root;
    return config_path;
  }
  root_table_init();
  char16_t text[kRegistryPathUnits];
  // The command line wins over the environment; the default path serves only when neither has
  // INIFILE.
  if (!cmdline_lookup(u"INIFILE", text, kRegistryPathUnits - 1) &&
      !env_lookup(u"INIFILE", text, kRegistryPathUnits - 1)) {
    // The single space keeps config_path non-empty, so this choice is cached like the others. A
    // later change of the off hook does not alter it until registry_store_reset.
    cfgtext::copy(config_path, kRegistryPathUnits, registry_off() ? u" " : kDefaultPath);
    config_root = HKEY_CURRENT_USER;
  } else {
    // The root names in the table are in capitals, so the text is raised before it is compared
    // with them.
    gstrtoupper(text);
    const char16_t* rest = parse_root_prefix(text, &config_root);
    cfgtext::copy(config_path, kRegistryPathUnits, view(rest));
  }
  if (root) *root = config_root;
  return config_path;
}

const char16_t* config_key_path() { return registry_root_key(nullptr); }

// Makes the next lookup read INIFILE again. Pointers handed out earlier refer to this same array,
// so they see it emptied and later refilled.
void registry_store_reset() {
  config_path[0] = 0;
  config_root = HKEY_CURRENT_USER;
}

int config_key_exists() {
  HKEY root, key;
  const char16_t* path = registry_root_key(&root);
  // Any failure to open the key for reading, not just a missing key, is reported as 0.
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return 1;
}

// On ERROR_SUCCESS the caller owns *key and must close it with RegCloseKey.
LONG config_subkey_open(const char16_t* subkey, REGSAM access, HKEY* key) {
  HKEY root;
  registry_root_key(&root);
  return RegOpenKeyExW(root, config_subkey_path(subkey).c_str(), 0, access, key);
}

LONG config_subkey_create(const char16_t* subkey, REGSAM access, HKEY* key, int recreate) {
  HKEY root;
  registry_root_key(&root);
  std::u16string path = config_subkey_path(subkey);
  // The result is not looked at, so a tree that does not exist is no failure; the create call
  // alone decides what is returned.
  if (recreate) RegDeleteTreeW(root, path.c_str());
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, key, nullptr);
}

LONG config_subkey_delete(const char16_t* subkey) {
  HKEY root;
  registry_root_key(&root);
  // RegDeleteKeyW removes only a key without subkeys, unlike the tree deletion used for
  // recreating.
  return RegDeleteKeyW(root, config_subkey_path(subkey).c_str());
}

const char16_t* config_read_string(const char16_t* name, const char16_t* fallback, char16_t* buffer,
                                   size_t capacity) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_read_string(name, fallback, buffer, capacity, root, path);
}

size_t config_read_binary(const char16_t* name, void* buffer, size_t size) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_read_binary(name, buffer, size, root, path);
}

int32_t config_read_int(const char16_t* name, int32_t fallback) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_read_int(name, fallback, root, path);
}

int config_write_string(const char16_t* name, const char16_t* text) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_write_string(name, text, root, path);
}

int config_write_binary(const char16_t* name, const void* data, size_t size) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_write_binary(name, data, size, root, path);
}

int config_write_int(const char16_t* name, int32_t value) {
  // The longest text, "-2147483648", takes 11 characters and a terminator.
  char text[32];
  snprintf(text, sizeof text, "%i", int(value));
  std::u16string wide = cfgtext::from_ascii(text);
  return config_write_string(name, wide.c_str());
}

int config_delete_value(const char16_t* name) {
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_delete_value(name, root, path);
}

int32_t file_stack_size_setting(int32_t fallback) { return config_read_int(u"files\\file_stack_size", fallback); }

// Reads from the "files" subkey, since split_value_path turns the prefix into part of the key
// path. Having no buffer, the call returns the held string, which the next string or integer read
// frees. A missing setting gives an empty string.
const char16_t* files_setting_read(const char16_t* name) {
  std::u16string full = u"files\\" + std::u16string(view(name));
  HKEY root;
  const char16_t* path = registry_root_key(&root);
  return registry_read_string(full.c_str(), u"", nullptr, kRegistryPathUnits - 1, root, path);
}

// The name "x" is written as "files\x", so value x lands in the "files" subkey, which is created
// when it is missing.
int files_setting_write(const char16_t* name, const char16_t* text) {
  std::u16string full = u"files\\" + std::u16string(view(name));
  return config_write_string(full.c_str(), text);
}
