// Operators, casts, sorting and enumerators through the call-in table, each
// on the plain and the moving host.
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

namespace {

using bridge_test::Bridge;
using bridge_test::fixture;
using bridge_test::HostLocal;
using bridge_test::InquiryTest;

// Runs as a value-parameterized fixture. The tests hand operands to the call-ins as int64 handles
// and read results back through shown(), so an expected value in a row is a short text such as "i
// 5", "o $8" or "-" for no block.
class Operators : public InquiryTest {
 public:
  int64_t money(int v) { return fixture("InquiryFixtures::NewMoney", {v}); }
  // A result: an object reference shows as "o " and the object's text.
  std::string shown(const Pocket* p) {
    // show() gives only "r" for an object reference, which says nothing about which object it is.
    // The handle is then taken out of the block and its text fetched, so a Money of 8 reads "o
    // $8". Other blocks keep the text show() gave them.
    std::string s = b.show(p);
    return s == "r" ? "o " + text_of(b.handle_of(p)) : s;
  }
};

// ---- RunOperator and RunmOperator ---------------------------------------------------

struct OperatorRow {
  const char* what;
  int code;
  std::function<int64_t(Operators&)> left, right;  // null: handle 0
  std::function<Pocket*(Bridge&, int64_t, int64_t)> args;  // argument list, null: none
  // Exact return value of the call. In these rows 0 goes with success and also with calls that
  // leave no value, 11 with no usable operator, and 90 with an exception handed to the host.
  int rc;
  const char* shown;
  int lines;  // warning lines written (the candidates of a failed match)
};

// Each row makes its operands, calls once and compares return code, result text, exception count
// and warning lines. Rows are independent because counts are taken afresh for each one.
TEST_P(Operators, RunOperatorCodes) {
  auto five = [](Operators& x) { return x.money(5); };
  auto three = [](Operators& x) { return x.money(3); };
  // The makers run once per operand, so a row with plain on both sides compares two different
  // objects. That is why code 21 gives 0 and code 24 gives 1 for them.
  auto plain = [](Operators& x) { return x.object("Plain"); };
  auto bomb = [](Operators& x) { return x.object("Bomb"); };
  // Two separately made points with the same value. Equality by reference would give 0 for code
  // 21, so the expected 1 shows that the fallback compares by value.
  auto point1 = [](Operators&) { return fixture("InquiryFixtures::NewPoint", {1}); };
  auto point1b = [](Operators&) { return fixture("InquiryFixtures::NewPoint", {1}); };
  // The values are 1 and 4, distinct bits, so their union is 5 and prints as "Red, Blue".
  auto red = [](Operators&) { return fixture("InquiryFixtures::NewColors", {1}); };
  auto blue = [](Operators&) { return fixture("InquiryFixtures::NewColors", {4}); };
  auto int5 = [](Operators&) { return fixture("InquiryFixtures::NewInt", {5}); };
  // The APL operands of a one-object call: the object's reference and a number.
  auto object_then = [](int v) {
    // The nonzero handle decides the side the object takes in the list. With l set and v 3 the
    // list is (object, 3), with only r set and v 5 it is (5, object). Order matters, since it must
    // agree with the operand position given to the call.
    return [v](Bridge& x, int64_t l, int64_t r) {
      // The reference in the list gets a duplicate handle, separate from the one passed to
      // RunOperator as l or r.
      int64_t h = int64_t(x.call(CI_DupHandle, l != 0 ? l : r));
      return l != 0 ? x.nest({x.ref(h), x.int32(v)}) : x.nest({x.int32(v), x.ref(h)});
    };
  };
  const OperatorRow rows[] = {
      // Value codes with their operators (two objects).
      {"2 addition", 2, five, three, nullptr, 0, "o $8", 0},
      {"3 subtraction", 3, five, three, nullptr, 0, "o $2", 0},
      {"4 multiply", 4, five, three, nullptr, 0, "o $15", 0},
      {"5 division", 5, five, three, nullptr, 0, "o $1", 0},
      {"6 greater", 6, five, three, nullptr, 0, "i 1", 0},
      {"7 less", 7, five, three, nullptr, 0, "i 0", 0},
      {"10 modulus", 10, five, three, nullptr, 0, "o $2", 0},
      // Comparison codes with their operators.
      {"19 less", 19, five, three, nullptr, 0, "i 0", 0},
      {"20 less or equal", 20, five, three, nullptr, 0, "i 0", 0},
      {"21 equality", 21, five, three, nullptr, 0, "i 0", 0},
      {"22 greater or equal", 22, five, three, nullptr, 0, "i 1", 0},
      {"23 greater", 23, five, three, nullptr, 0, "i 1", 0},
      {"24 inequality", 24, five, three, nullptr, 0, "i 1", 0},
      // Without operators: value codes 11, comparisons no value, 21 and 24
      // the platform's equality.
      {"2 without", 2, plain, plain, nullptr, 11, "-", 0},
      {"3 without", 3, plain, plain, nullptr, 11, "-", 0},
      {"10 without", 10, plain, plain, nullptr, 11, "-", 0},
      {"19 without", 19, plain, plain, nullptr, 0, "-", 0},
      {"21 falls back: distinct", 21, plain, plain, nullptr, 0, "i 0", 0},
      {"24 falls back: distinct", 24, plain, plain, nullptr, 0, "i 1", 0},
      {"21 falls back: equal values", 21, point1, point1b, nullptr, 0, "i 1", 0},
      {"24 falls back: equal values", 24, point1, point1b, nullptr, 0, "i 0", 0},
      // The enumeration union comes first.
      {"2 union of flags", 2, red, blue, nullptr, 0, "o Red, Blue", 0},
      // One object and an APL value.
      {"2 object and number", 2, five, nullptr, object_then(3), 0, "o $8", 0},
      {"3 object and number: no overload", 3, five, nullptr, object_then(3), 11, "-", 1},
      {"21 number and object: equality", 21, nullptr, int5, object_then(5), 0, "i 1", 0},
      {"24 object and number: inequality", 24, int5, nullptr, object_then(4), 0, "i 1", 0},
      // Other codes, no object at all.
      {"unknown code", 99, five, three, nullptr, 0, "-", 0},
      {"both handles 0", 2, nullptr, nullptr, nullptr, 11, "-", 0},
      // Throwing operators are handed over, also for comparisons.
      {"2 throwing", 2, bomb, bomb, nullptr, 90, "-", 0},
      {"19 throwing", 19, bomb, bomb, nullptr, 90, "-", 0},
      {"3 throwing DEBUG RESET", 3, bomb, bomb, nullptr, 32775, "-", 0},
  };
  for (const OperatorRow& row : rows) {
    // An empty function stands for an operand that is not an object and becomes handle 0. Testing
    // it first matters, because calling an empty std::function throws.
    int64_t l = row.left ? row.left(*this) : 0, r = row.right ? row.right(*this) : 0;
    // Taken before the argument list is built, so both that list and the result must be released
    // before expect_clean compares against it.
    size_t live = b.host.live_blocks();
    size_t exceptions = b.host.exceptions().size();
    HostLocal args(row.args ? row.args(b, l, r) : nullptr);
    HostLocal result;
    EXPECT_EQ(b.call32(CI_RunOperator, args.arg(), l, r, result.arg(), row.code), row.rc) << row.what;
    EXPECT_EQ(shown(result.local.block), row.shown) << row.what;
    // Only return code 90 adds an exception to the host's list. The row expecting 32775 also
    // throws in its operator but must leave the count as it was.
    EXPECT_EQ(b.host.exceptions().size(), exceptions + (row.rc == 90 ? 1 : 0)) << row.what;
    if (result.local.block) b.host.release(result.local.block);
    if (args.local.block) b.host.release(args.local.block);
    // Reading the lines here also uses them up, so the expect_clean below can ask for none even in
    // a row that wrote a warning.
    std::vector<std::string> lines = b.new_lines();
    EXPECT_EQ(int(lines.size()), row.lines) << row.what;
    for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 3), "W0 ") << row.what;
    expect_clean(live, {}, row.what);
  }
}

