// Member inquiry and description through the call-in table: IsMember,
// GetMembers, GetDesc and _ToString, the small inquiries, default
// properties and the class tree, each on the plain and the moving host.
//
// Tables of rows grouped by hazard, one runner each. After every call-in: no
// local left registered, no block held beyond the result, exactly the
// expected output lines, no host problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/bridge/bridge_inquiry_tools.h"

namespace bridge_test {

// Turns a class tree into one line by recursion, so a whole tree can be compared as a string. A
// null item becomes "-", and a block that is neither an object nor nested becomes "?", so a
// malformed tree shows up in the comparison instead of being read wrongly.
std::string InquiryTest::type_names(const Pocket* p) {
  if (p == nullptr) return "-";
  if ((p->header & 0xFFFF) == 0x58D5) return text_of(b.handle_of(p));
  if (pocket_kind(p) != KIND_NESTED) return "?";
  std::string r;
  // A rank 0 block has no dimension to read and holds one item.
  uint64_t n = pocket_rank(p) == 0 ? 1 : pocket_dims(p)[0];
  for (uint64_t i = 0; i < n; ++i) {
    const Pocket* item = array_items(const_cast<Pocket*>(p))[i];
    // The separator depends on the item that follows it: "|" before a nested item, "," before a
    // single type. Two levels holding A, B and then C come out as "A,B|C".
    bool inner = item != nullptr && pocket_kind(item) == KIND_NESTED;
    r += (i ? (inner ? "|" : ",") : "") + type_names(item);
  }
  return r;
}

}  // namespace bridge_test

