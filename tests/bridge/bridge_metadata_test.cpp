// The metadata reader through LoadAssembly (read flag), ListAllMetaData and
// InstallMetaDataForType: the fixture assembly's tree record by record (texts,
// list order, the base list immediate-first, private members marked, types
// not visible outside the assembly left out), an assembly installed already,
// and NewRecord failing at each of its calls in turn (one error line, nothing
// installed, locals balanced, nothing left over).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bridge/bridge_call_tools.h"

namespace {

using bridge_test::Bridge;
using bridge_test::fixture;
using bridge_test::fixture_text;
using bridge_test::narrow;
using bridge_test::out_file;
using bridge_test::text_arg;
using bridge_test::widen;

// Record fields (byte offsets).
constexpr int kLink = 16, kText = 32, kModules = 40, kNamespaces = 40, kClasses = 40, kEnums = 48,
              kMethods = 40, kFields = 48, kBases = 56, kProperties = 64, kEvents = 72, kConstructors = 80;

Pocket* at(const Pocket* record, int offset) {
  return reinterpret_cast<Pocket*>(pocket_words(const_cast<Pocket*>(record))[offset / 8]);
}

std::string text(const Pocket* record) {
  const Pocket* t = at(record, kText);
  if (t == nullptr) return "<none>";
  uint64_t n = pocket_rank(t) == 0 ? 1 : pocket_dims(t)[0];
  return narrow(std::u16string(static_cast<const char16_t*>(arraystart(t)), size_t(n)));
}

std::vector<const Pocket*> list(const Pocket* record, int offset) {
  std::vector<const Pocket*> r;
  for (const Pocket* p = at(record, offset); p != nullptr; p = at(p, kLink)) r.push_back(p);
  return r;
}

std::vector<std::string> texts(const Pocket* record, int offset) {
  std::vector<std::string> r;
  for (const Pocket* p : list(record, offset)) r.push_back(text(p));
  return r;
}

const Pocket* find(const Pocket* record, int offset, const std::string& name) {
  for (const Pocket* p : list(record, offset))
    if (text(p) == name) return p;
  return nullptr;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> r;
  size_t start = 0;
  for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1) r.push_back(s.substr(start, bar - start));
  if (!s.empty()) r.push_back(s.substr(start));
  return r;
}

class Metadata : public ::testing::Test {
 protected:
  Bridge b;
  std::u16string path = widen(out_file("metadata_fixture.dll"));

  int32_t read() { return b.call32(CI_LoadAssembly, text_arg(path), 1); }
  void expect_balanced(size_t live, const std::string& what) {
    EXPECT_EQ(b.host.local_depth(), 0u) << what;
    EXPECT_EQ(b.host.live_blocks(), live) << what;
    EXPECT_EQ(b.host.metadata_outstanding(), 0) << what;
    EXPECT_TRUE(b.host.problems().empty()) << what << ": " << (b.host.problems().empty() ? "" : b.host.problems()[0]);
  }
};