// The unary call has no separate argument list. Unlike the two-operand call, which returns 11, a
// missing operator here gives 90, the same as an operator that throws.
TEST_P(Operators, RunmOperatorCodes) {
  struct Row {
    const char* what;
    int code;
    std::function<int64_t(Operators&)> operand;
    int rc;
    const char* shown;
  } const rows[] = {
      {"2 unary plus", 2, [](Operators& x) { return x.money(5); }, 0, "o $5"},
      {"3 negation", 3, [](Operators& x) { return x.money(5); }, 0, "o $-5"},
      {"3 without operator", 3, [](Operators& x) { return x.object("Plain"); }, 90, "-"},
      {"3 throwing", 3, [](Operators& x) { return x.object("Bomb"); }, 90, "-"},
      {"no operand: emptied", 3, nullptr, 0, "-"},
      {"unknown code: untouched", 7, [](Operators& x) { return x.money(5); }, 0, "i 1"},
  };
  for (const Row& row : rows) {
    int64_t operand = row.operand ? row.operand(*this) : 0;
    size_t live = b.host.live_blocks();
    // The local starts out holding 1 so that three outcomes can be told apart: replaced shows the
    // operator's result, emptied shows "-", and untouched still shows "i 1". If the block is
    // replaced or emptied, the call must free the old one or the live count ends up too high.
    HostLocal local(b.int32(1));
    EXPECT_EQ(b.call32(CI_RunmOperator, local.arg(), operand, row.code), row.rc) << row.what;
    EXPECT_EQ(shown(local.local.block), row.shown) << row.what;
    if (local.local.block) b.host.release(local.local.block);
    expect_clean(live, {}, row.what);
  }
}