namespace {

using bridge_test::fixture;
using bridge_test::fixture_text;
using bridge_test::HostLocal;
using bridge_test::InquiryTest;
using bridge_test::text_arg;
using bridge_test::widen;

// The bool parameter chooses the host: false is the plain one, true the one that moves blocks.
// Call-ins return members in two forms, so there are two readers: entries for a handle to a member
// array, and names for a nested block of texts.
class Inquiry : public InquiryTest {
 protected:
  // Entries of a member array as "Kind:Name@Declarer" ("null" for an empty slot).
  std::vector<std::string> entries(int64_t list) {
    std::vector<std::string> r;
    int64_t n = fixture("InquiryFixtures::ListCount", {list});
    for (int64_t i = 0; i < n; ++i) r.push_back(fixture_text("InquiryFixtures::ListEntry", {list, i}));
    return r;
  }
  // Items of a nested vector of character vectors.
  std::vector<std::string> names(const Pocket* p) {
    std::vector<std::string> r;
    // Null and non-nested blocks give an empty list, so a caller that cares about the block's form
    // has to check it separately.
    if (p == nullptr || pocket_kind(p) != KIND_NESTED) return r;
    for (uint64_t i = 0; i < pocket_dims(p)[0]; ++i) {
      std::string s = b.show(array_items(const_cast<Pocket*>(p))[i]);
      // show puts a two-character mark before a text, as in "t hello", and the mark is cut off
      // here. An empty name shows as just the mark and becomes "".
      r.push_back(s.size() > 2 ? s.substr(2) : "");
    }
    return r;
  }
};

// ---- IsMember --------------------------------------------------------------------

struct IsMemberRow {
  const char* what;
  const char* type;    // InquiryTargets.* ; the object is a Widget when `with_object`
  bool with_object;
  const char* object;  // the object's class when with_object
  const char* name;
  // Bits as the rows use them: 1 gives the base definition of an override, 2 keeps an indexer as a
  // property, 4 admits non-public members, 8 admits instance members without an object.
  int flags;
  // The rows expect 0 for nothing found, 1 for a field, 2 for a property, 3 for a method and 10
  // for a nested type.
  int cls;
  // 4 says the member takes arguments and 32 is the value bit. Make has no parameters and gives
  // 32, Echo gives 32 + 4 = 36. An indexer with only a getter gives 4; a setter, walked as a
  // method, brings in the 32.
  int syntax;
  std::vector<std::string> list;  // member array entries ("type X" for a nested type)
  // Both sides are sorted rather than reduced to sets, so duplicates still count: Echo has to
  // appear twice.
  bool ordered;                   // false: compared as sets
};

TEST_P(Inquiry, IsMemberClassesSyntaxAndList) {
  const IsMemberRow rows[] = {
      // Methods: value bit, argument bit from parameters or the name.
      {"overloaded method", "Widget", true, "Widget", "Echo", 0, 3, 36, {"Method:Echo@Widget", "Method:Echo@Widget"}, false},
      {"static method without object", "Widget", false, nullptr, "Make", 0, 3, 32, {"Method:Make@Widget"}, true},
      {"BaseConstructor takes arguments", "Widget", true, "Widget", "BaseConstructor", 0, 3, 36, {"Method:BaseConstructor@Widget"}, true},
      {"flag 1: the base definition", "Widget", true, "Widget", "Spin", 1, 3, 32, {"Method:Spin@Shape"}, true},
      {"without flag 1: the override", "Widget", true, "Widget", "Spin", 0, 3, 32, {"Method:Spin@Widget"}, true},
      // Fields and properties; instance members need an object or flag 8.
      {"field with object", "Widget", true, "Widget", "Count", 0, 1, 32, {"Field:Count@Widget"}, true},
      {"instance field without object", "Widget", false, nullptr, "Count", 0, 0, 0, {}, true},
      {"flag 8: instance field without object", "Widget", false, nullptr, "Count", 8, 1, 32, {"Field:Count@Widget"}, true},
      {"base's static field, no object", "Widget", false, nullptr, "Shared", 0, 1, 32, {"Field:Shared@Shape"}, true},
      {"property", "Widget", true, "Widget", "Label", 0, 2, 0, {"Property:Label@Widget"}, true},
      // Indexers: getter in place, setter appended and walked as a method;
      // flag 2 keeps the property.
      {"read-write indexer", "Widget", true, "Widget", "Item", 0, 3, 36, {"Method:get_Item@Widget", "Method:set_Item@Widget"}, true},
      {"flag 2 keeps the indexer", "Widget", true, "Widget", "Item", 2, 2, 4, {"Property:Item@Widget"}, true},
      {"read-only indexer", "Reader", true, "Reader", "Cells", 0, 3, 4, {"Method:get_Cells@Reader"}, true},
      {"write-only indexer: empty getter slot", "Sink", true, "Sink", "Cells", 0, 3, 36, {"null", "Method:set_Cells@Sink"}, true},
      // Non-public members need flag 4; names compare with case.
      {"private method hidden", "Widget", true, "Widget", "Secret", 0, 0, 0, {}, true},
      {"flag 4: private method", "Widget", true, "Widget", "Secret", 4, 3, 32, {"Method:Secret@Widget"}, true},
      {"name in other case", "Widget", true, "Widget", "echo", 0, 0, 0, {}, true},
      // Nested types; interfaces fall back to the object's own type.
      {"nested type", "Widget", false, nullptr, "Inner", 0, 10, 0, {"type InquiryTargets.Widget+Inner"}, true},
      {"interface member", "IShape", true, "Widget", "Area", 0, 3, 36, {"Method:Area@IShape"}, true},
      {"interface falls back to the object", "IShape", true, "Widget", "Label", 0, 2, 0, {"Property:Label@Widget"}, true},
      {"nothing of that name", "Widget", true, "Widget", "Nope", 0, 0, 0, {}, true},
  };
  for (const IsMemberRow& row : rows) {
    int64_t t = type(row.type);
    int64_t obj = row.with_object ? object(row.object) : 0;
    std::u16string name = widen(row.name);
    // Taken after the type, object and name are made, so that expect_clean sees only what the
    // call-in itself left behind.
    size_t live = b.host.live_blocks();
    // Both outputs start at -1, a value no row expects, so an output the call-in fails to write is
    // noticed.
    int32_t syntax = -1;
    int64_t list = -1;
    int32_t cls = b.call32(CI_IsMember, obj, t, text_arg(name), &syntax, &list, row.flags);
    EXPECT_EQ(cls, row.cls) << row.what;
    EXPECT_EQ(syntax, row.syntax) << row.what;
    std::vector<std::string> got;
    // For class 10 the handle is the nested type itself, not a member array, so entries cannot
    // read it.
    if (cls == 10) got = {"type " + text_of(list)};
    else if (list != 0) got = entries(list);
    std::vector<std::string> want = row.list;
    if (!row.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << row.what;
    // An empty member array would compare equal to the empty list above; this insists that no
    // handle at all was made when nothing was found.
    if (cls == 0) {
      EXPECT_EQ(list, 0) << row.what;
    }
    expect_clean(live, {}, row.what);
  }

  // Without a type: 0, the outputs cleared.
  int32_t syntax = -1;
  int64_t list = -1;
  std::u16string name = u"Echo";
  EXPECT_EQ(b.call32(CI_IsMember, 0, 0, text_arg(name), &syntax, &list, 0), 0);
  EXPECT_EQ(syntax, 0);
  EXPECT_EQ(list, 0);
}

TEST_P(Inquiry, IsMemberWithoutListPointerMakesNoHandle) {
  int64_t t = type("Widget");
  int64_t obj = object("Widget");
  for (const char16_t* n : {u"Echo", u"Inner", u"Nope"}) {
    std::u16string name = n;
    // The names cover a method, a nested type and no match. The count is taken for each name while
    // the type and object handles stay alive, so the difference is down to the call alone.
    int64_t handles = fixture("LiveHandles");
    int32_t syntax = -1;
    int32_t cls = b.call32(CI_IsMember, obj, t, text_arg(name), &syntax, 0, 0);
    EXPECT_EQ(cls, name == u"Echo" ? 3 : name == u"Inner" ? 10 : 0);
    EXPECT_EQ(fixture("LiveHandles"), handles) << "no handle for nobody";
    // Leaving out the optional outputs must not change the answer, so the class has to match that
    // of the call before.
    EXPECT_EQ(b.call32(CI_IsMember, obj, t, text_arg(name), 0, 0, 0), cls) << "no syntax pointer either";
  }
}

// ---- GetMembers ------------------------------------------------------------------

struct GetMembersRow {
  const char* what;
  const char* assembly;
  const char* type;
  bool with_object;
  // Bits as the rows use them: 4 for fields and properties, 8 for methods, 256 for events, and bit
  // 31 to include instance members when there is no object. 12 asks for 4 and 8 together.
  uint32_t classes;
  // Non-zero adds non-public members, but accessors such as get_Label stay hidden even then.
  int non_public;
  // present and absent are samples, not the full result, so a new member on a target class doesn't
  // break a row unless it is named in absent.
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST_P(Inquiry, GetMembersListsNamesOfTheAskedClasses) {
  const GetMembersRow rows[] = {
      {"methods with object", "inquiry_targets.dll", "InquiryTargets.Widget", true, 8, 0,
       {"Echo", "Make", "Spin", "Raise", "Area", "ToString"}, {"get_Label", "add_Changed", "Count", "Label", "Changed", "Secret"}},
      {"methods, statics only without object", "inquiry_targets.dll", "InquiryTargets.Widget", false, 8, 0,
       {"Make", "ReferenceEquals"}, {"Echo", "Spin"}},
      {"bit 31: instance members without object", "inquiry_targets.dll", "InquiryTargets.Widget", false, 0x80000008u, 0,
       {"Echo", "Make", "Spin"}, {"get_Item"}},
      {"fields and properties", "inquiry_targets.dll", "InquiryTargets.Widget", true, 4, 0,
       {"Count", "Total", "Shared", "Label", "Kind", "Item"}, {"Echo", "secret", "Changed"}},
      {"non-public", "inquiry_targets.dll", "InquiryTargets.Widget", true, 12, 1, {"secret", "Secret", "Guarded"}, {"get_Label"}},
      {"events", "inquiry_targets.dll", "InquiryTargets.Widget", true, 256, 0, {"Changed", "Global"}, {"Echo", "Count"}},
      {"no operators", "inquiry_targets.dll", "InquiryTargets.Money", false, 0x80000008u, 0, {"Equals"}, {"op_Addition", "op_Explicit"}},
      {"no $ names", "base_calls.dll", "BaseCalls.Circle", false, 0x80000008u, 0, {"Draw"}, {"$BASEDraw"}},
  };
  for (const GetMembersRow& row : rows) {
    int64_t t = type_in(row.assembly, row.type);
    // The object is made from the row's own type handle, so types of either target assembly can be
    // used.
    int64_t obj = row.with_object ? fixture("CallFixtures::NewObject", {t}) : 0;
    size_t live = b.host.live_blocks();
    auto* p = reinterpret_cast<Pocket*>(b.call(CI_GetMembers, obj, t, int64_t(row.classes), row.non_public));
    ASSERT_NE(p, nullptr) << row.what;
    std::vector<std::string> got = names(p);
    for (const std::string& n : row.present) EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << row.what << ": " << n;
    for (const std::string& n : row.absent) EXPECT_EQ(std::find(got.begin(), got.end(), n), got.end()) << row.what << ": " << n;
    // The returned block belongs to the caller and must be released before expect_clean compares
    // the block count.
    b.host.release(p);
    expect_clean(live, {}, row.what);
  }

  // Nothing of the asked kinds: an empty list of names, that is an empty
  // nested vector whose prototype is an empty 16-bit character vector (not
  // the empty text itself).
  size_t live = b.host.live_blocks();
  // Plain has no events, so asking for class 256 gives the empty case. The result must still be a
  // block, since 0 is the answer for a missing type.
  int64_t plain = type("Plain");
  auto* p = reinterpret_cast<Pocket*>(b.call(CI_GetMembers, fixture("CallFixtures::NewObject", {plain}), plain, 256, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pocket_kind(p), unsigned(KIND_NESTED));
  EXPECT_EQ(pocket_type(p), unsigned(ET_NESTED));
  EXPECT_EQ(pocket_rank(p), 1u);
  EXPECT_EQ(pocket_dims(p)[0], 0u);
  // The kind check above is an EXPECT and does not stop the test, so the items are read only when
  // the block really is nested.
  if (pocket_kind(p) == KIND_NESTED) {
    // Although the length is 0, an empty nested block still has one item slot, which holds the
    // prototype.
    const Pocket* proto = array_items(p)[0];
    ASSERT_NE(proto, nullptr) << "the prototype slot is filled";
    EXPECT_EQ(pocket_kind(proto), unsigned(KIND_SIMPLE));
    EXPECT_EQ(pocket_type(proto), unsigned(ET_CHAR16));
    EXPECT_EQ(pocket_rank(proto), 1u);
    EXPECT_EQ(pocket_dims(proto)[0], 0u);
  }
  b.host.release(p);
  EXPECT_EQ(b.call(CI_GetMembers, 0, 0, 8, 0), 0) << "no type";
  // Without this check the moving run could pass without a single move, and so prove nothing more
  // than the plain run.
  if (GetParam()) {
    EXPECT_GT(b.host.blocks_moved(), 0u) << "the moving host moved the name list while it was built";
  }
  expect_clean(live, {}, "empty");
}

// ---- GetDesc and _ToString ---------------------------------------------------------

struct DescRow {
  const char* what;
  const char* object;  // class of the object, null for none
  const char* as;      // the type handle's class, null for none
  // The buffer size in 16-bit units, terminator included: the 21-unit name needs 22.
  int length;
  int full;
  // 0 means nothing was written, either for want of room or for want of an object; a name that had
  // to be cut still gives 1.
  int rc;
  const char* text;    // what the buffer holds up to its terminator; null: untouched
};

// The room is the length minus the name and the terminator: 29 - 21 - 1 = 7. The colon, two quotes
// and three dots take 6 of it, and the rest is for text. Room 7 leaves one unit, "w..."; room 13
// leaves seven, "widget ..."; room 14 leaves eight, so "widget 0" goes in whole. The dots are
// reserved even when they aren't used, which is why room 13 cuts a text whose full form takes only
// 11.
TEST_P(Inquiry, GetDescFitsItsBuffer) {
  // "InquiryTargets.Widget" is 21 units, its text "widget 0" 8.
  const DescRow rows[] = {
      // Lengths around the type name.
      {"no room", "Widget", nullptr, 0, 1, 0, nullptr},
      {"room for the terminator only", "Widget", nullptr, 1, 1, 1, ""},
      {"name cut", "Widget", nullptr, 10, 1, 1, "InquiryTa"},
      {"name just fits", "Widget", nullptr, 22, 1, 1, "InquiryTargets.Widget"},
      // Room left after the name.
      {"room 6: no text", "Widget", nullptr, 28, 1, 1, "InquiryTargets.Widget"},
      {"room 7: text cut", "Widget", nullptr, 29, 1, 1, "InquiryTargets.Widget:'w...'"},
      {"room 13: text cut", "Widget", nullptr, 35, 1, 1, "InquiryTargets.Widget:'widget ...'"},
      {"room 14: text just fits", "Widget", nullptr, 36, 1, 1, "InquiryTargets.Widget:'widget 0'"},
      {"not full", "Widget", nullptr, 80, 0, 1, "InquiryTargets.Widget"},
      // Texts that add nothing, and a throwing one.
      {"text equal to the type name", "SameAsType", nullptr, 80, 1, 1, "InquiryTargets.SameAsType"},
      {"null text", "NullText", nullptr, 80, 1, 1, "InquiryTargets.NullText"},
      {"throwing text", "Thrower", nullptr, 80, 1, 1, "InquiryTargets.Thrower:'no text'"},
      // The type handle names the type; no object, nothing.
      {"as an interface", "Widget", "IShape", 80, 1, 1, "InquiryTargets.IShape:'widget 0'"},
      {"no object", nullptr, "Widget", 80, 1, 0, nullptr},
  };
  for (const DescRow& row : rows) {
    int64_t obj = row.object ? object(row.object) : 0;
    int64_t t = row.as ? type(row.as) : 0;
    // Four extra units filled with '#' follow the stated length, so a write past the end changes a
    // known value and is caught below.
    std::u16string buffer(size_t(row.length) + 4, u'#');
    size_t live = b.host.live_blocks();
    EXPECT_EQ(b.call32(CI_GetDesc, obj, t, reinterpret_cast<int64_t>(buffer.data()), row.length, row.full), row.rc) << row.what;
    if (row.text == nullptr) {
      EXPECT_EQ(buffer, std::u16string(size_t(row.length) + 4, u'#')) << row.what;
    } else {
      // If the terminator is missing, find returns npos and the whole buffer is compared, so the
      // row fails instead of passing by luck.
      std::u16string got = buffer.substr(0, buffer.find(u'\0'));
      EXPECT_EQ(bridge_test::narrow(got), row.text) << row.what;
      EXPECT_EQ(buffer[size_t(row.length)], u'#') << row.what << ": the unit past the buffer";
    }
    expect_clean(live, {}, row.what);
  }
}

TEST_P(Inquiry, ToStringPutsTheTextIntoTheLocal) {
  struct Row {
    const char* what;
    const char* object;
    const char* shown;
  } const rows[] = {
      {"overridden", "Widget", "t widget 0"},
      {"equal to the type name", "SameAsType", "t InquiryTargets.SameAsType"},
      {"null", "NullText", "t "},
      {"throwing: the message", "Thrower", "t no text"},
      {"no object: empty", nullptr, "-"},
  };
  for (const Row& row : rows) {
    int64_t obj = row.object ? object(row.object) : 0;
    size_t live = b.host.live_blocks();
    // The local starts with a block made after the count was taken, so if the call-in stores its
    // text without releasing the old block, expect_clean reports it.
    HostLocal local(b.int32(7));  // released before the text is stored
    // The row without an object passes a type handle instead, to show that a type alone yields no
    // text.
    EXPECT_EQ(b.call32(CI__ToString, obj, row.object ? 0 : type("Widget"), local.arg()), 0) << row.what;
    EXPECT_EQ(b.show(local.local.block), row.shown) << row.what;
    // The stored text now belongs to the test; the row without an object may leave no block to
    // release.
    if (local.local.block) b.host.release(local.local.block);
    expect_clean(live, {}, row.what);
  }

  // For a synchronisation thread: the text goes to the ThreadMap's result.
  alignas(8) uint8_t map[280] = {};
  HostLocal local;
  size_t live = b.host.live_blocks();
  EXPECT_EQ(fixture("InquiryFixtures::ToStringFor", {b.skelvro(), object("Widget"), 0, local.arg(), reinterpret_cast<int64_t>(map)}), 0);
  int64_t result;
  // The result handle sits at byte 112 of the map and is copied out as bytes, since the map is a
  // plain byte array.
  std::memcpy(&result, map + 112, 8);
  EXPECT_EQ(text_of(result), "widget 0");
  // With a map given, the text must go to one place only, so the local stays empty.
  EXPECT_EQ(local.local.block, nullptr);
  expect_clean(live, {}, "ThreadMap form");
}

// ---- the small inquiries ------------------------------------------------------------

TEST_P(Inquiry, SmallInquiriesGiveEachResult) {
  int64_t widget = type("Widget"), shape = type("IShape"), plain = type("Plain"), sink = type("Sink");
  int64_t w = object("Widget");
  size_t live = b.host.live_blocks();
  auto name = [](const char16_t* s) { return std::u16string(s); };
  // SpinX is longer than the name it stands for: the call-ins get a count of 4 and must see Spin.
  // cut is built with an explicit length, because the constructor without one would stop at the
  // embedded zero and lose the rest.
  std::u16string changed = name(u"Changed"), global = name(u"Global"), nope = name(u"Nope"), area = name(u"Area"),
                 raise = name(u"Raise"), make = name(u"Make"), set_cells = name(u"set_Cells"),
                 spin = name(u"SpinX"), echo = name(u"Echo"), secret = name(u"Secret"),
                 dispose = name(u"System.IDisposable.Dispose"), cut(u"Sp\0in", 5);

  // NameIsEvent: public instance and static events; needs the object.
  EXPECT_EQ(b.call32(CI_NameIsEvent, w, 0, text_arg(changed)), 1);
  EXPECT_EQ(b.call32(CI_NameIsEvent, w, 0, text_arg(global)), 1);
  EXPECT_EQ(b.call32(CI_NameIsEvent, w, 0, text_arg(nope)), 0);
  // A type handle alone does not do, even though Widget has the event.
  EXPECT_EQ(b.call32(CI_NameIsEvent, 0, widget, text_arg(changed)), 0);

  // GetTypeFlags: interface 1, sealed 2.
  EXPECT_EQ(b.call32(CI_GetTypeFlags, shape), 1);
  EXPECT_EQ(b.call32(CI_GetTypeFlags, widget), 0);
  EXPECT_EQ(b.call32(CI_GetTypeFlags, type("Size")), 2);
  EXPECT_EQ(b.call32(CI_GetTypeFlags, 0), 0);

  // IsInterfaceMethod: 1, +2 parameters, +4 a result.
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, shape, text_arg(area)), 7);
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, widget, text_arg(raise)), 1);
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, widget, text_arg(make)), 5);
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, sink, text_arg(set_cells)), 3);
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, widget, text_arg(nope)), 0);
  EXPECT_EQ(b.call32(CI_IsInterfaceMethod, 0, text_arg(area)), 0);

  // GetMemberFlags: the given number of units, stopping at a zero unit.
  EXPECT_EQ(b.call32(CI_GetMemberFlags, widget, text_arg(spin), 4), 32769) << "virtual, public";
  EXPECT_EQ(b.call32(CI_GetMemberFlags, widget, text_arg(echo), 4), 1) << "overloaded: the first";
  EXPECT_EQ(b.call32(CI_GetMemberFlags, widget, text_arg(dispose), int64_t(dispose.size())), 32768) << "private virtual";
  EXPECT_EQ(b.call32(CI_GetMemberFlags, widget, text_arg(secret), 6), 0) << "private";
  EXPECT_EQ(b.call32(CI_GetMemberFlags, widget, text_arg(cut), 5), 0) << "cut at the zero unit: Sp";
  EXPECT_EQ(b.call32(CI_GetMemberFlags, 0, text_arg(spin), 4), 0);

  // ClassImplementsMember.
  EXPECT_EQ(b.call32(CI_ClassImplementsMember, widget, shape, text_arg(area), 4), 1);
  EXPECT_EQ(b.call32(CI_ClassImplementsMember, plain, shape, text_arg(area), 4), 0);
  // Widget does have Spin, but IShape doesn't declare it, so there is nothing to implement and the
  // answer is 0.
  EXPECT_EQ(b.call32(CI_ClassImplementsMember, widget, shape, text_arg(spin), 4), 0);
  EXPECT_EQ(b.call32(CI_ClassImplementsMember, 0, shape, text_arg(area), 4), 0);

  // GetConstructors: flags 1 in any case.
  int32_t flags = 0;
  int64_t ctors = b.call(CI_GetConstructors, widget, &flags);
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(fixture("InquiryFixtures::ListCount", {ctors}), 1);
  // Reset so that the 1 checked below must come from the second call, which writes the flags even
  // though it has no type and returns 0.
  flags = 0;
  EXPECT_EQ(b.call(CI_GetConstructors, 0, &flags), 0);
  EXPECT_EQ(flags, 1);

  // GetBaseImplementation: of the object's type, or the type handle's.
  EXPECT_EQ(text_of(b.call(CI_GetBaseImplementation, w, 0)), "InquiryTargets.Shape");
  // System.Object has no base type, so the answer is 0, the same as for no input at all.
  EXPECT_EQ(b.call(CI_GetBaseImplementation, 0, system_type("System.Object")), 0);
  EXPECT_EQ(b.call(CI_GetBaseImplementation, 0, 0), 0);
  expect_clean(live, {}, "small inquiries");
}

