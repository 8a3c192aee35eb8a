// Configuration lookup: the command-tail parse, the environment without
// regard to case, the registry step with "KELVRO" and "INIFILE", the built-in
// defaults matched with case, the shared result buffer, the override hook,
// the bounded variants and the small text helpers.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/config_text.h"
#include "tests/config/config_fixture.h"
#include "winapi/utf_coder.h"

namespace {

// ---- Command tail ---------------------------------------------------------

struct TailCase {
  const char16_t* tail;
  const char16_t* name;
  const char16_t* value;  // null: the tail gives nothing
};
const TailCase kTailCases[] = {
    // names match without regard to case, after one optional "-" or "/"
    {u"-MAXWS=64000 TERM=\"a b\"", u"maxws", u"64000"},
    {u"-MAXWS=64000 TERM=\"a b\"", u"TERM", u"a b"},
    {u"/term=vt100", u"TERM", u"vt100"},
    {u"ws -Term=x", u"TERM", u"x"},
    {u"--MAXWS=5", u"MAXWS", nullptr},  // only one leading "-" is skipped
    {u"XMAXWS=5", u"MAXWS", nullptr},   // the candidate is six units long
    {u"MAXWSX=5", u"MAXWS", nullptr},
    // the first match wins; an empty value ends the step
    {u"MAXWS=1 MAXWS=2", u"MAXWS", u"1"},
    {u"MAXWS= MAXWS=2", u"MAXWS", nullptr},
    {u"TERM=\"\" TERM=x", u"TERM", nullptr},
    {u"MAXWS=", u"MAXWS", nullptr},
    // quotes group blanks; elsewhere they are plain characters
    {u"TERM=\"a b c\" MAXWS=3", u"MAXWS", u"3"},
    {u"TERM=\"open to the end", u"TERM", u"open to the end"},
    {u"TERM=a\"b c\"", u"TERM", u"a\"b"},
    {u"A=B=C", u"A", u"B=C"},
    // a value starts right after "=" and ends at a blank
    {u"TERM=x  y", u"TERM", u"x"},
    {u"", u"TERM", nullptr},
    {u"no pairs here", u"TERM", nullptr},
};

TEST_F(ConfigTest, CommandTailParse) {
  for (const TailCase& c : kTailCases) {
    SCOPED_TRACE(testing::Message() << "tail #" << (&c - kTailCases));
    config_set_command_tail(c.tail);
    char16_t buffer[64];
    size_t n = cmdline_lookup(c.name, buffer, 64);
    if (c.value) {
      EXPECT_EQ(std::u16string(buffer, n), c.value);
      EXPECT_EQ(str(config_search(c.name)), c.value);
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buffer[0], 0);
    }
  }
}

TEST_F(ConfigTest, AnEmptyTailValueFallsThroughToTheEnvironment) {
  config_set_command_tail(u"MAXWS= other=1");
  env.set("MAXWS", "100");
  EXPECT_EQ(str(config_search(u"MAXWS")), u"100");
  env.unset("MAXWS");
  EXPECT_EQ(str(config_search(u"MAXWS")), u"16384");  // then the store step's default
}

TEST_F(ConfigTest, LongValuesAreCut) {
  std::u16string tail = u"TERM=" + std::u16string(3000, u'v');
  config_set_command_tail(tail.c_str());
  EXPECT_EQ(str(config_search(u"TERM")), std::u16string(2047, u'v'));
  char16_t small[5];
  EXPECT_EQ(cmdline_lookup(u"TERM", small, 5), 4u);
  EXPECT_EQ(str(small), u"vvvv");

  config_set_command_tail(u"");
  env.set("TERM", std::string(3000, 'e'));
  EXPECT_EQ(str(config_search(u"TERM")), std::u16string(2047, u'e'));
  EXPECT_EQ(env_lookup(u"TERM", small, 5), 3000u);  // the full length, the text cut
  EXPECT_EQ(str(small), u"eeee");

  // The registry's value is cut alike, not dropped for the default.
  env.unset("TERM");
  for (size_t units : {2047u, 2048u, 3000u}) {
    SCOPED_TRACE(units);
    ASSERT_EQ(config_write_string(u"TERM", std::u16string(units, u'r').c_str()), 1);
    EXPECT_EQ(str(config_search(u"TERM")), std::u16string(2047, u'r'));
  }
  ASSERT_EQ(config_write_string(u"KELVRO", std::u16string(2100, u'k').c_str()), 1);
  EXPECT_EQ(str(config_search(u"KELVRO")), std::u16string(2047, u'k'));
}

