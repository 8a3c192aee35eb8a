// Member calls through the call-in table of a bridge on the test host:
// overload choice and argument coercion (CallMethod, and scores asserted
// directly), invocation of methods, constructors, properties and fields,
// the two-phase record, and the workers' ThreadMap forms.
//
// Tables of rows grouped by hazard, one runner each. After every call-in: no
// local left registered, no block held beyond the result, exactly the
// expected output lines, no host problem.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bridge/native/net_from_apl.h"
#include "tests/bridge/bridge_call_tools.h"

namespace {

using bridge_test::Bridge;
using bridge_test::entry;
using bridge_test::fixture;
using bridge_test::fixture_text;
using bridge_test::HostLocal;
using bridge_test::out_file;
using bridge_test::text_arg;

// The values are passed as plain numbers to CallFixtures::Members, so they have to agree with the
// numbering that fixture uses.
enum Kind { kMethods = 0, kConstructors = 1, kProperties = 2, kFields = 3 };

// GoogleTest builds a new fixture object for each test, so every test starts with its own host,
// its own call-in table and lines_seen at 0. Managed objects, types and member lists are held here
// as int64_t handles. The usual pattern is to note live_blocks(), make the call, release the
// result block and then call expect_clean().
class Calls : public ::testing::Test {
 protected:
  Bridge b;

  int64_t type(const std::string& assembly, const std::string& name) {
    // Both strings are named locals because text_arg() passes a bare pointer, which must stay
    // valid until the fixture returns.
    std::u16string path = bridge_test::widen(out_file(assembly)), n = bridge_test::widen(name);
    return fixture("CallFixtures::TypeIn", {text_arg(path), text_arg(n)});
  }
  int64_t system_type(const std::string& name) {
    std::u16string n = bridge_test::widen(name);
    return fixture("CallFixtures::SystemType", {text_arg(n)});
  }
  int64_t target(const std::string& name) { return type("call_targets.dll", "CallTargets." + name); }
  // Gives a handle to a list of candidates. The position in that list is the index that
  // candidate() takes and that the Find entries return. Constructors are asked for with an empty
  // name.
  int64_t members(int64_t t, const std::string& name, Kind kind) {
    std::u16string n = bridge_test::widen(name);
    return fixture("CallFixtures::Members", {t, text_arg(n), kind});
  }
  std::string text_of(int64_t handle, const char* member = nullptr) {
    // The string is declared outside the argument list so that its buffer outlives the call.
    // Without a member a 0 is passed, not an empty text, so the two cases stay distinct.
    std::u16string m = member ? bridge_test::widen(member) : u"";
    return fixture_text("CallFixtures::TextOf", {handle, member ? text_arg(m) : 0});
  }
  std::string candidate(int64_t list, int index) { return fixture_text("CallFixtures::CandidateText", {list, index}); }
  int64_t number(int64_t obj, const char* member) {
    std::u16string m = bridge_test::widen(member);
    return fixture("CallFixtures::Number", {obj, text_arg(m)});
  }

