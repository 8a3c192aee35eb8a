// Assembly lists and type lookup through the call-in table: LoadAssemblies
// (class-library names, "/" paths, reuse of an assembly loaded from a file of
// the same name, a bad name in the middle), IsType, IsNamespace (also with an
// assembly whose dependency is missing), IsTypeOrNamespace, GetTypeOf,
// GetMyType, LoadAssembly, and the list helpers the workspace export uses.
// After every call-in: no local left registered, no block left over, exactly
// the expected output lines, no host problem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/bridge_call_tools.h"

namespace {

using bridge_test::Bridge;
using bridge_test::fixture;
using bridge_test::fixture_text;
using bridge_test::out_file;
using bridge_test::text_arg;
using bridge_test::widen;

class AssemblyLists : public ::testing::Test {
 protected:
  Bridge b;
  size_t live = 0;

  void SetUp() override { live = b.host.live_blocks(); }

  int64_t load(const std::string& names) {
    std::u16string n = widen(names);
    return b.call(CI_LoadAssemblies, 0, 0, text_arg(n));
  }
  std::string names(int64_t list) { return fixture_text("CallFixtures::AssemblyNames", {list}); }
  int32_t is_type(int64_t list, const std::string& name, int64_t* out = nullptr) {
    std::u16string n = widen(name);
    return b.call32(CI_IsType, list, text_arg(n), reinterpret_cast<int64_t>(out));
  }
  int32_t is_namespace(int64_t list, const std::string& name) {
    std::u16string n = widen(name);
    return b.call32(CI_IsNamespace, list, text_arg(n));
  }
  std::string type_name(int64_t handle) { return fixture_text("CallFixtures::TextOf", {handle, 0}); }
  void expect_clean(const std::vector<std::string>& lines, const std::string& what) {
    EXPECT_EQ(b.host.local_depth(), 0u) << what;
    EXPECT_EQ(b.host.live_blocks(), live) << what;
    EXPECT_EQ(b.new_lines(), lines) << what;
    EXPECT_TRUE(b.host.problems().empty()) << what;
  }
};

TEST_F(AssemblyLists, LoadAssembliesBuildsTheList) {
  const std::string own = "netgate130-64_unicode_ap@netgate130-64_unicode_ap.dll";
  // A class-library name and a path: this library first, then each name.
  int64_t list = load("System.dll," + out_file("call_targets.dll"));
  ASSERT_NE(list, 0);
  EXPECT_EQ(names(list), own + "|System@System.dll|call_targets@call_targets.dll");
  expect_clean({}, "two names");

  // A file of the same name (in other case, another folder) is the loaded one.
  int64_t again = load(out_file("elsewhere/Call_Targets.DLL"));
  EXPECT_EQ(names(again), own + "|call_targets@call_targets.dll");
  expect_clean({}, "same file name");

  // A bad name leaves a null entry (and its message); the rest still load.
  int64_t gap = load("System.dll,no_such_assembly.dll," + out_file("call_targets.dll"));
  EXPECT_EQ(names(gap), own + "|System@System.dll|null|call_targets@call_targets.dll");
  auto lines = b.new_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("E0 ", 0), 0u);  // the runtime's message
  EXPECT_GT(lines[0].size(), 3u);
  expect_clean({}, "bad name");

  // The given assembly goes first.
  int64_t given = fixture("CallFixtures::AssemblyAt", {text_arg(widen(out_file("metadata_fixture.dll")))});
  std::u16string n = widen(out_file("call_targets.dll"));
  int64_t with = b.call(CI_LoadAssemblies, 0, given, text_arg(n));
  EXPECT_EQ(names(with), "metadata_fixture@metadata_fixture.dll|" + own + "|call_targets@call_targets.dll");
  expect_clean({}, "given assembly");

  // The export's helper: without the keep flag null entries are left out.
  EXPECT_EQ(fixture("CallFixtures::Filtered", {gap, 0}), 3);
  EXPECT_EQ(fixture("CallFixtures::Filtered", {gap, 1}), 4);
  EXPECT_EQ(fixture("CallFixtures::Filtered", {0, 0}), 1);  // the core library alone
}

