// Exceptions on their way to the host and stack sections: call-ins 26, 27,
// 37 and 56 with the test host, the error number an exception reports, and
// the stack rules over given frame lists and over a real call from .NET into
// the "interpreter".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using bridge_test::exports;
using bridge_test::fixture;

// Turns each UTF-16 unit into one char, so the length is kept and texts can be compared with plain
// literals. A unit of 0x80 or above becomes '?', and a surrogate pair therefore becomes two.
std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Takes `args` by value because it appends the buffer's address and its capacity as the fixture
// method's last two arguments. The method answers the text's length; the cut at 8191 keeps a
// length beyond the buffer from being used as it stands.
std::string described(const char* method, std::vector<int64_t> args) {
  std::u16string buffer(8192, u'\0');
  args.push_back(reinterpret_cast<int64_t>(buffer.data()));
  args.push_back(int64_t(buffer.size()));
  int64_t n = fixture(method, args);
  return narrow(buffer.substr(0, size_t(std::min<int64_t>(n, int64_t(buffer.size()) - 1))));
}

// Expects an array whose items are themselves character arrays. Each item's length comes from its
// first dimension, as no terminator is looked for. The texts are copied, so the names stay usable
// after `p` is released.
std::vector<std::string> names_of(const Pocket* p) {
  std::vector<std::string> r;
  for (uint64_t i = 0; i < pocket_dims(p)[0]; ++i) {
    const Pocket* item = array_items(p)[i];
    std::u16string units(static_cast<const char16_t*>(arraystart(item)), pocket_dims(item)[0]);
    r.push_back(narrow(units));
  }
  return r;
}

class BridgeExceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    t = static_cast<const CallInTable*>(exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    s = host.interfaces();
  }
  // Makes clean-up part of each test: a block taken from the host or from a call-in must be
  // released and a pushed local popped before the body ends, or the test fails here even when its
  // own checks passed.
  void TearDown() override {
    EXPECT_EQ(host.local_depth(), 0u);
    EXPECT_EQ(host.live_blocks(), 0u);
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }
  TestHost host;
  const CallInTable* t = nullptr;
  sKelvroInterfaces* s = nullptr;
};

TEST_F(BridgeExceptions, ErrorNumberOfAnException) {
  const int64_t rec = reinterpret_cast<int64_t>(s);
  struct Case {
    int64_t kind;
    int64_t number;
    const char* handed;  // what TakeException received, or "" for nothing
  } cases[] = {
      {0, 90, "System.InvalidOperationException:plain"},
      {1, 32775, ""},  // inner message "DEBUG RESET", wrapped by reflection
      {2, 32775, ""},  // the same without the wrapper
      {3, 90, "System.Reflection.TargetInvocationException:Exception has been thrown by the target of an invocation."},
      {4, 32775, ""},  // the outer message is tested first
      {5, 32774, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    size_t before = host.exceptions().size();
    // The number of exceptions the host has received is compared before and after each case, since
    // the list grows over the whole loop. Kind 0 takes it from 0 to 1, kind 1 must leave it at 1,
    // and kind 3 takes it to 2.
    EXPECT_EQ(fixture("ExceptionFixtures::Return", {rec, c.kind}), c.number);
    auto handed = host.exceptions();
    if (*c.handed == 0) {
      EXPECT_EQ(handed.size(), before) << "a cut-back exception is never handed over";
    } else {
      ASSERT_EQ(handed.size(), before + 1);
      EXPECT_EQ(described("ExceptionFixtures::TypeName", {handed.back()}), c.handed) << "unwrapped once only";
      t->Destroy(handed.back(), 0);
    }
  }
}

TEST_F(BridgeExceptions, DisplayWritesOneLineAndOneStackLinePerException) {
  int64_t h = fixture("ExceptionFixtures::NewNested");
  EXPECT_EQ(t->DisplayException(s, h, 1), 1);
  auto lines = host.lines();
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[size_t(i)].kind, 'E');
    EXPECT_EQ(lines[size_t(i)].indent, i);
  }
  EXPECT_EQ(narrow(lines[0].text), "System.InvalidOperationException: outer");
  EXPECT_EQ(narrow(lines[1].text).substr(0, 1), "(");
  EXPECT_NE(narrow(lines[1].text).find("Thrown"), std::string::npos);
  EXPECT_EQ(narrow(lines[2].text), "System.ArgumentException: inner");
  EXPECT_EQ(narrow(lines[3].text).back(), ')');

  // The host keeps the earlier lines, so these are found at 4 and 5. With the last argument 0 the
  // stack lines are left out and the indent starts again at 0: two exceptions give two lines,
  // where the call above gave four.
  EXPECT_EQ(t->DisplayException(s, h, 0), 1);
  lines = host.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].indent, 0);
  EXPECT_EQ(lines[5].indent, 1);
  EXPECT_EQ(narrow(lines[5].text), "System.ArgumentException: inner");

  EXPECT_EQ(t->DisplayException(s, 0, 1), 1) << "no exception: nothing written";
  EXPECT_EQ(host.lines().size(), 6u);
  t->Destroy(h, 0);
}