  // The checks after a call-in: result block released by the test first.
  void expect_clean(size_t live_before, const std::vector<std::string>& lines, const std::string& what) {
    EXPECT_EQ(b.host.local_depth(), 0u) << what;
    // The count has to be equal, not just no higher: a block left over and a block released once
    // too often would both show up here.
    EXPECT_EQ(b.host.live_blocks(), live_before) << what;
    // new_lines() consumes what it returns, so each check covers the output since the previous
    // one. Lines from a step without its own check are compared here together with the later ones.
    EXPECT_EQ(b.new_lines(), lines) << what;
    EXPECT_TRUE(b.host.problems().empty()) << what << ": " << (b.host.problems().empty() ? "" : b.host.problems()[0]);
  }
};

// ---- overload choice through CallMethod ----------------------------------------

struct OverloadRow {
  const char* what;
  const char* method;
  std::function<Pocket*(Bridge&)> args;  // null: no argument block
  // In these rows 5 goes with an argument count that no candidate takes, and 11 with arguments
  // that no candidate accepts, which includes a matrix as the argument block.
  int rc;
  // For a failed call "-" means more than a missing result: the local is empty afterwards, so the
  // argument block is gone as well.
  const char* shown;                      // the result block as Bridge::show prints it
  enum { kQuiet, kCandidates, kAmbiguous } lines;
};

// Each row runs one CallMethod with a fresh argument block and compares the return code, the block
// left in the local and the output lines. The choices follow the scores asserted in
// ScoresOfEachElementClass: a text picks Char[] with 210 over String with 150, and an integer
// picks Int32 with 200 over Object with 4. The 16-bit value 200 scores 150 for Byte, while 300 is
// out of Byte's range and ends at the enum.
TEST_F(Calls, OverloadsChooseByScore) {
  const OverloadRow rows[] = {
      // The better-scoring overload of one parameter runs. A text or a vector is
  // one argument when enclosed (a simple vector is the list of its elements);
  // without a choice the candidates are written, also when none takes that
  // many arguments.
      {"integer picks Int32 over Double", "Pick", [](Bridge& x) { return x.int32(5); }, 0, "t Int32:5", OverloadRow::kQuiet},
      {"non-integral float picks Double", "Pick", [](Bridge& x) { return x.floats({}, {2.5}); }, 0, "t Double:2.5", OverloadRow::kQuiet},
      {"no argument: nothing takes none", "Pick", nullptr, 5, "-", OverloadRow::kCandidates},
      {"text fits neither number", "Pick", [](Bridge& x) { return x.nest({x.text(u"ab")}); }, 11, "-", OverloadRow::kCandidates},
      {"text picks Char[] over String", "Text", [](Bridge& x) { return x.nest({x.text(u"ab")}); }, 0, "t Char[]:ab", OverloadRow::kQuiet},
      {"integer picks Int32 over Object", "Obj", [](Bridge& x) { return x.int32(1); }, 0, "t Int32", OverloadRow::kQuiet},
      {"16-bit 0..255 picks Byte", "Narrow", [](Bridge& x) { return x.ints(ET_INT16, {}, {200}); }, 0, "t Byte:200", OverloadRow::kQuiet},
      {"16-bit beyond 255 falls to the enum", "Narrow", [](Bridge& x) { return x.ints(ET_INT16, {}, {300}); }, 0, "t Mood:300", OverloadRow::kQuiet},
      {"one character is a Char", "Letter", [](Bridge& x) { return x.character(u'q'); }, 0, "t Char:q", OverloadRow::kQuiet},
      {"one character is not a String", "Word", [](Bridge& x) { return x.character(u'q'); }, 11, "-", OverloadRow::kCandidates},
      {"a character vector is a String", "Word", [](Bridge& x) { return x.nest({x.text(u"hi")}); }, 0, "t String:hi", OverloadRow::kQuiet},
      {"a bit picks Boolean over the enum", "Bits", [](Bridge& x) { return x.bits({}, {1}); }, 0, "t Boolean:True", OverloadRow::kQuiet},
      // Equal scores: the first written wins, the tie is reported when verbose.
      {"tie: Single and Double both 50", "Same", [](Bridge& x) { return x.int32(7); }, 0, "t first", OverloadRow::kAmbiguous},
      // Argument lists.
      {"a simple vector is the argument list", "Two", [](Bridge& x) { return x.ints(ET_INT32, {2}, {2, 3}); }, 0, "t Two:5", OverloadRow::kQuiet},
      {"one argument for two parameters", "Two", [](Bridge& x) { return x.int32(2); }, 5, "-", OverloadRow::kCandidates},
      {"two arguments nobody accepts", "Two", [](Bridge& x) { return x.nest({x.floats({}, {1.5}), x.text(u"a")}); }, 11, "-", OverloadRow::kCandidates},
      {"parameterless chosen at once", "None", nullptr, 0, "t none", OverloadRow::kQuiet},
      {"a matrix matches nothing", "None", [](Bridge& x) { return x.ints(ET_INT32, {1, 3}, {1, 2, 3}); }, 11, "-", OverloadRow::kCandidates},
      {"enclosed vector to Int32[]", "Array2", [](Bridge& x) { return x.nest({x.ints(ET_INT32, {3}, {1, 2, 3})}); }, 0, "t Int32[]:3", OverloadRow::kQuiet},
      {"enclosed texts to String[]", "Strings", [](Bridge& x) { return x.nest({x.nest({x.text(u"ab"), x.text(u"cd")})}); }, 0, "t String[]:ab|cd", OverloadRow::kQuiet},
      // A text for an Object[] (or Object[,]) parameter is accepted by the
      // scores (10 + 4) and arrives as an array of that type holding its
      // characters: a String (or a Char array) would not be an argument of
      // that type.
      {"enclosed text to Object[]: its characters", "Objects", [](Bridge& x) { return x.nest({x.text(u"ab")}); }, 0, "t Object[]:Char:a,Char:b", OverloadRow::kQuiet},
      {"enclosed character matrix to Object[,]", "Grid", [](Bridge& x) {
         // The four characters take 8 bytes, so the literal's terminator is not copied. They are
         // stored row by row: "ab" is the first row, "cd" the second.
         Pocket* m = x.block(ET_CHAR16, {2, 2});
         std::memcpy(arraystart(m), u"abcd", 8);
         return x.nest({m}); }, 0,
       "t Object[,]:2x2:Char:a,Char:b,Char:c,Char:d", OverloadRow::kQuiet},
      // Implicit operators from a block, also through the mutual pair.
      {"float through Celsius's operator", "Temperature", [](Bridge& x) { return x.floats({}, {21.5}); }, 0, "t Celsius:21.5", OverloadRow::kQuiet},
      {"float through Celsius into Fahrenheit", "Heat", [](Bridge& x) { return x.floats({}, {50}); }, 0, "t Fahrenheit:122", OverloadRow::kQuiet},
      {"mutual pair without a way in ends", "Length", [](Bridge& x) { return x.floats({}, {3}); }, 11, "-", OverloadRow::kCandidates},
      // Implicit operators from an object reference.
      {"the object itself", "Temperature", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewCelsius")); }, 0, "t Celsius:100", OverloadRow::kQuiet},
      {"a lone object converted by the target's operator", "Heat", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewCelsius")); }, 0, "t Fahrenheit:212", OverloadRow::kQuiet},
      {"an object of the mutual pair", "Length", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewInches")); }, 0, "t Inches:24", OverloadRow::kQuiet},
      {"an enum object to Int32", "Moody", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewMood")); }, 0, "t Int32:2", OverloadRow::kQuiet},
  };
  int64_t overloads = target("Overloads");
  for (const OverloadRow& row : rows) {
    int64_t list = members(overloads, row.method, kMethods);
    // Counted before the argument block is built. The check at the end of the row therefore also
    // proves that CallMethod disposed of the argument, since the test releases just what is in the
    // local after the call.
    size_t live = b.host.live_blocks();
    HostLocal local(row.args ? row.args(b) : nullptr);
    int32_t rc = b.call32(CI_CallMethod, 0, list, local.arg(), 0);
    EXPECT_EQ(rc, row.rc) << row.what;
    EXPECT_EQ(b.show(local.local.block), row.shown) << row.what;
    // The result has to be released after show() has read it and before expect_clean(), which
    // would otherwise count it as left over.
    b.host.release(local.local.block);
    std::vector<std::string> lines;
    int n = int(fixture("CallFixtures::Count", {list}));
    // Without a choice the whole list is expected, one line per candidate in list order, each at
    // indent 0.
    if (row.lines == OverloadRow::kCandidates) {
      for (int i = 0; i < n; ++i) lines.push_back("W0 " + candidate(list, i));
    } else if (row.lines == OverloadRow::kAmbiguous) {
      // On a tie the two tied candidates follow the message at indent 1. Taking indexes 0 and 1
      // relies on the tied overloads being the first two in the list.
      lines = {"W0 Ambiguous match: First Entry called", "W1 " + candidate(list, 0), "W1 " + candidate(list, 1)};
    }
    expect_clean(live, lines, row.what);
  }
}

// ---- scores asserted directly ----------------------------------------------------

struct ScoreRow {
  const char* what;
  // Builds the block in the test's own bridge. It is run after the live blocks have been counted,
  // and the test releases the block itself.
  std::function<Pocket*(Bridge&)> block;
  const char* type;  // CallTargets.* or System.*; "&" / "[]" suffixes made here
  // 0 means that the type does not take the block. An exact scalar match such as Int32 for a
  // 32-bit integer gives 200, and Object gives 4, so it wins only where nothing more specific
  // fits. An array can score above its element: a 16-bit scalar gives 150 for Byte, a 16-bit
  // vector 160 for Byte[].
  int score;
};

// Scores are asked for one block and one type at a time, without a candidate list, so a changed
// number is reported here even where it would not alter which overload wins. Scoring must write no
// output lines, which the empty list in the final check asserts.
TEST_F(Calls, ScoresOfEachElementClass) {
  // Bridge has no builder for ET_DECF, so the single element is filled in as two 64-bit words.
  auto decimal_one = [](Bridge& x) {
    Pocket* p = x.block(ET_DECF, {});
    uint64_t* w = static_cast<uint64_t*>(arraystart(p));
    w[0] = 1;
    w[1] = 0x2208000000000000ULL;
    return p;
  };
  const ScoreRow rows[] = {
      // Bits.
      {"bit Boolean", [](Bridge& x) { return x.bits({}, {1}); }, "System.Boolean", 200},
      {"bit enum", [](Bridge& x) { return x.bits({}, {1}); }, "CallTargets.Mood", 75},
      {"bit Int16", [](Bridge& x) { return x.bits({}, {1}); }, "System.Int16", 50},
      {"bit Byte", [](Bridge& x) { return x.bits({}, {1}); }, "System.Byte", 0},
      // 8-bit.
      {"int8 SByte", [](Bridge& x) { return x.ints(ET_INT8, {}, {3}); }, "System.SByte", 200},
      {"int8 Byte", [](Bridge& x) { return x.ints(ET_INT8, {}, {3}); }, "System.Byte", 150},
      {"int8 sbyte enum", [](Bridge& x) { return x.ints(ET_INT8, {}, {1}); }, "CallTargets.Tiny", 200},
      {"int8 Single", [](Bridge& x) { return x.ints(ET_INT8, {}, {3}); }, "System.Single", 50},
      {"int8 UInt32", [](Bridge& x) { return x.ints(ET_INT8, {}, {3}); }, "System.UInt32", 100},
      // 16-bit.
      {"int16 Int16", [](Bridge& x) { return x.ints(ET_INT16, {}, {3}); }, "System.Int16", 200},
      {"int16 within a byte", [](Bridge& x) { return x.ints(ET_INT16, {}, {255}); }, "System.Byte", 150},
      {"int16 negative to Byte", [](Bridge& x) { return x.ints(ET_INT16, {}, {-1}); }, "System.Byte", 0},
      {"int16 vector to Byte[]", [](Bridge& x) { return x.ints(ET_INT16, {2}, {1, 2}); }, "System.Byte[]", 160},
      {"int16 Int32", [](Bridge& x) { return x.ints(ET_INT16, {}, {3}); }, "System.Int32", 100},
      // 32-bit.
      {"int32 enum", [](Bridge& x) { return x.int32(1); }, "CallTargets.Mood", 75},
      {"int32 Int32", [](Bridge& x) { return x.int32(1); }, "System.Int32", 200},
      {"int32 Boolean", [](Bridge& x) { return x.int32(1); }, "System.Boolean", 50},
      {"int32 UInt32", [](Bridge& x) { return x.int32(1); }, "System.UInt32", 100},
      {"int32 Int16", [](Bridge& x) { return x.int32(1); }, "System.Int16", 0},
      {"int32 by reference", [](Bridge& x) { return x.int32(1); }, "System.Int32&", 200},
      {"int32 vector to Int32", [](Bridge& x) { return x.ints(ET_INT32, {2}, {1, 2}); }, "System.Int32", 0},
      {"int32 Object", [](Bridge& x) { return x.int32(1); }, "System.Object", 4},
      // Floats and decimals.
      {"float Double", [](Bridge& x) { return x.floats({}, {1.5}); }, "System.Double", 210},
      {"float Single", [](Bridge& x) { return x.floats({}, {1.5}); }, "System.Single", 60},
      {"float Int32", [](Bridge& x) { return x.floats({}, {1.5}); }, "System.Int32", 0},
      {"decimal Decimal", decimal_one, "System.Decimal", 210},
      {"decimal Double", decimal_one, "System.Double", 60},
      {"decimal Dec128", decimal_one, "Kelvro.Dec128", 210},
      // Characters.
      {"char Char", [](Bridge& x) { return x.character(u'a'); }, "System.Char", 200},
      {"char String", [](Bridge& x) { return x.character(u'a'); }, "System.String", 0},
      {"text String", [](Bridge& x) { return x.text(u"ab"); }, "System.String", 150},
      {"text Char[]", [](Bridge& x) { return x.text(u"ab"); }, "System.Char[]", 210},
      {"text String[]", [](Bridge& x) { return x.text(u"ab"); }, "System.String[]", 50},
      {"text matrix String", [](Bridge& x) { Pocket* p = x.block(ET_CHAR16, {1, 2}); return p; }, "System.String", 0},
      // Nested.
      {"nested texts String[]", [](Bridge& x) { return x.nest({x.text(u"ab")}); }, "System.String[]", 150},
      {"nested Int32", [](Bridge& x) { return x.nest({x.int32(1)}); }, "System.Int32", 0},
      {"nested Object", [](Bridge& x) { return x.nest({x.int32(1)}); }, "System.Object", 4},
      // Object references.
      {"ByRef to by reference", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewByRef", {1})); }, "System.Int32&", 200},
      {"no object to Object", [](Bridge& x) { return x.ref(0); }, "System.Object", 200},
      {"no object to Int32", [](Bridge& x) { return x.ref(0); }, "System.Int32", 0},
      {"instance of Object", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewCelsius")); }, "System.Object", 4},
      {"instance of its type", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewCelsius")); }, "CallTargets.Celsius", 200},
      {"object through an operator", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewCelsius")); }, "CallTargets.Fahrenheit", 2},
      {"enum object to Int32", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewMood")); }, "System.Int32", 75},
      {"enum object to String", [](Bridge& x) { return x.ref(fixture("CallFixtures::NewMood")); }, "System.String", 0},
      // Implicit operators from a block.
      {"float to Celsius", [](Bridge& x) { return x.floats({}, {1}); }, "CallTargets.Celsius", 2},
      {"float to Inches (mutual pair)", [](Bridge& x) { return x.floats({}, {1}); }, "CallTargets.Inches", 0},
  };
  for (const ScoreRow& row : rows) {
    std::string name = row.type;
    // The suffixes are taken off from the right: first "&", then "[]". "System.Int32&" leaves
    // "System.Int32" with byref set, and "System.Byte[]" leaves "System.Byte" with array set.
    bool byref = name.back() == '&';
    if (byref) name.pop_back();
    // The length test comes first because size() - 2 is unsigned and would wrap around for a
    // shorter name.
    bool array = name.size() > 2 && name.substr(name.size() - 2) == "[]";
    if (array) name.resize(name.size() - 2);
    // rfind with position 0 can match just at the start, so this is a prefix test. The prefix
    // decides which assembly is searched; what is left goes to the system lookup.
    int64_t t = name.rfind("CallTargets.", 0) == 0 ? type("call_targets.dll", name)
                : name.rfind("Kelvro.", 0) == 0 ? type("netgate130-64_unicode_ap.dll", name)
                                                : system_type(name);
    // The suffixes are put back in the opposite order to their removal, array first, so that a
    // name ending in "[]&" would mean a reference to an array and not an array of references.
    if (array) t = fixture("CallFixtures::ArrayType", {t});
    if (byref) t = fixture("CallFixtures::ByRefType", {t});
    size_t live = b.host.live_blocks();
    Pocket* block = row.block(b);
    EXPECT_EQ(fixture("CallFixtures::Score", {b.skelvro(), reinterpret_cast<int64_t>(block), t}), row.score) << row.what;
    // Scoring leaves the block with its caller, unlike CallMethod, so it is released here whatever
    // the score was.
    b.host.release(block);
    expect_clean(live, {}, row.what);
  }
}

// A list whose first entry is null must be searched without failing on that entry. The expected
// lines are the two candidates of the original list, so the null entry contributes no line of its
// own.
TEST_F(Calls, VerboseSkipsNullCandidates) {
  int64_t list = members(target("Overloads"), "Pick", kMethods);
  int64_t with_null = fixture("CallFixtures::WithNullFirst", {list});
  size_t live = b.host.live_blocks();
  HostLocal local(b.nest({b.text(u"xy")}));
  // The match functions return an index from 0 upwards, so an error comes back negated: the 11
  // that CallMethod reports for the same misfit is -11 here.
  EXPECT_EQ(fixture("CallFixtures::FindMatch", {b.skelvro(), with_null, local.arg(), 1}), -11);
  // FindMatch does not consume the argument block, so the test still has to release it.
  b.host.release(local.local.block);
  expect_clean(live, {"W0 " + candidate(list, 0), "W0 " + candidate(list, 1)}, "null candidate");
}

// ---- by-reference arguments ------------------------------------------------------

TEST_F(Calls, ByRefArgumentsTakeTheNewValue) {
  int64_t twice = members(target("Overloads"), "Twice", kMethods);
  // The reference is passed once as the single item of a list and once as the argument block
  // itself; both forms must reach the same ByRef object.
  for (bool listed : {true, false}) {
    int64_t byref = fixture("CallFixtures::NewByRef", {21});
    size_t live = b.host.live_blocks();
    Pocket* ref = b.ref(byref);
    HostLocal local(listed ? b.nest({ref}) : ref);
    EXPECT_EQ(b.call32(CI_CallMethod, 0, twice, local.arg(), 0), 0);
    // The method has no result to hand back and the argument block is consumed, so the local ends
    // empty. The new value is found in the ByRef object instead, where 21 has become 42.
    EXPECT_EQ(local.local.block, nullptr);
    EXPECT_EQ(fixture("CallFixtures::ByRefValue", {byref}), 42) << listed;
    expect_clean(live, {}, listed ? "in a list" : "alone");
  }
}

// ---- invocation --------------------------------------------------------------------

TEST_F(Calls, InstanceMethodsAndResults) {
  // One Counter and one block count serve the whole test. Each step has to return to that count,
  // so a block lost in one step is reported at the check that follows it.
  int64_t counter_type = target("Counter");
  int64_t counter = fixture("CallFixtures::NewObject", {counter_type});
  size_t live = b.host.live_blocks();

  HostLocal add(b.int32(5));
  // The same local carries the argument in and the result out: the block with 5 goes in, and
  // afterwards the local holds the result block, which the test releases.
  EXPECT_EQ(b.call32(CI_CallMethod, counter, members(counter_type, "Add", kMethods), add.arg(), 0), 0);
  EXPECT_EQ(b.show(add.local.block), "i 5");
  b.host.release(add.local.block);
  // Reading the count through the handle shows that the call changed this very object and not
  // another instance.
  EXPECT_EQ(number(counter, "Count"), 5);
  expect_clean(live, {}, "Add");

  // An interface-typed result goes over as an object carrying that type.
  int64_t overloads = target("Overloads");
  HostLocal listing;
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, "Listing", kMethods), listing.arg(), 0), 0);
  // An assertion that ends the test, because the next line reads a word that is meaningful for a
  // reference block and not for a data block.
  ASSERT_EQ(b.show(listing.local.block), "r");
  // Word 3 of a reference block carries the handle of the declared type, next to the object's own
  // handle in word 2, which handle_of() reads.
  int64_t declared = int64_t(pocket_words(listing.local.block)[3]);
  EXPECT_EQ(text_of(declared), "System.Collections.IEnumerable");
  b.host.release(listing.local.block);
  expect_clean(live, {}, "Listing");

  // An array made by Array.CreateInstance stays an object; another array
  // becomes a block.
  int64_t int32_type = system_type("System.Int32");
  // Two arguments of different kinds need a nested list: the type as an object reference and the
  // length as an integer.
  HostLocal create(b.nest({b.ref(int32_type), b.int32(3)}));
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(system_type("System.Array"), "CreateInstance", kMethods), create.arg(), 0), 0);
  EXPECT_EQ(b.show(create.local.block), "r");
  b.host.release(create.local.block);
  HostLocal made_array;
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, "Made", kMethods), made_array.arg(), 0), 0);
  // Printing elements and not "r" is what shows that this array was converted into a block.
  EXPECT_EQ(b.show(made_array.local.block), "i 0 0 0");
  b.host.release(made_array.local.block);
  expect_clean(live, {}, "arrays");

  // A null result leaves the local empty.
  HostLocal nothing(b.int32(1));
  // The block is released and the pointer cleared, so the call starts with an empty local and
  // passes no arguments. Without the clearing the bridge would be given a block that is already
  // freed.
  b.host.release(nothing.local.block);
  nothing.local.block = nullptr;
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, "Nothing", kMethods), nothing.arg(), 0), 0);
  EXPECT_EQ(nothing.local.block, nullptr);
  expect_clean(live, {}, "Nothing");

  // Constructors' results are objects.
  HostLocal made(b.int32(9));
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(counter_type, "", kConstructors), made.arg(), 0), 0);
  ASSERT_EQ(b.show(made.local.block), "r");
  // The number has to be read while the reference block still exists, since the handle is taken
  // out of that block.
  EXPECT_EQ(number(b.handle_of(made.local.block), "Count"), 9);
  b.host.release(made.local.block);
  expect_clean(live, {}, "constructor");
}