// ---- Cast ------------------------------------------------------------------------------

TEST_P(Operators, CastThroughConversions) {
  struct Row {
    const char* what;
    int code;
    // Used only with code 0, where the target is named by a type handle. The other codes carry the
    // target themselves and pass 0 for the type.
    const char* type;  // InquiryTargets.* for code 0
    std::function<int64_t(Operators&)> object;
    // Serves as input and output: Cast reads the value from this local and leaves the converted
    // value in it. For object rows it refers to a second object of equal value, not to the one
    // passed as the handle.
    std::function<Pocket*(Operators&)> local;  // the argument list
    const char* type_back;                     // the type the result handle names, null: 0
    const char* shown;
  } const rows[] = {
      {"326: no conversion, untouched", 326, nullptr, nullptr, [](Operators& x) { return x.b.int32(7); }, nullptr, "i 7"},
      {"unknown code: emptied", 99, nullptr, nullptr, [](Operators& x) { return x.b.int32(7); }, nullptr, "-"},
      {"object already of the type", 0, "Money", [](Operators& x) { return x.money(5); },
       [](Operators& x) { return x.b.ref(x.money(5)); }, "InquiryTargets.Money", "o $5"},
      {"source's explicit operator", 323, nullptr, [](Operators& x) { return x.money(5); },
       [](Operators& x) { return x.b.ref(x.money(5)); }, nullptr, "i 5"},
      {"source's implicit operator to the target", 0, "Cents", [](Operators& x) { return x.money(5); },
       [](Operators& x) { return x.b.ref(x.money(5)); }, nullptr, "o 500c"},
      {"target's explicit operator from a number", 0, "Money", nullptr,
       [](Operators& x) { return x.b.floats({}, {2.5}); }, nullptr, "o $2"},
      {"enumeration to Int32", 323, nullptr, [](Operators&) { return fixture("InquiryFixtures::NewSize", {9}); },
       [](Operators& x) { return x.b.ref(fixture("InquiryFixtures::NewSize", {9})); }, nullptr, "i 9"},
      {"nothing converts", 0, "Plain", [](Operators& x) { return x.money(5); },
       [](Operators& x) { return x.b.ref(x.money(5)); }, nullptr, "-"},
  };
  // The expected texts show which conversion ran. Money 5 becomes "i 5" through code 323 but "o
  // 500c" when the target is Cents, and the number 2.5 becomes "o $2" through Money's own
  // operator.
  for (const Row& row : rows) {
    int64_t t = row.type ? type(row.type) : 0;
    int64_t obj = row.object ? row.object(*this) : 0;
    size_t live = b.host.live_blocks();
    HostLocal local(row.local(*this));
    int64_t back = b.call(CI_Cast, row.code, t, obj, local.arg());
    // Only the row whose object already has the requested type gets a handle back, and its text is
    // the type's full name. Every other row, converted or not, must return 0.
    if (row.type_back) {
      EXPECT_EQ(text_of(back), row.type_back) << row.what;
    } else {
      EXPECT_EQ(back, 0) << row.what;
    }
    EXPECT_EQ(shown(local.local.block), row.shown) << row.what;
    if (local.local.block) b.host.release(local.local.block);
    expect_clean(live, {}, row.what);
  }
}

// ---- SortRefArray --------------------------------------------------------------------