TEST_F(Metadata, FixtureTreeRecordByRecord) {
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(b.new_lines(), std::vector<std::string>{});
  const Pocket* assembly = b.host.installed(u"metadata_fixture");
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(text(assembly), "metadata_fixture");
  auto modules = list(assembly, kModules);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(text(modules[0]), out_file("metadata_fixture.dll"));
  auto namespaces = list(modules[0], kNamespaces);
  ASSERT_EQ(namespaces.size(), 1u);
  const Pocket* ns = namespaces[0];
  EXPECT_EQ(text(ns), "MetaFix");

  // Visible types only (nested public ones in public types included), the
  // last read first; enumerations by simple name.
  auto classes = split(fixture_text("CallFixtures::VisibleTypes", {text_arg(path), 0}));
  std::reverse(classes.begin(), classes.end());
  EXPECT_EQ(texts(ns, kClasses), classes);
  EXPECT_NE(std::find(classes.begin(), classes.end(), "MetaFix.Holder+Visible"), classes.end());
  EXPECT_EQ(classes.size(), 5u);  // Root, Middle, Leaf, Holder, Holder+Visible
  EXPECT_EQ(texts(ns, kEnums), std::vector<std::string>{"Shade"});

  const Pocket* leaf = find(ns, kClasses, "MetaFix.Leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(texts(leaf, kBases), (std::vector<std::string>{"MetaFix.Middle", "MetaFix.Root", "System.Object"}));
  auto fields = texts(leaf, kFields);
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], "Open : System.String");  // public members first
  EXPECT_NE(std::find(fields.begin(), fields.end(), "(Private)secret : System.Int32"), fields.end());
  EXPECT_EQ(texts(leaf, kProperties), std::vector<std::string>{"Size : System.Int32"});
  EXPECT_EQ(texts(leaf, kEvents), std::vector<std::string>{"Changed : System.EventHandler"});
  EXPECT_EQ(texts(leaf, kConstructors), std::vector<std::string>{"Void .ctor()"});
  auto methods = texts(leaf, kMethods);
  EXPECT_NE(std::find(methods.begin(), methods.end(), "Void Poke()"), methods.end());
  EXPECT_NE(std::find(methods.begin(), methods.end(), "(Private)Void Finalize()"), methods.end());
  // Public members come before every private one in each list.
  for (int offset : {kMethods, kFields}) {
    auto t = texts(leaf, offset);
    auto first_private = std::find_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("(Private)", 0) == 0; });
    EXPECT_TRUE(std::all_of(first_private, t.end(), [](const std::string& s) { return s.rfind("(Private)", 0) == 0; }));
  }
  const Pocket* shade = find(ns, kEnums, "Shade");
  ASSERT_NE(shade, nullptr);
  EXPECT_TRUE(list(shade, kBases).empty());
  auto shade_fields = texts(shade, kFields);
  EXPECT_NE(std::find(shade_fields.begin(), shade_fields.end(), "Dark : MetaFix.Shade"), shade_fields.end());

  EXPECT_EQ(b.host.local_depth(), 0u);
  EXPECT_EQ(b.host.metadata_outstanding(), 0);
  EXPECT_TRUE(b.host.problems().empty());

  // Installed already: 1, nothing built.
  int records = b.host.records_made();
  size_t live = b.host.live_blocks();
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(b.host.records_made(), records);
  EXPECT_EQ(b.new_lines(), std::vector<std::string>{});
  expect_balanced(live, "installed already");
}

TEST_F(Metadata, RecordFailureAtEachCall) {
  ASSERT_EQ(read(), 1);  // counts the records one reading makes
  int records = b.host.records_made();
  ASSERT_GT(records, 20);
  Bridge fresh;  // nothing installed there yet
  size_t fresh_live = fresh.host.live_blocks();
  for (int n = 1; n <= records; ++n) {
    fresh.host.fail_record_at(n);
    EXPECT_EQ(fresh.call32(CI_LoadAssembly, text_arg(path), 1), 1) << n;  // loaded all the same
    EXPECT_EQ(fresh.new_lines(), std::vector<std::string>{"E0 Error reading Metadata"}) << n;
    EXPECT_TRUE(fresh.host.installed_names().empty()) << n;
    EXPECT_EQ(fresh.host.local_depth(), 0u) << n;
    EXPECT_EQ(fresh.host.live_blocks(), fresh_live) << n;
    EXPECT_EQ(fresh.host.metadata_outstanding(), 0) << n;
    ASSERT_TRUE(fresh.host.problems().empty()) << n << ": " << fresh.host.problems()[0];
  }
}

TEST_F(Metadata, WholeDomainAndTypesByName) {
  // Every assembly reported installed: each counts without being read.
  b.host.pretend_installed([](const std::u16string&) { return true; });
  size_t live = b.host.live_blocks();
  EXPECT_EQ(b.call32(CI_ListAllMetaData), fixture("CallFixtures::AssemblyCount"));
  EXPECT_EQ(b.host.records_made(), 0);
  std::u16string builder = u"System.Text.StringBuilder", none = u"No.Such.Type";
  EXPECT_EQ(b.call32(CI_InstallMetaDataForType, text_arg(builder)), 1);
  EXPECT_EQ(b.host.installed_queries().back(), u"mscorlib");
  EXPECT_EQ(b.call32(CI_InstallMetaDataForType, text_arg(none)), 0);
  EXPECT_EQ(b.new_lines(), std::vector<std::string>{});
  expect_balanced(live, "whole domain");

  // The reader's copy of the interfaces is freed once, whatever disposes it.
  EXPECT_EQ(fixture("CallFixtures::DisposeReader", {b.skelvro()}), 1);
}

}  // namespace