// The handed column tells whether the exception object is also passed to the host. "Fail" returns
// 90 and hands over its exception; the other two return their own numbers and must leave the
// host's list as it was.
TEST_F(Calls, ExceptionsBecomeErrorNumbers) {
  int64_t overloads = target("Overloads");
  struct Row {
    const char* method;
    int rc;
    bool handed;
  } rows[] = {{"Fail", 90, true}, {"CutStack", 32774, false}, {"Reset", 32775, false}};
  for (const Row& row : rows) {
    // The host's list grows over the rows, so the length before the call is noted and the change
    // compared with it.
    size_t exceptions = b.host.exceptions().size();
    size_t live = b.host.live_blocks();
    HostLocal local;
    EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, row.method, kMethods), local.arg(), 0), row.rc) << row.method;
    // Ends the test on a mismatch, because back() below is undefined on an empty list.
    ASSERT_EQ(b.host.exceptions().size(), exceptions + (row.handed ? 1 : 0)) << row.method;
    if (row.handed) {
      EXPECT_EQ(text_of(b.host.exceptions().back(), "Message"), "fails on purpose");
    }
    expect_clean(live, {}, row.method);
  }
}

// The abort itself is reported as 90, and the host must have been asked exactly once whether to
// keep it. The second call runs on the same thread: it would fail if the abort were still pending
// after the first one had returned.
TEST_F(Calls, AbortCancelledByTheHostLeavesTheThreadServing) {
  int64_t overloads = target("Overloads");
  b.host.set_keep_abort(0);
  size_t live = b.host.live_blocks();
  HostLocal local;
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, "Abort", kMethods), local.arg(), 0), 90);
  EXPECT_EQ(b.host.keep_abort_calls(), 1);
  expect_clean(live, {}, "abort");
  HostLocal next(b.int32(3));
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(overloads, "Identity", kMethods), next.arg(), 0), 0);
  EXPECT_EQ(b.show(next.local.block), "i 3");
  b.host.release(next.local.block);
  expect_clean(live, {}, "after the abort");
}