TEST_P(Operators, SortRefArrayWritesTheOrder) {
  for (int n : {3, 100}) {
    std::vector<int> values;
    // For 100 elements the values are distinct, since 101 is prime and i stays below it, so there
    // are no ties and only one order is right. The three-element case uses 5, 1, 3 to allow a
    // check by hand.
    for (int i = 0; i < n; ++i) values.push_back(n == 3 ? std::vector<int>{5, 1, 3}[size_t(i)] : (i * 37) % 101);
    for (int ascending : {1, 0}) {
      std::vector<int64_t> buffer;
      for (int v : values) buffer.push_back(money(v));
      // A sentinel behind the last handle, which shows up any write beyond the given count.
      buffer.push_back(0x1122334455667788);  // past the count
      std::vector<int64_t> before = buffer;
      size_t live = b.host.live_blocks();
      EXPECT_EQ(b.call32(CI_SortRefArray, buffer.data(), int64_t(n), ascending), 0);
      std::vector<int32_t> order(static_cast<size_t>(n));
      // The call overwrites the handle array in place with 32-bit indices packed from its start.
      // For n 3 the first 12 of 32 bytes are the order, and the remaining 20 must match the copy
      // made before the call.
      std::memcpy(order.data(), buffer.data(), size_t(n) * 4);
      std::vector<int> sorted;
      for (int32_t k : order) sorted.push_back(values[size_t(k)]);
      std::vector<int> want = values;
      if (ascending) std::sort(want.begin(), want.end());
      else std::sort(want.begin(), want.end(), std::greater<int>());
      EXPECT_EQ(sorted, want) << n << " " << ascending;
      if (n == 3) {
        // Each entry is a zero-based position in the input, not a rank. For 5, 1, 3 ascending, the
        // smallest is at 1, then 2, then 0.
        EXPECT_EQ(order, (ascending ? std::vector<int32_t>{1, 2, 0} : std::vector<int32_t>{0, 2, 1}));
      }
      // Only count x 4 bytes are written.
      EXPECT_EQ(0, std::memcmp(reinterpret_cast<char*>(buffer.data()) + n * 4, reinterpret_cast<char*>(before.data()) + n * 4,
                               before.size() * 8 - size_t(n) * 4));
      expect_clean(live, {}, "sort");
    }
  }

  // Counts 0 and 1.
  std::vector<int64_t> one{money(1), 77};
  EXPECT_EQ(b.call32(CI_SortRefArray, one.data(), 0, 1), 0);
  EXPECT_NE(one[0], 0) << "count 0 writes nothing";
  EXPECT_EQ(b.call32(CI_SortRefArray, one.data(), 1, 1), 0);
  // The single index 0 replaces the low four bytes of the handle. Comparing the whole 64-bit word
  // with 0 also relies on the handle's upper half being zero.
  EXPECT_EQ(one, (std::vector<int64_t>{0, 77}));

  // Objects without operators: the exception is handed over, nothing written.
  std::vector<int64_t> plain{object("Plain"), object("Plain")};
  std::vector<int64_t> kept = plain;
  size_t exceptions = b.host.exceptions().size();
  EXPECT_EQ(b.call32(CI_SortRefArray, plain.data(), 2, 1), 90);
  // The handles must survive a failed sort, so indices may be written only once all comparisons
  // have succeeded.
  EXPECT_EQ(plain, kept);
  EXPECT_EQ(b.host.exceptions().size(), exceptions + 1);
  // An operator that throws while sorting.
  std::vector<int64_t> bombs{object("Bomb"), object("Bomb")};
  EXPECT_EQ(b.call32(CI_SortRefArray, bombs.data(), 2, 1), 90);
  expect_clean(b.host.live_blocks(), {}, "sort failures");
}

// ---- enumerators -------------------------------------------------------------------------