// ---- Environment ------------------------------------------------------------

TEST_F(ConfigTest, EnvironmentNamesIgnoreCaseExactMatchFirst) {
  env.set("KelvroCaseProbe", "lower");
  EXPECT_EQ(str(config_search(u"KELVROCASEPROBE")), u"lower");
  env.set("KELVROCASEPROBE", "upper");
  EXPECT_EQ(str(config_search(u"KELVROCASEPROBE")), u"upper");
  EXPECT_EQ(str(config_search(u"KelvroCaseProbe")), u"lower");
  // An empty value counts as unset.
  env.set("KELVROCASEPROBE", "");
  env.unset("KelvroCaseProbe");
  EXPECT_EQ(config_search(u"KELVROCASEPROBE"), nullptr);
  char16_t buffer[8];
  EXPECT_EQ(env_lookup(u"kelvrocaseprobe", buffer, 8), 0u);
  EXPECT_EQ(env_lookup(u"NO_SUCH_KELVRO_VARIABLE", buffer, 8), 0u);
}

// ---- Defaults ---------------------------------------------------------------

TEST_F(ConfigTest, DefaultsMatchExactlyAndTmpCountsWhenEmpty) {
  struct Row {
    const char16_t* name;
    const char16_t* value;
  } rows[] = {
      {u"APLNID", u"0"},      {u"CONFIRM_SESSION_DELETE", u"1"}, {u"LOG_FILE", u"nul"},
      {u"LOG_SIZE", u"80"},   {u"MAPCHARS", u"ae5caab5ace42dd1"}, {u"MAXWS", u"16384"},
      {u"TERM", u"WIN"},      {u"WSPATH", u"."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(str(config_default(r.name)), r.value);
    EXPECT_EQ(str(config_lookup(r.name)), r.value);
  }
  EXPECT_EQ(config_default(u"maxws"), nullptr);
  EXPECT_EQ(config_lookup(u"maxws"), nullptr);
  EXPECT_EQ(config_default(u"NOT_A_DEFAULT"), nullptr);
  ASSERT_NE(config_default(u"TMP"), nullptr);
  EXPECT_EQ(config_default(u"TMP")[0], 0);
  EXPECT_EQ(config_search(u"TMP"), nullptr);  // the store step skips empty defaults
  ASSERT_NE(config_lookup(u"TMP"), nullptr);
  EXPECT_EQ(config_lookup(u"TMP")[0], 0);
  EXPECT_EQ(config_default(u"tmp"), nullptr);
}

// ---- The store step -----------------------------------------------------------

TEST_F(ConfigTest, StoreValuesAndTheirTypes) {
  ASSERT_EQ(config_write_string(u"StoredName", u"stored"), 1);
  EXPECT_EQ(str(config_search(u"storedname")), u"stored");
  // A stored value beats the default; the environment beats the store.
  ASSERT_EQ(config_write_string(u"MAXWS", u"777"), 1);
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"777");
  env.set("MAXWS", "888");
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"888");
  env.unset("MAXWS");
  // A value of another type is absent; the default shows through.
  uint32_t number = 5;
  ASSERT_EQ(config_write_binary(u"MAXWS", &number, 4), 1);
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"16384");
  // An empty stored string falls back to the default.
  ASSERT_EQ(config_write_string(u"MAXWS", u""), 1);
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"16384");
}

TEST_F(ConfigTest, KelvroIsTheStoredValueOrTheProgramDirectory) {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string dir = exe.parent_path().string();
  const char16_t* pd = program_dir();
  EXPECT_EQ(utf16_to_utf8(str(pd)), dir);
  ASSERT_FALSE(str(pd).empty());
  EXPECT_NE(str(pd).back(), u'/');
  EXPECT_EQ(str(config_search(u"kelvro")), str(pd));

  ASSERT_EQ(config_write_string(u"KELVRO", u"/opt/kelvro"), 1);
  EXPECT_EQ(str(config_search(u"KELVRO")), u"/opt/kelvro");
  char16_t buffer[32];
  EXPECT_EQ(registry_kelvro_value(buffer, 32), 11u);
}