TEST_F(Calls, PropertiesAndFields) {
  int64_t t = target("Counter");
  int64_t counter = fixture("CallFixtures::NewObject", {t});
  size_t live = b.host.live_blocks();
  // The index block goes in through the same local that brings the result back. When a get returns
  // 6 with an index given, that block is still there, so show() prints the index and the release
  // below frees it.
  auto get = [&](const char* name, Pocket* index, int rc, const std::string& shown) {
    HostLocal local(index);
    EXPECT_EQ(b.call32(CI_GetProperty, counter, members(t, name, kProperties), local.arg()), rc) << name;
    EXPECT_EQ(b.show(local.local.block), shown) << name;
    b.host.release(local.local.block);
  };
  // The setter consumes the value block, so the local must end empty and nothing is released here.
  // The last argument decides how a vector is read: with 1, {2, 7} is index 2 and value 7; with 0,
  // {1, 2, 3} stays one value.
  auto set = [&](const char* name, Pocket* value, int indexable) {
    HostLocal local(value);
    EXPECT_EQ(b.call32(CI_SetProperty, counter, members(t, name, kProperties), local.arg(), indexable), 0) << name;
    EXPECT_EQ(local.local.block, nullptr) << name;
  };

  get("Name", nullptr, 0, "t none");
  set("Name", b.text(u"abc"), 0);  // a text is one value
  get("Name", nullptr, 0, "t abc");
  set("Name", b.text(u""), 0);  // an empty value too
  get("Name", nullptr, 0, "t ");
  set("Cells", b.ints(ET_INT32, {3}, {1, 2, 3}), 0);  // a vector is one value
  get("Cells", nullptr, 0, "i 1 2 3 0");
  set("Item", b.ints(ET_INT32, {2}, {2, 7}), 1);  // index, then value
  get("Item", b.int32(2), 0, "i 7");
  get("Item", b.nest({b.text(u"key")}), 6, "n[t key]");  // null: the index arguments stay
  get("Missing", nullptr, 6, "-");
  expect_clean(live, {}, "properties");

  // Passing 0 as the object reads a static field.
  auto field = [&](int64_t obj, const char* name, const std::string& shown) {
    HostLocal local;
    EXPECT_EQ(b.call32(CI_GetField, obj, members(t, name, kFields), local.arg()), 0) << name;
    EXPECT_EQ(b.show(local.local.block), shown) << name;
    // A null field still gives a reference block, with handle 0. That differs from a method
    // returning null, which leaves the local empty.
    if (shown == "r") {
      EXPECT_EQ(b.handle_of(local.local.block), 0) << name;
    }
    b.host.release(local.local.block);
  };
  HostLocal value(b.int32(9));
  EXPECT_EQ(b.call32(CI_SetField, counter, members(t, "Count", kFields), value.arg()), 0);
  // Setting a field leaves the value block with the caller, unlike setting a property, so it has
  // to be released here.
  b.host.release(value.local.block);
  field(counter, "Count", "i 9");
  field(0, "Label", "t counter");  // static
  field(counter, "Empty", "r");    // null: the null reference
  expect_clean(live, {}, "fields");
}