TEST_P(Inquiry, DefaultProperties) {
  int64_t captioned = type("Captioned"), widget = type("Widget");
  int64_t c = object("Captioned"), w = object("Widget");
  size_t live = b.host.live_blocks();

  // FindNetDefaultProp: from the one default-member attribute.
  int32_t syntax = -1;
  // The syntax output uses the same argument bit as IsMember: Caption takes no index and gives 0,
  // while Widget's Item needs one and gives 4.
  int64_t list = b.call(CI_FindNetDefaultProp, c, 0, &syntax);
  EXPECT_EQ(entries(list), std::vector<std::string>{"Property:Caption@Captioned"});
  EXPECT_EQ(syntax, 0);
  list = b.call(CI_FindNetDefaultProp, 0, widget, &syntax);
  EXPECT_EQ(entries(list), std::vector<std::string>{"Property:Item@Widget"});
  EXPECT_EQ(syntax, 4);
  EXPECT_EQ(b.call(CI_FindNetDefaultProp, 0, type("Plain"), &syntax), 0);
  EXPECT_EQ(b.call(CI_FindNetDefaultProp, 0, 0, &syntax), 0);

  // Get and set through the support assembly's name.
  HostLocal value(b.int32(1));
  // The local starts with the integer 1, so the text seen next must have replaced it.
  EXPECT_EQ(b.call32(CI_GetDefaultProperty, c, 0, value.arg()), 0);
  EXPECT_EQ(b.show(value.local.block), "t hello");
  HostLocal bye(b.text(u"bye"));
  EXPECT_EQ(b.call32(CI_SetDefaultProperty, c, captioned, bye.arg()), 0);
  EXPECT_EQ(b.show(bye.local.block), "t bye") << "the value stays the caller's";
  // Reading the property back shows that the set reached the object; the return code of 0 alone
  // doesn't.
  EXPECT_EQ(b.call32(CI_GetDefaultProperty, c, 0, value.arg()), 0);
  EXPECT_EQ(b.show(value.local.block), "t bye");

  // An indexer cannot be read without an index, a plain class has none:
  // the local stays as it is.
  Pocket* before = value.local.block;
  // The return code is 0 here too, so a caller learns that nothing was read only from the
  // unchanged local, checked below by pointer.
  EXPECT_EQ(b.call32(CI_GetDefaultProperty, w, 0, value.arg()), 0);
  EXPECT_EQ(b.call32(CI_GetDefaultProperty, object("Plain"), 0, value.arg()), 0);
  EXPECT_EQ(value.local.block, before);
  // Both blocks were made after the count was taken, so both must be released before the check.
  b.host.release(value.local.block);
  b.host.release(bye.local.block);
  expect_clean(live, {}, "default properties");
}

