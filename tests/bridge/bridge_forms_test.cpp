// Windows Forms call-ins 78 (NetControlLoad) and 66 (GetControlHandle) and
// WinForms_Init. The Forms cases run under Xvfb (ctest's BridgeFormsUnderXvfb),
// the NoDisplay cases with no display at all (BridgeFormsWithoutDisplay).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using bridge_test::fixture;


struct Bounds {
  int64_t left, top, width, height;
  bool operator==(const Bounds&) const = default;
};
Bounds unpack(int64_t v) { return {(v >> 48) & 0xFFFF, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF, v & 0xFFFF}; }

class FormsHost : public ::testing::Test {
 public:
  void SetUp() override {
    t = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    s = host.interfaces();
  }
  void TearDown() override {
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
    EXPECT_EQ(host.local_depth(), 0u);
  }
  // 78 with the type name and an optional argument block; out inner handle.
  int64_t load(int64_t list, const char16_t* type, Pocket* args, int64_t* inner) {
    LOCALP local{};
    host.push_local(&local);
    local.block = args;
    *inner = -1;
    int64_t container = t->NetControlLoad(s, list, const_cast<char16_t*>(type), &local, inner);
    host.pop_local(&local, false);
    return container;
  }
  Pocket* text(const std::u16string& v) { return host.new_char_vector(v.data(), int64_t(v.size())); }
  Pocket* ints(const std::vector<int32_t>& v) {
    Pocket* p = host.new_array(ET_INT32, 1, int64_t(v.size()));
    std::memcpy(arraystart(p), v.data(), v.size() * sizeof(int32_t));
    return p;
  }
  Pocket* nest(Pocket* item) {
    Pocket* p = host.new_array(ET_NESTED, 1, 1);
    array_items(p)[0] = item;
    return p;
  }
  // The warning lines written so far, "W<indent> <text>".
  std::vector<std::string> warnings() const {
    std::vector<std::string> r;
    for (const auto& l : host.lines()) {
      if (l.kind != 'W') continue;
      std::string text;
      for (char16_t c : l.text) text.push_back(c < 0x80 ? char(c) : '?');
      r.push_back("W" + std::to_string(l.indent) + " " + text);
    }
    return r;
  }

  TestHost host;
  const CallInTable* t = nullptr;
  sKelvroInterfaces* s = nullptr;
};

using Forms = FormsHost;
using NoDisplay = FormsHost;

TEST_F(Forms, ContainerKeepsItsControlAtTheOriginAndItsSize) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under Xvfb (ctest BridgeFormsUnderXvfb)";
  int64_t list = fixture("FormsFixtures::AssemblyList");
  int64_t inner = 0;
  int64_t container = load(list, u"System.Windows.Forms.Button", nullptr, &inner);
  ASSERT_NE(container, 0);
  ASSERT_NE(inner, 0);
  EXPECT_EQ(fixture("FormsFixtures::Holds", {container, inner}), 1);
  for (auto [w, h] : {std::pair{300, 200}, {40, 500}, {1, 1}}) {
    fixture("FormsFixtures::SetSize", {container, w, h});
    EXPECT_EQ(unpack(fixture("FormsFixtures::InnerBounds", {container})), (Bounds{0, 0, w, h}));
  }
  // Both handles give windows; they differ and stay the same when asked again.
  int64_t outer_window = t->GetControlHandle(s, container);
  int64_t inner_window = t->GetControlHandle(s, inner);
  EXPECT_NE(outer_window, 0);
  EXPECT_NE(inner_window, 0);
  EXPECT_NE(outer_window, inner_window);
  EXPECT_EQ(t->GetControlHandle(s, inner), inner_window);
  EXPECT_EQ(t->GetControlHandle(s, list), 0) << "not a control";
  EXPECT_EQ(t->GetControlHandle(s, 0), 0);
  t->Destroy(container, 1);
  t->Destroy(inner, 0);
  t->Destroy(list, 0);
}