// Load returns the new object's handle directly and not as a block in the local. It is therefore
// called through call(), which keeps the full 64 bits; call32() would cut the handle.
TEST_F(Calls, LoadCreatesObjects) {
  int64_t t = target("Counter");
  size_t live = b.host.live_blocks();
  HostLocal five(b.int32(5));
  int64_t made = b.call(CI_Load, 0, 0, t, five.arg());
  // A 0 stands for failure and must end the test, as the handle is used right after.
  ASSERT_NE(made, 0);
  EXPECT_EQ(number(made, "Count"), 5);
  b.host.release(five.local.block);  // the argument stays the caller's

  HostLocal name(b.nest({b.text(u"abc")}));
  int64_t named = b.call(CI_Load, 0, 0, t, name.arg());
  ASSERT_NE(named, 0);
  EXPECT_EQ(text_of(named, "Name"), "abc");
  b.host.release(name.local.block);
  expect_clean(live, {}, "Load");

  // A delegate type needs a function; no type at all gives 0.
  HostLocal number_arg(b.int32(1));
  EXPECT_EQ(b.call(CI_Load, 0, 0, target("Transform"), number_arg.arg()), 0);
  b.host.release(number_arg.local.block);
  expect_clean(live, {"E0 Delegate constructor requires []OR of a defined function"}, "delegate Load");
  std::u16string nowhere = u"No.Such.Type";
  // The type is given by name here, with 0 as its handle. An unknown name gives 0 without an
  // output line, whereas the delegate case above also writes an error line.
  EXPECT_EQ(b.call(CI_Load, 0, text_arg(nowhere), 0, 0), 0);
  expect_clean(live, {}, "no type");

  HostLocal delegate_arg(b.int32(1));
  // The same refusal through CallMethod has no handle to return, so it appears as error number 11
  // together with the same line.
  EXPECT_EQ(b.call32(CI_CallMethod, 0, members(target("Transform"), "", kConstructors), delegate_arg.arg(), 0), 11);
  b.host.release(delegate_arg.local.block);
  expect_clean(live, {"E0 Delegate constructor requires []OR of a defined function"}, "delegate CallMethod");
}