// ---- GetClassTree --------------------------------------------------------------------

TEST_P(Inquiry, ClassTreeListsInterfacesWhereTheyFirstAppear) {
  size_t live = b.host.live_blocks();
  HostLocal result(b.int32(3));
  EXPECT_EQ(b.call32(CI_GetClassTree, object("Widget"), 0, result.arg()), 0);
  // Levels run from the type up to System.Object, each naming its class first and then its
  // interfaces. IShape appears with Shape and is not repeated for Widget, which inherits it;
  // IDisposable first appears with Widget.
  EXPECT_EQ(type_names(result.local.block),
            "InquiryTargets.Widget,System.IDisposable|InquiryTargets.Shape,InquiryTargets.IShape|System.Object");
  b.host.release(result.local.block);

  HostLocal tree;
  // An interface has no base class, so its tree is a single entry and does not end in
  // System.Object.
  EXPECT_EQ(b.call32(CI_GetClassTree, 0, type("IShape"), tree.arg()), 0);
  EXPECT_EQ(type_names(tree.local.block), "InquiryTargets.IShape");
  b.host.release(tree.local.block);
  if (GetParam()) {
    EXPECT_GT(b.host.blocks_moved(), 0u) << "the moving host moved the tree while it was built";
  }
  HostLocal none;
  // With neither object nor type the call still returns 0 and leaves the local empty, so callers
  // must test the block and not the return code.
  EXPECT_EQ(b.call32(CI_GetClassTree, 0, 0, none.arg()), 0);
  EXPECT_EQ(none.local.block, nullptr);
  expect_clean(live, {}, "class tree");
}

// Runs each Inquiry test twice, with the parameter false and true; moving_name turns that value
// into the readable part of the test's name.
INSTANTIATE_TEST_SUITE_P(Hosts, Inquiry, ::testing::Bool(), bridge_test::moving_name);

}  // namespace
