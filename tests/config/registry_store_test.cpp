// The registry store: "INIFILE" roots and paths, string reads that check type
// and terminator, subkey paths in value names, writers with their hooks,
// integers, binary blocks, and the operations on the configuration key.
#include <cstring>

#include "platform/config_text.h"
#include "winapi/utf_coder.h"
#include "tests/config/config_fixture.h"

namespace {

const BYTE* bytes_of(const void* p) { return static_cast<const BYTE*>(p); }

// Sets a raw value under HKEY_CURRENT_USER + path, creating the key.
void put_raw(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, bytes_of(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

struct RootCase {
  const char* where;  // "tail" or "env"
  const char* text;
  HKEY root;
  const char16_t* path;
};

TEST_F(ConfigTest, InifileRootsAndPaths) {
  const RootCase cases[] = {
      {"tail", "\\\\hkey_local_machine\\Software\\X", HKEY_LOCAL_MACHINE, u"SOFTWARE\\X"},
      {"env", "\\\\hkey_local_machine\\Software\\X", HKEY_LOCAL_MACHINE, u"SOFTWARE\\X"},
      {"tail", "Software\\X", HKEY_CURRENT_USER, u"SOFTWARE\\X"},
      {"tail", "HKEY_USERS\\S-1\\Soft", HKEY_USERS, u"S-1\\SOFT"},
      {"tail", "HKEY_CLASSES_ROOT\\k", HKEY_CLASSES_ROOT, u"K"},
      // later names of the table are still tried on the text left over
      {"tail", "HKEY_CLASSES_ROOT\\HKEY_CURRENT_USER\\z", HKEY_CURRENT_USER, u"Z"},
      // a root name alone: the root key itself, nothing read past the text
      {"tail", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, u""},
      {"env", "hkey_users", HKEY_USERS, u""},
      {"tail", "\\HKEY_CURRENT_USER\\", HKEY_CURRENT_USER, u""},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + c.text);
    registry_store_reset();
    env.unset("INIFILE");
    config_set_command_tail(u"");
    std::u16string text = utf8_to_utf16(c.text);
    if (std::string(c.where) == "tail")
      config_set_command_tail((u"INIFILE=" + text).c_str());
    else
      env.set("INIFILE", c.text);
    HKEY root = nullptr;
    EXPECT_EQ(str(registry_root_key(&root)), c.path);
    EXPECT_EQ(root, c.root);
  }
  // The command tail wins over the environment.
  registry_store_reset();
  env.set("INIFILE", "FromEnv");
  config_set_command_tail(u"INIFILE=FromTail");
  EXPECT_EQ(str(config_key_path()), u"FROMTAIL");
  // The path is kept once worked out.
  config_set_command_tail(u"INIFILE=Other");
  EXPECT_EQ(str(config_key_path()), u"FROMTAIL");
}

TEST_F(ConfigTest, ValuesUnderABareRootKey) {
  config_set_command_tail(u"INIFILE=HKEY_LOCAL_MACHINE");
  ASSERT_EQ(config_write_string(u"AtTheRoot", u"r"), 1);
  ASSERT_EQ(config_write_string(u"Sub\\Deeper", u"d"), 1);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Sub", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  char16_t buffer[8];
  EXPECT_EQ(str(config_read_string(u"AtTheRoot", u"-", buffer, 8)), u"r");
  EXPECT_EQ(str(config_read_string(u"sub\\deeper", u"-", buffer, 8)), u"d");
}

TEST_F(ConfigTest, StringReadsCheckSizeTypeAndTerminator) {
  const char16_t* path = u"Store";
  std::u16string forty(40, u'f'), thirty_one(31, u't'), thirty_two(32, u'w');
  put_raw(path, u"forty", REG_SZ, forty.c_str(), DWORD((forty.size() + 1) * 2));
  put_raw(path, u"thirty_one", REG_SZ, thirty_one.c_str(), DWORD((thirty_one.size() + 1) * 2));
  put_raw(path, u"thirty_two", REG_SZ, thirty_two.c_str(), DWORD((thirty_two.size() + 1) * 2));
  put_raw(path, u"unterminated", REG_SZ, u"abc", 6);  // three units, no terminator
  put_raw(path, u"odd", REG_SZ, u"xy", 3);             // an odd byte count
  put_raw(path, u"expand", REG_EXPAND_SZ, u"%HOME%", 14);
  uint32_t number = 0x00410041;  // "AA" if taken for text
  put_raw(path, u"dword", REG_DWORD, &number, 4);
  put_raw(path, u"binary", REG_BINARY, u"bin", 8);
  put_raw(path, u"inner_zero", REG_SZ, u"ab\0cd", 12);

  struct Row {
    const char16_t* name;
    const char16_t* expected;
  } rows[] = {
      {u"forty", u"default"},       // does not fit 32 units
      {u"thirty_one", thirty_one.c_str()},
      {u"thirty_two", u"default"},  // fits only without its terminator
      {u"unterminated", u"abc"},
      {u"odd", u"x"},
      {u"expand", u"%HOME%"},
      {u"dword", u"default"},       // other types count as absent
      {u"binary", u"default"},
      {u"inner_zero", u"ab"},
      {u"missing", u"default"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(utf16_to_utf8(r.name));
    char16_t buffer[40];
    for (char16_t& c : buffer) c = 0xFFFF;  // anything read past the value would show
    const char16_t* got = registry_read_string(r.name, u"default", buffer, 32, HKEY_CURRENT_USER, path);
    EXPECT_EQ(got, buffer);
    EXPECT_EQ(str(got), r.expected);
    EXPECT_EQ(buffer[32], 0xFFFF);  // nothing written past the capacity
  }
  // Without a buffer: a held allocation of any size, or the default.
  EXPECT_EQ(str(registry_read_string(u"forty", u"d", nullptr, 0, HKEY_CURRENT_USER, path)), forty);
  EXPECT_EQ(str(registry_read_string(u"unterminated", u"d", nullptr, 0, HKEY_CURRENT_USER, path)), u"abc");
  EXPECT_EQ(str(registry_read_string(u"dword", u"d", nullptr, 0, HKEY_CURRENT_USER, path)), u"d");
  EXPECT_EQ(str(registry_read_string(u"x", u"", nullptr, 0, HKEY_CURRENT_USER, u"NoSuchKey")), u"");
}

TEST_F(ConfigTest, SubkeyPathsInValueNames) {
  put_raw(u"Base\\WindowRects", u"main", REG_SZ, u"sub", 8);
  put_raw(u"Base", u"\\main", REG_SZ, u"own", 8);
  char16_t buffer[16];
  EXPECT_EQ(str(registry_read_string(u"WindowRects\\main", u"-", buffer, 16, HKEY_CURRENT_USER, u"Base")), u"sub");
  EXPECT_EQ(str(registry_read_string(u"\\main", u"-", buffer, 16, HKEY_CURRENT_USER, u"Base")), u"own");

  char16_t out[kRegistryPathUnits];
  EXPECT_EQ(str(split_value_path(u"K", u"a\\b\\c", out, kRegistryPathUnits)), u"c");
  EXPECT_EQ(str(out), u"K\\a\\b");
  EXPECT_EQ(str(split_value_path(u"K", u"\\c", out, kRegistryPathUnits)), u"\\c");
  EXPECT_EQ(str(out), u"K");
  EXPECT_EQ(str(split_value_path(u"", u"a\\c", out, kRegistryPathUnits)), u"c");
  EXPECT_EQ(str(out), u"a");
  // A combined path that does not fit is refused, not overrun.
  std::u16string long_name = std::u16string(300, u's') + u"\\v";
  EXPECT_EQ(split_value_path(u"K", long_name.c_str(), out, kRegistryPathUnits), nullptr);
  EXPECT_EQ(str(registry_read_string(long_name.c_str(), u"-", buffer, 16, HKEY_CURRENT_USER, u"K")), u"-");
  EXPECT_EQ(registry_write_string(long_name.c_str(), u"x", HKEY_CURRENT_USER, u"K"), 0);
}

TEST_F(ConfigTest, WritersHooksAndDeletes) {
  static std::u16string warning;
  warning.clear();
  registry_set_warning_hook([](const char16_t* text) { warning = text; });

  EXPECT_EQ(registry_delete_value(u"never", HKEY_CURRENT_USER, u"Made\\ByDelete"), 1);  // missing counts as done
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Made\\ByDelete", 0, KEY_READ, &key), ERROR_SUCCESS);  // key created
  RegCloseKey(key);
  EXPECT_TRUE(warning.empty());

  // A path that cannot be a key makes the write fail and warns.
  EXPECT_EQ(registry_write_string(u"Sub\\v", u"x", HKEY_LOCAL_MACHINE, u"Bad\\\\Path"), 0);
  EXPECT_EQ(warning, u"Could not add v to the registry section HKEY_LOCAL_MACHINE\\Bad\\\\Path.");

  ASSERT_EQ(config_write_string(u"gone", u"soon"), 1);
  EXPECT_EQ(config_delete_value(u"gone"), 1);
  char16_t buffer[8];
  EXPECT_EQ(str(config_read_string(u"gone", u"-", buffer, 8)), u"-");

  // With the off hook set, writers do nothing and do not warn.
  warning.clear();
  registry_set_off_hook([] { return 1; });
  EXPECT_EQ(config_write_string(u"off", u"x"), 0);
  EXPECT_EQ(config_write_int(u"off", 1), 0);
  EXPECT_EQ(config_delete_value(u"off"), 0);
  EXPECT_TRUE(warning.empty());
  registry_set_off_hook(nullptr);
  EXPECT_EQ(str(config_read_string(u"off", u"-", buffer, 8)), u"-");
}

// A registry that cannot be used counts as empty: defaults answer, writers warn.
TEST_F(ConfigTest, UnusableRegistryMeansMissingValues) {
  std::string dir = registry.file().substr(0, registry.file().rfind('/'));
  env.set("KELVRO_REGISTRY_FILE", dir);  // a folder is no database
  static int warnings;
  warnings = 0;
  registry_set_warning_hook([](const char16_t*) { ++warnings; });
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"16384");
  EXPECT_EQ(config_lookup(u"StoredName"), nullptr);
  char16_t buffer[8];
  EXPECT_EQ(str(config_read_string(u"x", u"dflt", buffer, 8)), u"dflt");
  EXPECT_EQ(config_read_int(u"x", 9), 9);
  EXPECT_EQ(config_write_string(u"x", u"y"), 0);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(config_key_exists(), 0);
}

TEST_F(ConfigTest, OffHookMakesTheKeyABlank) {
  registry_set_off_hook([] { return 1; });
  EXPECT_EQ(str(config_key_path()), u" ");
}

TEST_F(ConfigTest, IntegersAndBinaryBlocks) {
  ASSERT_EQ(config_write_int(u"files\\file_stack_size", -7), 1);
  EXPECT_EQ(file_stack_size_setting(100), -7);
  EXPECT_EQ(config_read_int(u"missing", 12), 12);
  ASSERT_EQ(config_write_string(u"padded", u"  42xyz"), 1);
  EXPECT_EQ(config_read_int(u"padded", 0), 42);

  const uint8_t block[] = {1, 2, 3, 0, 255};
  ASSERT_EQ(config_write_binary(u"blob", block, sizeof block), 1);
  uint8_t got[8] = {};
  EXPECT_EQ(config_read_binary(u"blob", got, sizeof got), sizeof block);
  EXPECT_EQ(memcmp(got, block, sizeof block), 0);
  EXPECT_EQ(config_read_binary(u"blob", got, 2), 0u);  // too small: nothing
  EXPECT_EQ(config_read_binary(u"missing", got, sizeof got), 0u);

  ASSERT_EQ(files_setting_write(u"last_ws", u"/home/x.dws"), 1);
  EXPECT_EQ(str(files_setting_read(u"LAST_WS")), u"/home/x.dws");
  EXPECT_EQ(str(files_setting_read(u"missing")), u"");
}

TEST_F(ConfigTest, ConfigurationKeyOperations) {
  EXPECT_EQ(config_key_exists(), 0);
  HKEY key;
  ASSERT_EQ(config_subkey_create(u"Tree\\Leaf", KEY_ALL_ACCESS, &key, 0), ERROR_SUCCESS);
  uint32_t v = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, bytes_of(&v), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(config_key_exists(), 1);
  ASSERT_EQ(config_subkey_open(u"tree\\leaf", KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(config_subkey_delete(u"Tree"), ERROR_ACCESS_DENIED);  // it has a subkey

  // Recreating drops the whole tree first.
  ASSERT_EQ(config_subkey_create(u"Tree", KEY_ALL_ACCESS, &key, 1), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(config_subkey_open(u"Tree\\Leaf", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(config_subkey_delete(u"Tree"), ERROR_SUCCESS);
  EXPECT_EQ(config_subkey_open(u"Tree", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(ConfigTest, RootNamesAndPrefixes) {
  char16_t name[32];
  EXPECT_EQ(root_key_name(HKEY_CURRENT_USER, name, 32), 17u);
  EXPECT_EQ(str(name), u"HKEY_CURRENT_USER");
  EXPECT_EQ(root_key_name(HKEY_LOCAL_MACHINE, name, 5), 4u);
  EXPECT_EQ(str(name), u"HKEY");
  EXPECT_EQ(root_key_name(reinterpret_cast<HKEY>(uintptr_t(0x1234)), name, 32), 0u);

  HKEY root = nullptr;
  EXPECT_EQ(str(parse_root_prefix(u"\\HKEY_CLASSES_ROOT\\kqxfile", &root)), u"kqxfile");
  EXPECT_EQ(root, HKEY_CLASSES_ROOT);
  EXPECT_EQ(str(parse_root_prefix(u"hkey_users\\x", &root)), u"hkey_users\\x");  // no upper-casing here
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  EXPECT_EQ(str(parse_root_prefix(u"HKEY_USERS", &root)), u"");
  EXPECT_EQ(root, HKEY_USERS);
}

}  // namespace