TEST_F(AssemblyLists, TypesAndNamespacesInAList) {
  int64_t list = load("System.dll," + out_file("call_targets.dll"));
  int64_t type = 0;
  EXPECT_EQ(is_type(list, "CallTargets.Counter", &type), 1);
  EXPECT_EQ(type_name(type), "CallTargets.Counter");
  EXPECT_EQ(is_type(list, "CallTargets.Counter"), 1);  // no out pointer
  EXPECT_EQ(is_type(list, "System.Uri"), 1);
  EXPECT_EQ(is_type(list, "CallTargets.Nothing"), 0);
  EXPECT_EQ(is_type(list, ""), 0);
  EXPECT_EQ(is_type(0, "CallTargets.Counter"), 0);  // no list

  EXPECT_EQ(is_namespace(list, "CallTargets"), 1);
  EXPECT_EQ(is_namespace(list, "System.Collections"), 1);
  EXPECT_EQ(is_namespace(list, "CallTarget"), 0);  // a prefix of a namespace is none
  EXPECT_EQ(is_namespace(list, "CallTargets.Counter"), 0);
  expect_clean({}, "lookups");

  // Nested types by their enclosing type; the list by full name.
  int64_t outer = 0;
  ASSERT_EQ(is_type(list, "CallTargets.Outer", &outer), 1);
  std::u16string inner = u"Inner", secret = u"Secret", full = u"CallTargets.Counter";
  EXPECT_EQ(type_name(b.call(CI_GetMyType, outer, 0, text_arg(inner))), "CallTargets.Outer+Inner");
  EXPECT_EQ(b.call(CI_GetMyType, outer, 0, text_arg(secret)), 0);  // not public
  EXPECT_EQ(type_name(b.call(CI_GetMyType, 0, list, text_arg(full))), "CallTargets.Counter");

  std::u16string uri = u"System.Uri, System", none = u"No.Such.Type";
  EXPECT_EQ(type_name(b.call(CI_GetTypeOf, 0, text_arg(uri))), "System.Uri");
  EXPECT_EQ(b.call(CI_GetTypeOf, 0, text_arg(none)), 0);
  expect_clean({}, "nested and global");

  std::u16string path = widen(out_file("call_targets.dll"));
  EXPECT_EQ(fixture_text("CallFixtures::FoundType", {text_arg(path), text_arg(inner)}), "CallTargets.Outer+Inner");
}

TEST_F(AssemblyLists, MissingDependency) {
  int64_t list = load(out_file("missing/dep_user.dll") + "," + out_file("call_targets.dll"));
  ASSERT_NE(list, 0);
  EXPECT_EQ(is_namespace(list, "CallTargets"), 1);
  auto lines = b.new_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("E0 ", 0), 0u);
  EXPECT_NE(lines[0].find(" : dep_user, Version="), std::string::npos) << lines[0];
  // Other searches still answer.
  EXPECT_EQ(is_type(list, "DepUse.Plain"), 1);
  EXPECT_EQ(is_type(list, "CallTargets.Counter"), 1);
  // A module whose types cannot be listed is skipped, never taken for index 0.
  std::u16string names = u"No.Such;CallTarg", nothing = u"Zzz.Nothing;Qqq";
  EXPECT_EQ(b.call32(CI_IsTypeOrNamespace, text_arg(names)), 1);
  EXPECT_EQ(b.call32(CI_IsTypeOrNamespace, text_arg(nothing)), -1);
  expect_clean({}, "missing dependency");
}

TEST_F(AssemblyLists, TypeOrNamespace) {
  load(out_file("call_targets.dll"));
  struct Row {
    const char* names;
    int32_t index;
  } rows[] = {
      {"CallTargets;System.String", 1},   // a type wins over an earlier namespace
      {"System.String;CallTargets", 0},
      {"No.Such;CallTarg", 1},            // full-name prefixes
      {"No.Such;CallTargets.Outer+In", 1},
      {"Zzz.Nothing;Qqq", -1},
  };
  for (const Row& row : rows) {
    std::u16string n = widen(row.names);
    EXPECT_EQ(b.call32(CI_IsTypeOrNamespace, text_arg(n)), row.index) << row.names;
  }
  expect_clean({}, "type or namespace");
}

TEST_F(AssemblyLists, LoadAssemblyFromAFile) {
  std::u16string good = widen(out_file("call_targets.dll")), bad = widen(out_file("no_such.dll"));
  EXPECT_EQ(b.call32(CI_LoadAssembly, text_arg(good), 0), 1);
  EXPECT_EQ(b.call32(CI_LoadAssembly, text_arg(bad), 0), 0);
  EXPECT_EQ(b.host.records_made(), 0);
  expect_clean({}, "LoadAssembly");
}

}  // namespace