// The same member list, taken from the derived type, is used for every row. The base flag alone
// decides between the two implementations: with an integer, 1 runs the one in the base class and 0
// the override. The argument still chooses between the integer and the string overload.
TEST_F(Calls, BaseCallsAndBaseConstructors) {
  int64_t circle_type = type("base_calls.dll", "BaseCalls.Circle");
  int64_t circle = fixture("CallFixtures::NewObject", {circle_type});
  int64_t draw = members(circle_type, "Draw", kMethods);
  size_t live = b.host.live_blocks();
  struct Row {
    bool text;
    int base;
    const char* shown;
  } rows[] = {{false, 1, "t shape-int"}, {true, 1, "t shape-string"}, {false, 0, "t circle-int"}};
  for (const Row& row : rows) {
    HostLocal local(row.text ? b.text(u"x") : b.int32(1));
    EXPECT_EQ(b.call32(CI_CallMethod, circle, draw, local.arg(), row.base), 0);
    EXPECT_EQ(b.show(local.local.block), row.shown);
    b.host.release(local.local.block);
    expect_clean(live, {}, row.shown);
  }

  int64_t dog_type = target("Dog");
  int64_t dog = fixture("CallFixtures::NewObject", {dog_type});
  // This entry takes the address of a plain block pointer, not of a local. It writes null there
  // once it has taken the block, so the test must not release it.
  Pocket* woof = b.nest({b.text(u"woof")});
  EXPECT_EQ(b.call32(CI_CallBaseConstructor, dog, dog_type, reinterpret_cast<int64_t>(&woof)), 0);
  EXPECT_EQ(woof, nullptr);  // the bridge took the block
  // The constructor ran on the existing object: its prefix "animal:" stands before the argument in
  // the field of the dog created above.
  EXPECT_EQ(text_of(dog, "Sound"), "animal:woof");
  expect_clean(live, {}, "base constructor");
}