TEST_F(ConfigTest, InifileIsTheConfigurationKeyPath) {
  EXPECT_EQ(str(config_search(u"INIFILE")), u"SOFTWARE\\Kelvro\\Kelvro Orvane-64 13.0 Unicode");
  registry_store_reset();
  config_set_command_tail(u"INIFILE=hkey_local_machine\\Software\\Mine");
  EXPECT_EQ(str(config_search(u"inifile")), u"hkey_local_machine\\Software\\Mine");  // the tail's own text
  char16_t buffer[64];
  EXPECT_EQ(str(config_store_lookup(u"INIFILE", buffer, 64)), u"SOFTWARE\\MINE");  // the root is not part of it
}

TEST_F(ConfigTest, TheResultBufferIsShared) {
  config_set_command_tail(u"A=first B=second");
  const char16_t* a = config_search(u"A");
  EXPECT_EQ(str(a), u"first");
  const char16_t* b = config_search(u"B");
  EXPECT_EQ(a, b);
  EXPECT_EQ(str(a), u"second");
}

TEST_F(ConfigTest, OverrideHookComesFirst) {
  config_set_command_tail(u"TERM=tail");
  config_set_override_hook([](const char16_t* name) -> const char16_t* {
    return std::u16string_view(name) == u"TERM" ? u"hooked" : nullptr;
  });
  EXPECT_EQ(str(config_lookup(u"TERM")), u"hooked");
  EXPECT_EQ(str(config_lookup(u"MAXWS")), u"16384");  // a null answer goes on searching
  EXPECT_EQ(str(config_search(u"TERM")), u"tail");    // the search itself ignores the hook
}

// ---- Variants ---------------------------------------------------------------

int raised(void (*fn)()) {
  try {
    fn();
  } catch (const ApSignal& s) {
    return s.code;
  }
  return 0;
}

TEST_F(ConfigTest, NarrowAndBoundedVariants) {
  config_set_command_tail(u"TERM=\u0141x");
  EXPECT_STREQ(config_lookup_narrow("TERM"), "\x41x");  // units cut to their low bytes
  EXPECT_STREQ(config_lookup_narrow("LOG_FILE"), "nul");
  EXPECT_EQ(config_lookup_narrow("NO_SUCH_NAME"), nullptr);
  EXPECT_EQ(std::u32string(config_lookup_bounded(u"TERM")), U"\u0141x");
  EXPECT_EQ(config_lookup_bounded(u"NO_SUCH_NAME"), nullptr);

  std::u16string tail = u"TERM=" + std::u16string(255, u'n');
  config_set_command_tail(tail.c_str());
  EXPECT_EQ(std::string(config_lookup_narrow("TERM")), std::string(255, 'n'));
  tail += u'n';
  config_set_command_tail(tail.c_str());
  EXPECT_EQ(raised([] { config_lookup_narrow("TERM"); }), 10);

  tail = u"TERM=" + std::u16string(1023, u'b');
  config_set_command_tail(tail.c_str());
  EXPECT_EQ(std::u32string(config_lookup_bounded(u"TERM")).size(), 1023u);
  tail += u'b';
  config_set_command_tail(tail.c_str());
  EXPECT_EQ(raised([] { config_lookup_bounded(u"TERM"); }), 10);
}

TEST_F(ConfigTest, IntegerAndCopyHelpers) {
  config_set_command_tail(u"N=42x KelvroWarpMouse=1 E=");
  EXPECT_EQ(config_search_int(u"N", 7), 42);
  EXPECT_EQ(config_search_int(u"E", 7), 7);
  EXPECT_EQ(config_search_int(u"NO_SUCH_NAME", -3), -3);
  EXPECT_EQ(warp_mouse_setting(), 1);
  config_set_command_tail(u"");
  EXPECT_EQ(warp_mouse_setting(), 0);

  char16_t buffer[4];
  EXPECT_EQ(config_search_copy(u"NO_SUCH_NAME", u"dflt", buffer, 4), 3u);
  EXPECT_EQ(str(buffer), u"dfl");
  EXPECT_EQ(config_search_copy(u"MAXWS", u"", buffer, 4), 3u);
  EXPECT_EQ(str(buffer), u"163");
}

TEST_F(ConfigTest, EnvNameReplacesBackslashesAndUpperCases) {
  EXPECT_EQ(str(config_env_name(u"files\\file_stack_size")), u"FILES_FILE_STACK_SIZE");
  EXPECT_EQ(str(config_env_name(u"\u00e4b")), u"\u00e4B");  // only a to z change case
  std::u16string long_name(600, u'x');
  EXPECT_EQ(str(config_env_name(long_name.c_str())), std::u16string(559, u'X'));
}

}  // namespace