// The constructor is chosen as for every member call: the argument list of
// overload matching (a simple vector is the list of its elements, an
// enclosed text one argument), coerced to the chosen parameter types; when
// none fits, each candidate is written as a warning.
TEST_F(Forms, ConstructorArgumentsAndRefusals) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  int64_t list = fixture("FormsFixtures::AssemblyList");
  const struct {
    const char* what;
    const char16_t* type;
    std::function<Pocket*()> args;  // null: no argument block
    const char* fixture;            // reads the made control, or null: refused
    int64_t value;
    std::vector<std::string> lines;  // warnings written, "W<indent> <text>"
  } rows[] = {
      {"an integer vector is the list (Int32, Int32)", u"PairControl", [&] { return ints({1, 2}); }, "FormsFixtures::Pair", 102, {}},
      {"an enclosed text is the caption", u"CaptionedControl", [&] { return nest(text(u"hello")); }, "FormsFixtures::Caption", 5, {}},
      {"an enclosed text picks the caption of two", u"PairControl", [&] { return nest(text(u"hey")); }, "FormsFixtures::Caption", 3, {}},
      {"no argument, the parameterless constructor", u"System.Windows.Forms.Button", nullptr, "FormsFixtures::Caption", 0, {}},
      // Refused: nothing is made and the out handle is cleared.
      {"arguments no constructor takes", u"System.Windows.Forms.Button", [&] { return ints({42}); }, nullptr, 0,
       {"W0 Void .ctor()"}},
      {"a vector of the wrong length", u"PairControl", [&] { return ints({1, 2, 3}); }, nullptr, 0,
       {"W0 Void .ctor(Int32, Int32)", "W0 Void .ctor(System.String)"}},
      {"no argument where one is needed", u"CaptionedControl", nullptr, nullptr, 0, {"W0 Void .ctor(System.String)"}},
      {"not a control", u"System.Text.StringBuilder", nullptr, nullptr, 0, {}},
      {"not a control: no constructor runs", u"NotAControl", nullptr, nullptr, 0, {}},
      {"a top-level form", u"System.Windows.Forms.Form", nullptr, nullptr, 0, {}},
      {"an unknown type", u"No.Such.Control", nullptr, nullptr, 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    host.clear_lines();
    int64_t inner = 0;
    int64_t container = load(list, r.type, r.args ? r.args() : nullptr, &inner);
    EXPECT_EQ(warnings(), r.lines);
    if (r.fixture == nullptr) {
      EXPECT_EQ(container, 0);
      EXPECT_EQ(inner, 0) << "the out handle is cleared";
      continue;
    }
    EXPECT_NE(container, 0);
    EXPECT_NE(inner, 0);
    if (container == 0 || inner == 0) continue;
    EXPECT_EQ(fixture(r.fixture, {inner}), r.value);
    t->Destroy(container, 1);
    t->Destroy(inner, 0);
  }
  EXPECT_EQ(fixture("FormsFixtures::NotAControlMade"), 0) << "a type that is not a control is refused before it is made";
  int64_t inner = 0;
  EXPECT_EQ(load(0, u"System.Windows.Forms.Button", nullptr, &inner), 0) << "no assembly list";
  EXPECT_EQ(inner, 0);

  // Call-in 0 makes the same control from the same argument block.
  LOCALP local{};
  host.push_local(&local);
  local.block = ints({3, 4});
  int64_t made = t->Load(s, list, const_cast<char16_t*>(u"PairControl"), 0, &local);
  host.pop_local(&local, false);
  ASSERT_NE(made, 0);
  EXPECT_EQ(fixture("FormsFixtures::Pair", {made}), 304);
  t->Destroy(made, 1);
  t->Destroy(list, 0);
}

TEST_F(Forms, WinFormsInitBringsHandlerExceptionsToThePump) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  EXPECT_EQ(fixture("FormsFixtures::PumpMeetsHandlerException"), 1);
}

TEST_F(NoDisplay, ControlsCannotStartAndNothingElseBreaks) {
  ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run without a display (ctest BridgeFormsWithoutDisplay)";
  // A named domain runs WinForms_Init: it needs no display and writes nothing.
  int64_t domain = 0;
  ASSERT_NE(bridge_test::exports().init(s, u"forms without display", &domain), nullptr);
  EXPECT_TRUE(host.lines().empty());
  EXPECT_EQ(bridge_test::exports().bin(s, &domain), 1);
  int64_t list = fixture("FormsFixtures::AssemblyList");
  for (int round = 0; round < 2; ++round) {
    int64_t inner = 0;
    EXPECT_EQ(load(list, u"System.Windows.Forms.Button", nullptr, &inner), 0);
    EXPECT_EQ(inner, 0);
  }
  EXPECT_EQ(t->GetControlHandle(s, list), 0);
  EXPECT_EQ(t->Destroy(list, 0), 1) << "the bridge goes on";
}

}  // namespace