// ---- the two-phase record and the ThreadMap forms ----------------------------------

struct Record {
  // Value initialization clears the whole record, so a test sets just the fields it needs; a call
  // without a target, for example, leaves that field at 0.
  tagNET_FROM_APL r{};
  int64_t arg() { return reinterpret_cast<int64_t>(&r); }
};

// The caller drives two steps through one record. The find step reads the candidates and the
// argument block, leaves the converted arguments in the record and returns an index. The caller
// stores that index in chosen, and the invoke step then makes the call and fills in result or
// error.
TEST_F(Calls, TwoPhaseMethodCall) {
  int64_t t = target("Counter");
  int64_t counter = fixture("CallFixtures::NewObject", {t});
  size_t live = b.host.live_blocks();
  Record rec;
  rec.r.target = counter;
  rec.r.candidates = members(t, "Add", kMethods);
  rec.r.arguments_local.block = b.int32(4);
  int32_t index = b.call32(CI_FindMethodMatch, rec.arg());
  ASSERT_EQ(index, 0);
  // Both handles are copied because the invoke step sets the fields to 0, and the copies are
  // needed to ask afterwards whether the handles were released.
  int64_t args = rec.r.arguments, byrefs = rec.r.by_refs;
  EXPECT_NE(args, 0);
  EXPECT_NE(byrefs, 0);
  // The block can go before the invoke step, which works from the converted arguments in the
  // record.
  b.host.release(rec.r.arguments_local.block);
  rec.r.chosen = index;
  EXPECT_EQ(fixture("CallFixtures::InvokeMethodMatch", {b.skelvro(), rec.arg()}), 0);
  EXPECT_EQ(rec.r.arguments, 0);
  EXPECT_EQ(rec.r.by_refs, 0);
  // The entry is called directly because it takes the handle as its first argument, where call()
  // would put the interfaces. The cast drops the undefined upper half of the 32-bit result.
  EXPECT_EQ(int32_t(entry(b.table, CI_InUse)(args, 0, 0, 0, 0, 0, 0, 0, 0, 0)), -1);  // released
  EXPECT_EQ(int32_t(entry(b.table, CI_InUse)(byrefs, 0, 0, 0, 0, 0, 0, 0, 0, 0)), -1);
  EXPECT_EQ(text_of(rec.r.result), "4");
  EXPECT_EQ(rec.r.keep_object, 0);  // a number goes over converted
  EXPECT_EQ(rec.r.error, 0);
  expect_clean(live, {}, "two-phase");

  // A constructor's result is kept as an object.
  Record made;
  made.r.candidates = members(t, "", kConstructors);
  made.r.arguments_local.block = b.int32(2);
  // The 5 is neither of the values expected from the invoke step, so the 1 checked below cannot be
  // a leftover of this assignment.
  made.r.keep_object = 5;
  made.r.chosen = b.call32(CI_FindMethodMatch, made.arg());
  ASSERT_GE(made.r.chosen, 0);
  b.host.release(made.r.arguments_local.block);
  EXPECT_EQ(fixture("CallFixtures::InvokeMethodMatch", {b.skelvro(), made.arg()}), 0);
  EXPECT_EQ(made.r.keep_object, 1);
  EXPECT_EQ(number(made.r.result, "Count"), 2);
  expect_clean(live, {}, "two-phase constructor");

  // An exception of the invoke phase goes into the record.
  Record fail;
  // Neither target nor chosen is set: both stay 0, which suits a static method and the index 0
  // asserted on the next line.
  fail.r.candidates = members(target("Overloads"), "Fail", kMethods);
  ASSERT_EQ(b.call32(CI_FindMethodMatch, fail.arg()), 0);
  // The step itself returns 0 although the method threw. The failure is found in the record's
  // error and exception fields, so a caller that looks at the return value alone would miss it.
  EXPECT_EQ(fixture("CallFixtures::InvokeMethodMatch", {b.skelvro(), fail.arg()}), 0);
  EXPECT_EQ(fail.r.error, 90);
  EXPECT_EQ(text_of(fail.r.exception, "Message"), "fails on purpose");
  expect_clean(live, {}, "invoke phase exception");
}