TEST_F(BridgeExceptions, CreatedExceptions) {
  int64_t k = t->CreateKelvroException(s, 5, const_cast<char16_t*>(u"LENGTH ERROR"), const_cast<char16_t*>(u"f[3]"),
                                       const_cast<char16_t*>(u"ws"));
  ASSERT_NE(k, 0);
  EXPECT_EQ(described("ExceptionFixtures::KelvroText", {k}), "5|LENGTH ERROR|f[3]|ws");
  t->Destroy(k, 0);

  LOCALP local{};
  local.block = host.new_array(ET_CHAR16, 1, 4);
  // Exactly four units fill the four-element array. No terminator is stored, so the message's
  // length can come only from the array's dimension.
  std::u16string text = u"boom";
  std::copy(text.begin(), text.end(), static_cast<char16_t*>(arraystart(local.block)));
  int64_t e = t->CreateException(s, &local);
  ASSERT_NE(e, 0);
  EXPECT_EQ(described("ExceptionFixtures::TypeName", {e}), "System.Exception:boom");
  t->Destroy(e, 0);
  host.release(local.block);
}

TEST_F(BridgeExceptions, MarkerRulesOverFrameLists) {
  auto filter = [](const std::u16string& frames) {
    return described("ExceptionFixtures::Filter", {reinterpret_cast<int64_t>(frames.c_str())});
  };
  EXPECT_EQ(filter(u"a(\nb(\n\nc("), "a(,b(,c(") << "empty entries are dropped";
  // Before a ToKelvro.Call frame six entries are dropped and the frame itself stays: of 1 to 7
  // only 1 is left. With fewer than six in front, as in the next case, all of them go.
  // ToKelvroDelegates.Load drops four entries and itself, ThreadSync.StartSync six and itself.
  EXPECT_EQ(filter(u"1\n2\n3\n4\n5\n6\n7\nToKelvro.Call(x)\n8"), "1,ToKelvro.Call(x),8");
  EXPECT_EQ(filter(u"1\n2\nToKelvro.Call(x)"), "ToKelvro.Call(x)");
  EXPECT_EQ(filter(u"1\n2\n3\n4\n5\nToKelvroDelegates.Load(x)\n6"), "1,6");
  EXPECT_EQ(filter(u"1\n2\nToKelvroDelegates.Load(x)\n6"), "6");
  EXPECT_EQ(filter(u"1\n2\n3\n4\n5\n6\n7\n8\nThreadSync.StartSync()\n9"), "1,2,9");

  auto section = [](const std::u16string& frames, int64_t n) {
    return described("ExceptionFixtures::Section", {reinterpret_cast<int64_t>(frames.c_str()), n});
  };
  // Two markers divide this list into three sections. Section -1 is what precedes the first
  // marker. Sections 0 and 1 start after a marker but skip the frame next to it, the method that
  // made the call, so caller() and c2() appear in neither. Names end at the parenthesis; mid1 has
  // none and is taken whole.
  const std::u16string frames = u"in0(a)\nin1()\nToKelvro.Call(x)\ncaller()\nmid0(b)\nmid1\nToKelvro.Call(y)\nc2()\nout0()";
  EXPECT_EQ(section(frames, -1), "in0,in1");
  EXPECT_EQ(section(frames, 0), "mid0,mid1");
  EXPECT_EQ(section(frames, 1), "out0");
  EXPECT_EQ(section(u"a(1)\nb(2)", 0), "a,b") << "no marker: every frame";
}

TEST_F(BridgeExceptions, SectionsOfARealStack) {
  const int64_t rec = reinterpret_cast<int64_t>(s);
  const int64_t table = reinterpret_cast<int64_t>(t);
  // The interpreter runs the call on the calling thread and asks for the
  // section there.
  bridge_host::InterpreterThread interp(host, const_cast<CallInTable*>(t), 1);
  host.perform_callbacks(true);
  int32_t wanted = 0;
  Pocket* p = nullptr;
  auto section_script = [&] {
    bridge_host::CallbackScript script;
    script.end = bridge_host::CallbackScript::kResult3;
    // Runs while the .NET call is still waiting for its answer, so its frames are on the stack
    // when the section is taken. The block leaves through `p`, and the call itself gets a null
    // result. `wanted` is captured by reference and must be set before the call starts.
    script.value = [&](TestHost&) {
      p = static_cast<Pocket*>(t->GetNthStackSection(s, wanted));
      return static_cast<Pocket*>(nullptr);
    };
    return script;
  };
  // Section 0: the frames beyond the call into the interpreter and the method
  // that made it.
  interp.script(section_script());
  fixture("ExceptionFixtures::Entry", {table, rec, 0});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pocket_type(p), unsigned(ET_NESTED));
  auto names = names_of(p);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "ExceptionFixtures.Entry");
  for (const auto& n : names) {
    EXPECT_EQ(n.find("ToKelvro.Call"), std::string::npos);
    EXPECT_EQ(n.find("ThroughCall"), std::string::npos);
  }
  host.release(p);

  // Section -1: only what lies between the marker and the bridge's own frames.
  wanted = -1;
  interp.script(section_script());
  fixture("ExceptionFixtures::Entry", {table, rec, -1});
  ASSERT_NE(p, nullptr);
  for (const auto& n : names_of(p)) EXPECT_EQ(n.find("ToKelvroDelegates"), std::string::npos) << n;
  host.release(p);

  // From native code with no marker: the bridge's own frames are all there is.
  p = static_cast<Pocket*>(t->GetNthStackSection(s, 0));
  ASSERT_NE(p, nullptr);
  // An empty section is still a block of length 0, not a null pointer, and has to be released like
  // the others.
  EXPECT_EQ(pocket_dims(p)[0], 0u);
  host.release(p);
}

}  // namespace