TEST_P(Operators, EnumeratorsReadOneOrAll) {
  size_t live = b.host.live_blocks();
  EXPECT_EQ(b.call(CI_EnumeratorCreate, object("Plain")), 0) << "not enumerable";
  EXPECT_EQ(b.call(CI_EnumeratorCreate, 0), 0);

  // Next to the end.
  int64_t en = b.call(CI_EnumeratorCreate, fixture("InquiryFixtures::NewNumbers", {2}));
  ASSERT_NE(en, 0);
  // Starts with 9, a value the enumerator never yields at this point, so the first read has to
  // replace it to pass.
  HostLocal item(b.int32(9));
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, item.arg()), 1);
  EXPECT_EQ(b.show(item.local.block), "i 0");
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, item.arg()), 1);
  EXPECT_EQ(b.show(item.local.block), "i 1");
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, item.arg()), 0);
  EXPECT_EQ(b.show(item.local.block), "i 1") << "the end leaves the local";
  b.host.release(item.local.block);

  // All after two nexts, past 16 elements; then exhausted.
  en = b.call(CI_EnumeratorCreate, fixture("InquiryFixtures::NewNumbers", {20}));
  HostLocal one;
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, one.arg()), 1);
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, one.arg()), 1);
  b.host.release(one.local.block);
  HostLocal all(b.int32(9));
  // The return value is the number of elements read, here 20 less the two already taken. The list
  // therefore starts at 2 and ends at 19.
  EXPECT_EQ(b.call32(CI_EnumeratorGetAll, en, all.arg()), 18);
  std::string want = "n[";
  for (int i = 2; i < 20; ++i) want += (i > 2 ? ",i " : "i ") + std::to_string(i);
  EXPECT_EQ(b.show(all.local.block), want + "]");
  b.host.release(all.local.block);
  HostLocal rest;
  EXPECT_EQ(b.call32(CI_EnumeratorGetAll, en, rest.arg()), 0);
  ASSERT_NE(rest.local.block, nullptr) << "an empty array with its prototype";
  EXPECT_EQ(pocket_kind(rest.local.block), unsigned(KIND_NESTED));
  EXPECT_EQ(pocket_dims(rest.local.block)[0], 0u);
  b.host.release(rest.local.block);
  // Covers everything since live was taken, so neither the refused creations nor reading past the
  // end may write a line. One release per local was enough because each read frees the block it
  // replaces.
  expect_clean(live, {}, "enumerators");

  // Throwing part-way: what came before, one error line; next reports it too.
  en = b.call(CI_EnumeratorCreate, object("Flaky"));
  HostLocal got;
  // An exception does not discard the elements already read: the count is 2 and the array holds
  // both.
  EXPECT_EQ(b.call32(CI_EnumeratorGetAll, en, got.arg()), 2);
  EXPECT_EQ(b.show(got.local.block), "n[i 1,i 2]");
  b.host.release(got.local.block);
  expect_clean(live, {"E0 System.InvalidOperationException: part-way"}, "throwing get-all");
  en = b.call(CI_EnumeratorCreate, object("Flaky"));
  HostLocal next;
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, next.arg()), 1);
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, next.arg()), 1);
  // A throwing read returns 0, just like a normal end. Only the error line checked below tells the
  // two apart.
  EXPECT_EQ(b.call32(CI_EnumeratorGetNext, en, next.arg()), 0);
  b.host.release(next.local.block);
  expect_clean(live, {"E0 System.InvalidOperationException: part-way"}, "throwing next");
}

TEST_P(Operators, EnumeratorThreadMapForms) {
  alignas(8) uint8_t map[280] = {};
  auto m = reinterpret_cast<int64_t>(map);
  auto at64 = [&](int offset) { int64_t v; std::memcpy(&v, map + offset, 8); return v; };
  size_t live = b.host.live_blocks();
  int64_t en = fixture("InquiryFixtures::EnumeratorCreateFor", {fixture("InquiryFixtures::NewNumbers", {3}), m});
  ASSERT_NE(en, 0);
  EXPECT_NE(at64(112), 0) << "the enumerator as the result";
  // Clears the enumerator's handle from offset 112, so that a nonzero value found there afterwards
  // must come from the get-all call.
  std::memset(map, 0, sizeof map);
  HostLocal local;
  EXPECT_EQ(fixture("InquiryFixtures::EnumeratorGetAllFor", {b.skelvro(), en, local.arg(), m}), 3);
  // The slot at offset 112 now holds a handle to the collected elements, and the fixture confirms
  // that there are three.
  EXPECT_EQ(fixture("InquiryFixtures::Length", {at64(112)}), 3);
  EXPECT_EQ(local.local.block, nullptr) << "the elements went to the record";
  expect_clean(live, {}, "ThreadMap forms");
}

// Bool() supplies false and true, so each TEST_P above runs twice, and moving_name builds the
// suffix that tells the runs apart. Without this line none of them would run.
INSTANTIATE_TEST_SUITE_P(Hosts, Operators, ::testing::Bool(), bridge_test::moving_name);

}  // namespace