// A delegate constructor accepts a function block and nothing else. With a number the find step
// refuses, writes the error line and leaves no arguments in the record; with a function it returns
// index 0 and stores the converted function as the arguments.
TEST_F(Calls, TwoPhaseDelegateConstructor) {
  int64_t ctors = members(target("Transform"), "", kConstructors);
  size_t live = b.host.live_blocks();
  Record none;
  none.r.candidates = ctors;
  none.r.arguments_local.block = b.int32(1);
  EXPECT_EQ(b.call32(CI_FindMethodMatch, none.arg()), -11);  // not 0, a valid index
  EXPECT_EQ(none.r.arguments, 0);
  b.host.release(none.r.arguments_local.block);
  expect_clean(live, {"E0 Delegate constructor requires []OR of a defined function"}, "no function");

  Record fn;
  fn.r.candidates = ctors;
  fn.r.arguments_local.block = b.host.new_function(u"Twice", 3, 4);
  EXPECT_EQ(b.call32(CI_FindMethodMatch, fn.arg()), 0);
  ASSERT_NE(fn.r.arguments, 0);
  std::u16string buffer(64, u'\0');
  // The 3 and 4 given to new_function come back in one number, 3 * 1000 + 4 = 3004, while the name
  // is written into the buffer.
  EXPECT_EQ(fixture("CallFixtures::FunctionTriple", {fn.r.arguments, reinterpret_cast<int64_t>(buffer.data()), 64}), 3004);
  // c_str() makes the comparison stop at the first zero, so the unused rest of the 64 units does
  // not take part.
  EXPECT_EQ(bridge_test::narrow(buffer.c_str()), "Twice");
  b.host.release(fn.r.arguments_local.block);
  expect_clean(live, {}, "function");
}

// For properties the find step replaces the candidates with a list of accessor methods, and the
// returned index counts within that new list. With setters at 1 it is the set accessors that are
// looked for.
TEST_F(Calls, TwoPhasePropertySet) {
  int64_t t = target("Counter");
  int64_t counter = fixture("CallFixtures::NewObject", {t});
  int64_t props = members(t, "Name", kProperties);
  size_t live = b.host.live_blocks();
  Record rec;
  rec.r.target = counter;
  rec.r.candidates = props;
  rec.r.setters = 1;
  rec.r.arguments_local.block = b.text(u"zz");
  int32_t index = b.call32(CI_FindPropMatch, rec.arg());
  ASSERT_EQ(index, 0);
  EXPECT_NE(rec.r.candidates, props);  // now the accessor list
  // The accessor list is released by the invoke step, so its handle is kept here to ask about it
  // afterwards. The property list passed in at the start is a different handle.
  int64_t accessors = rec.r.candidates;
  b.host.release(rec.r.arguments_local.block);
  rec.r.chosen = index;
  EXPECT_EQ(fixture("CallFixtures::InvokePropMatch", {b.skelvro(), rec.arg()}), 0);
  EXPECT_EQ(int32_t(entry(b.table, CI_InUse)(accessors, 0, 0, 0, 0, 0, 0, 0, 0, 0)), -1);
  EXPECT_EQ(text_of(counter, "Name"), "zz");
  expect_clean(live, {}, "property set");
}

// The workers with a ThreadMap: results and exceptions go to the record.
TEST_F(Calls, ThreadMapFormsReportThroughTheRecord) {
  int64_t t = target("Counter");
  int64_t counter = fixture("CallFixtures::NewObject", {t});
  size_t live = b.host.live_blocks();
  // The record is handled as raw bytes, aligned for its 64-bit fields. The test reads the result
  // handle at offset 112, the exception handle at 128 and the 32-bit error number at 180, so these
  // offsets have to follow the record's layout.
  alignas(8) uint8_t map[280];
  // Copying the bytes out avoids reading the byte array through a pointer of another type, which
  // the aliasing rules do not allow.
  auto at64 = [&](int offset) { int64_t v; std::memcpy(&v, map + offset, 8); return v; };
  auto at32 = [&](int offset) { int32_t v; std::memcpy(&v, map + offset, 4); return v; };
  auto m = reinterpret_cast<int64_t>(map);

  std::memset(map, 0, sizeof map);
  HostLocal add(b.int32(6));
  EXPECT_EQ(fixture("CallFixtures::CallMethodFor", {b.skelvro(), counter, members(t, "Add", kMethods), add.arg(), m}), 0);
  EXPECT_EQ(add.local.block, nullptr);  // the result went to the record
  EXPECT_EQ(text_of(at64(112)), "6");

  // Cleared before every use, so that a result or an error from the previous call cannot pass for
  // one of the next.
  std::memset(map, 0, sizeof map);
  HostLocal name;
  EXPECT_EQ(fixture("CallFixtures::GetPropertyFor", {b.skelvro(), counter, members(t, "Name", kProperties), name.arg(), m}), 0);
  EXPECT_EQ(text_of(at64(112)), "none");

  std::memset(map, 0, sizeof map);
  HostLocal broken;
  // As in the invoke step, the return value stays 0 when the getter throws; the number 90 and the
  // exception object are found in the record.
  EXPECT_EQ(fixture("CallFixtures::GetPropertyFor", {b.skelvro(), counter, members(t, "Broken", kProperties), broken.arg(), m}), 0);
  EXPECT_EQ(at32(180), 90);
  EXPECT_EQ(text_of(at64(128), "Message"), "broken getter");

  std::memset(map, 0, sizeof map);
  HostLocal start(b.floats({}, {1.5}));
  EXPECT_EQ(fixture("CallFixtures::LoadFor", {b.skelvro(), t, start.arg(), m}), 0);
  EXPECT_EQ(at32(180), 90);
  EXPECT_EQ(text_of(at64(128), "Message"), "bad start 1.5");
  // Load does not consume its argument, also when the constructor throws, so the block is released
  // here before the final check, which covers the four calls together.
  b.host.release(start.local.block);
  expect_clean(live, {}, "ThreadMap forms");
}

}  // namespace
