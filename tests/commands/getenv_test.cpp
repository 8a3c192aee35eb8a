// getenv: values from the command tail, the environment, the registry store
// and the built-in defaults; the result types (two-byte text when found, an
// empty int32 vector when not, an empty two-byte vector for the empty default
// of "TMP"); the name in every character width; the errors in their order.
#include "commands/commands.h"
#include "platform/config.h"
#include "platform/registry_store.h"
#include "tests/commands/blocks.h"
#include "tests/config/scoped_env.h"
#include "tests/registry/temp_registry.h"

namespace {

class GetenvTest : public HandlerTest {
 protected:
  TempRegistry registry;
  ScopedEnv env;

  void SetUp() override {
    HandlerTest::SetUp();
    registry_store_reset();
    config_set_command_tail(u"");
    for (const char* name : {"MAXWS", "TMP", "TERM", "INIFILE", "KELVRO"}) env.unset(name);
  }
  void TearDown() override {
    config_set_command_tail(u"");
    registry_store_reset();
  }

  // Calls getenv on `name` given as type `type`; the result or a failure.
  BlockPtr* lookup(const std::u32string& name, unsigned type = ET_CHAR8) {
    BlockPtr right(make_text(type, name));
    Pocket* raw = nullptr;
    int code = call_handler(cmd_getenv, right.get(), &raw);
    EXPECT_EQ(code, 0);
    EXPECT_NE(raw, right.get());
    results_.emplace_back(new BlockPtr(raw));
    return results_.back().get();
  }
  void expect_text(const std::u32string& name, const std::u16string& value, unsigned type = ET_CHAR8) {
    Pocket* p = lookup(name, type)->get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pocket_type(p), unsigned(ET_CHAR16));
    EXPECT_EQ(pocket_rank(p), 1u);
    EXPECT_EQ(text16_of(p), value);
  }
  void expect_not_found(const std::u32string& name) {
    Pocket* p = lookup(name)->get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pocket_type(p), unsigned(ET_INT32));
    EXPECT_EQ(shape_of(p), std::vector<uint64_t>{0});
  }

 private:
  std::vector<std::unique_ptr<BlockPtr>> results_;
};

TEST_F(GetenvTest, FromTheCommandTail) {
  config_set_command_tail(u"ws.dws -MAXWS=64000 TERM=\"a b\" /Quiet=1");
  expect_text(U"maxws", u"64000");
  expect_text(U"TERM", u"a b");
  expect_text(U"quiet", u"1");
}

TEST_F(GetenvTest, FromTheEnvironmentWithoutRegardToCase) {
  env.set("KelvroTestSetting", "from-env \xc3\xa4");  // UTF-8 in the environment
  expect_text(U"KELVROTESTSETTING", u"from-env \u00e4");
  // The command tail wins over the environment.
  config_set_command_tail(u"kelvrotestsetting=tail");
  expect_text(U"KelvroTestSetting", u"tail");
}

TEST_F(GetenvTest, FromTheStore) {
  ASSERT_EQ(config_write_string(u"StoredSetting", u"kept in the store"), 1);
  expect_text(U"STOREDSETTING", u"kept in the store");
  expect_text(U"INIFILE", u"SOFTWARE\\Kelvro\\Kelvro Orvane-64 13.0 Unicode");
}

TEST_F(GetenvTest, FromTheDefaults) {
  expect_text(U"MAXWS", u"16384");
  expect_text(U"WSPATH", u".");
  expect_not_found(U"maxws");  // defaults match with case
  // "TMP" counts even though its default is empty: an empty two-byte vector.
  Pocket* tmp = lookup(U"TMP")->get();
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(pocket_type(tmp), unsigned(ET_CHAR16));
  EXPECT_EQ(shape_of(tmp), std::vector<uint64_t>{0});
}

TEST_F(GetenvTest, NotFoundAnywhere) {
  expect_not_found(U"KELVRO_NO_SUCH_SETTING");
  expect_not_found(U"");
  expect_not_found(std::u32string(255, U'Q'));  // the longest name allowed
}

TEST_F(GetenvTest, NameInEveryCharacterWidth) {
  for (unsigned type : {unsigned(ET_CHAR0), unsigned(ET_CHAR8), unsigned(ET_CHAR16), unsigned(ET_CHAR32)}) {
    SCOPED_TRACE(type);
    expect_text(U"MAXWS", u"16384", type);
  }
  env.set("KELVRO_\xe2\x88\xa7", "wedge");  // a name beyond one byte
  expect_text(U"KELVRO_\u2227", u"wedge", ET_CHAR16);
  expect_text(U"KELVRO_\u2227", u"wedge", ET_CHAR32);
}

TEST_F(GetenvTest, Errors) {
  struct Row {
    const char* what;
    Pocket* right;
    int code;
  } rows[] = {
      {"numeric vector", make_block(ET_INT32, {1}, {65}), 11},
      {"nested with an empty slot", make_nested({nullptr}), 11},
      {"scalar name", make_block(ET_CHAR8, {}, {'A'}), 4},
      {"matrix name", make_block(ET_CHAR8, {1, 1}, {'A'}), 4},
      {"numeric matrix (type before rank)", make_block(ET_INT8, {1, 1}, {65}), 11},
      {"256 characters", make_text(ET_CHAR8, std::u32string(256, U'A')), 5},
      {"a character above 0xFFFF", make_text(ET_CHAR32, U"A\U0001F600"), 11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BlockPtr right(r.right);
    Pocket* result;
    EXPECT_EQ(call_handler(cmd_getenv, right.get(), &result), r.code);
  }
}

}  // namespace
