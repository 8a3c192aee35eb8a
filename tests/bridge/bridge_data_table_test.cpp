// Call-ins 81 (GetDataTableContents) and 80 (SetDataTableContents) on tables
// of two or three rows made by the managed fixtures, with the test host
// supplying blocks and locals. Cells of a result matrix are described here as
// "type:value" ("4:5" a 32-bit integer scalar, "5:2.5" a float, "8'ab'" a
// 16-bit character vector, "ref" an object reference); tables are described by
// the fixture as "1|a;2|b" ("null" for a null cell). After every test: no host
// problem, no local left registered.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_host::TestHost;
using bridge_test::fixture;

// The integer is the address of the string's own characters, so the string must outlive the call
// that gets it. That is why the helpers below name their u16 results before passing them.
int64_t text_arg(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }
// Turns each byte into one 16-bit unit without decoding, so it suits ASCII text only.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Bits 16 to 23 of the header hold the owners beyond the first: 0 means one owner, 255 means 256.
// The replacement tests rely on this reading.
uint64_t count_byte(const Pocket* p) { return (p->header >> 16) & 0xFF; }

// Writes one cell in the notation given at the top of the file. The low half of the header is
// compared before anything else, so an object reference is never read as an array of elements.
std::string describe_cell(const Pocket* p) {
  if (p == nullptr) return "0";
  if ((p->header & 0xFFFF) == 0x58D5) return "ref";
  unsigned type = pocket_type(p);
  uint64_t n = 1;
  // A scalar has rank 0 and leaves n at 1. A dimension of 0 makes n 0, so an empty character
  // vector is written as 8''.
  for (unsigned d = 0; d < pocket_rank(p); ++d) n *= pocket_dims(p)[d];
  std::ostringstream s;
  s << type;
  const void* d = arraystart(p);
  if (type == ET_CHAR16 || type == ET_CHAR0) {
    s << "'";
    for (uint64_t i = 0; i < n; ++i)
      s << char(type == ET_CHAR16 ? static_cast<const char16_t*>(d)[i] : static_cast<const char*>(d)[i]);
    s << "'";
    return s.str();
  }
  s << ":";
  for (uint64_t i = 0; i < n; ++i) {
    if (i) s << " ";
    switch (type) {
      // The cast to int makes the stream write a number; an int8_t would be written as a
      // character.
      case ET_INT8: s << int(static_cast<const int8_t*>(d)[i]); break;
      case ET_INT16: s << static_cast<const int16_t*>(d)[i]; break;
      case ET_INT32: s << static_cast<const int32_t*>(d)[i]; break;
      case ET_FLOAT: s << static_cast<const double*>(d)[i]; break;
      // A type without a case, such as a bit vector, gives one "?" for each element, so a
      // comparison with real values fails visibly.
      default: s << "?";
    }
  }
  return s.str();
}

// "a|b;c|d" for a nested matrix.
std::string describe_matrix(const Pocket* m) {
  if (m == nullptr) return "none";
  // The phrase comes back in place of a matrix text, so a wrong result shows up in the failed
  // comparison and its items are not read.
  if (pocket_type(m) != ET_NESTED || pocket_rank(m) != 2) return "not a nested matrix";
  uint64_t rows = pocket_dims(m)[0], columns = pocket_dims(m)[1];
  std::string s;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r) s += ";";
    // Items lie row by row: in a matrix of 2 by 4, row 1 column 2 is item 6.
    for (uint64_t c = 0; c < columns; ++c) s += (c ? "|" : "") + describe_cell(array_items(m)[r * columns + c]);
  }
  return s;
}

// Holds the three locals that the call-ins work on and the helpers that build their blocks. SetUp
// registers the locals with the test host, a test fills flags and data and calls get or set, and
// TearDown takes everything back and checks that nothing is left.
class BridgeDataTable : public ::testing::Test {
 public:
  void SetUp() override {
    t = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
    ASSERT_NE(t, nullptr);
    s = host.interfaces();
    host.push_local(&result);
    host.push_local(&flags);
    host.push_local(&data);
  }
  // Tests leave blocks in the three locals and handles in `tables`, so the counts are checked only
  // after the pops and the Destroy calls. The locals are popped in the reverse of the order in
  // which SetUp pushed them.
  void TearDown() override {
    // Some tests switch the culture to de-DE; setting it here after every test keeps that from
    // reaching the next one.
    fixture("DataTableFixtures::SetCulture", {text_arg(u"")});
    host.pop_local(&data, false);
    host.pop_local(&flags, false);
    host.pop_local(&result, false);
    for (int64_t h : host.stored_handles()) t->Destroy(h, 0);
    for (int64_t h : tables) t->Destroy(h, 0);
    EXPECT_EQ(host.local_depth(), 0u);
    EXPECT_EQ(host.live_blocks(), 0u) << "a block leaked";
    for (const auto& p : host.problems()) ADD_FAILURE() << p;
  }

  // Makes a table from comma-separated column types and rows in the fixture's notation, and keeps
  // the handle for TearDown, so tests need not destroy it.
  int64_t table(const std::string& columns, const std::string& rows) {
    std::u16string c = u16(columns), r = u16(rows);
    int64_t h = fixture("DataTableFixtures::NewTable", {text_arg(c), text_arg(r)});
    tables.push_back(h);
    return h;
  }
  // Describe gets the buffer with its capacity of 4096 units, and its answer is taken as the
  // number of units to read back. Each unit is narrowed to a char, so table texts must be ASCII.
  std::string contents(int64_t table) {
    std::u16string buffer(4096, u'\0');
    int64_t n = fixture("DataTableFixtures::Describe",
                        {table, reinterpret_cast<int64_t>(buffer.data()), int64_t(buffer.size())});
    return std::string(buffer.begin(), buffer.begin() + n);
  }
  void culture(const char* name) {
    std::u16string n = u16(name);
    fixture("DataTableFixtures::SetCulture", {text_arg(n)});
  }

  // Blocks.
  Pocket* block(unsigned type, std::vector<uint64_t> shape) {
    // An empty shape leaves n at 1, the one element of a scalar. new_array gets only the rank and
    // the element count, so the dimensions must be filled in afterwards.
    uint64_t n = 1;
    for (uint64_t d : shape) n *= d;
    Pocket* p = host.new_array(int32_t(type), int32_t(shape.size()), int64_t(n));
    for (size_t i = 0; i < shape.size(); ++i) pocket_dims(p)[i] = shape[i];
    return p;
  }
  // A scalar block has room for one element while the copy takes the whole of `v`, so `v` must
  // hold exactly one value when `scalar` is true.
  Pocket* i32(std::vector<int32_t> v, bool scalar = false) {
    Pocket* p = scalar ? block(ET_INT32, {}) : block(ET_INT32, {v.size()});
    std::memcpy(arraystart(p), v.data(), v.size() * 4);
    return p;
  }
  // The same rule as i32: one value only when `scalar` is true.
  Pocket* f64(std::vector<double> v, bool scalar = false) {
    Pocket* p = scalar ? block(ET_FLOAT, {}) : block(ET_FLOAT, {v.size()});
    std::memcpy(arraystart(p), v.data(), v.size() * 8);
    return p;
  }
  // Packs eight elements to a byte, the first in the highest bit: {0, 1} gives 0x40. Zeros are not
  // written, so this relies on a new block starting zeroed.
  Pocket* bits(std::vector<int> v) {
    Pocket* p = block(ET_BIT, {v.size()});
    auto* d = static_cast<uint8_t*>(arraystart(p));
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i]) d[i / 8] |= uint8_t(0x80 >> (i % 8));
    return p;
  }
  Pocket* text(const std::string& s) {
    std::u16string u = u16(s);
    return host.new_char_vector(u.data(), int64_t(u.size()));
  }
  // Stores the items row by row without raising their owner counts, so the new block takes over
  // the caller's ownership. An item goes into one such block only, and there must be no more items
  // than the shape holds.
  Pocket* nested(std::vector<uint64_t> shape, std::vector<Pocket*> items) {
    Pocket* p = block(ET_NESTED, shape);
    for (size_t i = 0; i < items.size(); ++i) array_items(p)[i] = items[i];
    return p;
  }
  // The four flag items (null for none).
  void set_flags(Pocket* text_flags, Pocket* empty, Pocket* replacements, Pocket* positions) {
    // The block held before is overwritten, not released, so a test that already has flags must
    // release them first.
    flags.block = nested({4}, {text_flags, empty, replacements, positions});
  }
  // Joins everything the host has received since the test began. Nothing is cleared between calls,
  // so a check for no new line has to compare counts.
  std::string lines() {
    std::string all;
    for (const auto& l : host.lines()) all += std::string(l.text.begin(), l.text.end()) + "\n";
    return all;
  }

  // Tests call this repeatedly without releasing the former matrix, so the call-in has to free
  // what `result` held, or TearDown reports a leaked block.
  int32_t get(int64_t table) { return t->GetDataTableContents(s, table, &result, &flags); }
  int32_t set(int64_t table) { return t->SetDataTableContents(s, table, &data, &flags); }

  TestHost host;
  const CallInTable* t = nullptr;
  sKelvroInterfaces* s = nullptr;
  // The blocks start out null: a test that sets no flags passes a local without a block.
  LOCALP result{}, flags{}, data{};
  std::vector<int64_t> tables;
};

// ---- GetDataTableContents -----------------------------------------------------

TEST_F(BridgeDataTable, GetConvertsEachColumnType) {
  int64_t h = table("Int32,Double,String,Boolean,Int16,Byte,SByte,Char,Int64",
                    "5|2.5|ab|true|-3|200|-7|x|9;-1|0.25|c|false|4|0|1|y|10");
  ASSERT_EQ(get(h), 0);
  // Byte 200 comes back as a 16-bit integer because a signed 8-bit one ends at 127, while SByte
  // stays at 8 bits. Boolean becomes a 32-bit 1 or 0, and Int64 stays an object reference.
  EXPECT_EQ(describe_matrix(result.block),
            "4:5|5:2.5|8'ab'|4:1|3:-3|3:200|2:-7|8'x'|ref;4:-1|5:0.25|8'c'|4:0|3:4|3:0|2:1|8'y'|ref");
}

TEST_F(BridgeDataTable, GetTextColumnsUseTheInvariantCulture) {
  // German writes 2.5 as "2,5", so a conversion that followed the current culture would fail the
  // comparison below.
  culture("de-DE");
  int64_t h = table("Int32,Double,String", "5|2.5|ab;-1|1000.5|c");
  set_flags(i32({1, 1, 0}), nullptr, nullptr, nullptr);
  ASSERT_EQ(get(h), 0);
  EXPECT_EQ(describe_matrix(result.block), "8'5'|8'2.5'|8'ab';8'-1'|8'1000.5'|8'c'");
}

// Text flags given as bits, integers, floats and a one-element vector.
TEST_F(BridgeDataTable, GetFlagVectorsOfEveryNumericForm) {
  int64_t h = table("Int32,Int32", "1|2");
  struct Row {
    const char* what;
    std::function<Pocket*()> text_flags;
    const char* expected;
  };
  // The blocks come from functions because each one passes to `flags` and is released before the
  // next row builds its own.
  const Row rows[] = {
      {"bits", [&] { return bits({0, 1}); }, "4:1|8'2'"},
      {"integers", [&] { return i32({1, 0}); }, "8'1'|4:2"},
      {"floats", [&] { return f64({0.0, 3.0}); }, "4:1|8'2'"},
      {"one element for every column", [&] { return i32({1}); }, "8'1'|8'2'"},
      {"a scalar", [&] { return i32({1}, true); }, "8'1'|8'2'"},
      {"shorter than the columns: the rest none", [&] { return bits({1}); }, "8'1'|8'2'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    host.release(flags.block);
    set_flags(row.text_flags(), nullptr, nullptr, nullptr);
    ASSERT_EQ(get(h), 0);
    EXPECT_EQ(describe_matrix(result.block), row.expected);
  }
}

TEST_F(BridgeDataTable, GetNullsWithAndWithoutReplacements) {
  int64_t h = table("Int32,String,Double", "null|null|null;1|a|null");
  Pocket* minus = i32({-1}, true);
  Pocket* none = text("none");
  // The Double column has a null item among the replacements, so its null cells stay references
  // while the other two columns get theirs.
  set_flags(nullptr, nullptr, nested({3}, {minus, none, nullptr}), nullptr);
  ASSERT_EQ(get(h), 0);
  EXPECT_EQ(describe_matrix(result.block), "4:-1|8'none'|ref;4:1|8'a'|ref");
  Pocket** cells = array_items(result.block);
  EXPECT_EQ(cells[0], minus) << "the replacement block itself";
  EXPECT_EQ(cells[1], none);
  // One owner beyond the first: the replacements vector holds the block and so does the one null
  // cell of its column.
  EXPECT_EQ(count_byte(minus), 1u);
  EXPECT_EQ(count_byte(none), 1u);
}

// Flag items that are not what they should be are no flags at all.
TEST_F(BridgeDataTable, GetMalformedFlagsMeanNone) {
  // Both cells are null, so a flag that took effect would show in the result: a replacement as its
  // value, a text flag as an empty text.
  int64_t h = table("Int32,String", "null|null");
  struct Row {
    const char* what;
    std::function<Pocket*()> flags_block;
    const char* expected;
  };
  const Row rows[] = {
      {"flags a simple vector", [&] { return i32({1, 1, 1, 1}); }, "ref|ref"},
      {"flags a nested vector of two items: the missing two are none",
       [&] { return nested({2}, {i32({0, 1}), nullptr}); }, "ref|8''"},
      {"replacements not nested", [&] { return nested({4}, {nullptr, nullptr, i32({7, 7}), nullptr}); }, "ref|ref"},
      {"replacements shorter than the columns",
       [&] { return nested({4}, {nullptr, nullptr, nested({1}, {i32({7}, true)}), nullptr}); }, "4:7|ref"},
      {"a flags matrix", [&] { return nested({2, 2}, {i32({1, 1}), nullptr, nullptr, nullptr}); }, "ref|ref"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    host.release(flags.block);
    flags.block = row.flags_block();
    ASSERT_EQ(get(h), 0);
    EXPECT_EQ(describe_matrix(result.block), row.expected);
  }
}

// The owner count of a replacement never wraps: past 255 owners, copies.
TEST_F(BridgeDataTable, GetReplacementCountNeverWraps) {
  std::string rows;
  // 300 null cells are more than the owner count, a single byte, can record.
  for (int r = 0; r < 300; ++r) rows += r ? ";null" : "null";
  int64_t h = table("Int32", rows);
  Pocket* minus = i32({-1, -2});
  set_flags(nullptr, nullptr, nested({1}, {minus}), nullptr);
  ASSERT_EQ(get(h), 0) << lines();
  // The replacements vector is the first owner and 255 cells are the others, which fills the byte.
  // The remaining 45 cells must hold copies with the same two values.
  EXPECT_EQ(count_byte(minus), 255u);
  Pocket** cells = array_items(result.block);
  int shared = 0;
  for (int r = 0; r < 300; ++r) {
    shared += cells[r] == minus;
    EXPECT_EQ(describe_cell(cells[r]), "4:-1 -2");
  }
  EXPECT_EQ(shared, 255);
  // Releasing the matrix hands every owner back; the flags still hold the block.
  host.release(result.block);
  // The matrix is already released; a pointer left in the local would be released again in
  // TearDown.
  result.block = nullptr;
  EXPECT_EQ(count_byte(minus), 0u);
  EXPECT_EQ(describe_cell(minus), "4:-1 -2");
}

// The first column picks the prototype: String or Char gives an empty character vector, Int32 or
// no column at all an empty 8-bit integer one.
TEST_F(BridgeDataTable, GetEmptyTablesKeepAPrototype) {
  struct Row {
    const char* columns;
    const char* rows;
    uint64_t r, c;
    unsigned prototype_type;
  };
  const Row rows[] = {
      {"String,Int32", "", 0, 2, ET_CHAR0},
      {"Char", "", 0, 1, ET_CHAR0},
      {"Int32,String", "", 0, 2, ET_INT8},
      {"", "", 0, 0, ET_INT8},
      {"", ";", 2, 0, ET_INT8},  // rows but no columns
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.columns) + " / " + row.rows);
    ASSERT_EQ(get(table(row.columns, row.rows)), 0);
    Pocket* m = result.block;
    ASSERT_EQ(pocket_rank(m), 2u);
    EXPECT_EQ(pocket_dims(m)[0], row.r);
    EXPECT_EQ(pocket_dims(m)[1], row.c);
    // Item 0 is there although one of the dimensions is 0: an empty nested matrix still stores its
    // prototype.
    Pocket* prototype = array_items(m)[0];
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(pocket_type(prototype), row.prototype_type);
    EXPECT_EQ(pocket_rank(prototype), 1u);
    EXPECT_EQ(pocket_dims(prototype)[0], 0u);
  }
}

TEST_F(BridgeDataTable, GetFailures) {
  EXPECT_EQ(get(0), 11);
  EXPECT_EQ(get(fixture("DataTableFixtures::NewObject")), 11);
  EXPECT_EQ(result.block, nullptr);
  // A value whose text throws: error lines, 90, the local empty and the
  // partial matrix released (TearDown finds no live block).
  int64_t h = table("Int32,Object", "1|x;2|throwing");
  // The text flag on the second column makes the call ask for the value's text. Row 0 converts
  // first, so a partly filled matrix exists when row 1 throws.
  set_flags(i32({0, 1}), nullptr, nullptr, nullptr);
  EXPECT_EQ(get(h), 90);
  EXPECT_EQ(result.block, nullptr);
  EXPECT_NE(lines().find("no text for this value"), std::string::npos) << lines();
  EXPECT_TRUE(host.exceptions().empty()) << "no TakeException";
}

// ---- SetDataTableContents -----------------------------------------------------

TEST_F(BridgeDataTable, SetAppendsAndReplacesRows) {
  int64_t h = table("Int32,Double,String,Boolean", "1|1.5|a|true;2|2.5|b|false");
  // Without positions the single data row is appended, and the integer 1 in the Boolean column is
  // stored as True.
  Pocket* one = nested({1, 4}, {i32({7}, true), f64({0.5}, true), text("x"), i32({1}, true)});
  data.block = one;
  ASSERT_EQ(set(h), 0) << lines();
  EXPECT_EQ(contents(h), "1|1.5|a|True;2|2.5|b|False;7|0.5|x|True");
  // Row positions: data row r replaces table row positions[r], in place.
  set_flags(nullptr, nullptr, nullptr, i32({2, 0}));
  // The call leaves the data block with the test, which must release it before storing another.
  host.release(data.block);
  // With positions {2, 0} the row starting with 8 replaces table row 2 and the row starting with 9
  // replaces row 0. Row 1 is not named and stays as it was.
  data.block = nested({2, 4}, {i32({8}, true), f64({8.5}, true), text("y"), i32({0}, true),
                               i32({9}, true), f64({9.5}, true), text("z"), i32({1}, true)});
  ASSERT_EQ(set(h), 0) << lines();
  EXPECT_EQ(contents(h), "9|9.5|z|True;2|2.5|b|False;8|8.5|y|False");
}

TEST_F(BridgeDataTable, SetTextAndEmptyCells) {
  culture("de-DE");
  int64_t h = table("Int32,Int64,Double,String", "");
  // The empty flags run through the data row by row: with four columns, bits 5 and 6 are columns 1
  // and 2 of the second row. Those cells become null although they hold the text "1".
  set_flags(i32({1, 1, 1, 1}), bits({0, 0, 0, 0, 0, 1, 1, 0}), nullptr, nullptr);
  data.block = nested({2, 4}, {text("42"), text("-9000000000"), text("2.5"), text("s"),
                               text("7"), text("1"), text("1"), text("t")});
  ASSERT_EQ(set(h), 0) << lines();
  EXPECT_EQ(contents(h), "42|-9000000000|2.5|s;7|null|null|t");
}

// Values read by 81 go back through 80 into an empty table of the same columns.
TEST_F(BridgeDataTable, RoundTripThroughBothCallIns) {
  const char* columns = "Int32,Double,String,Boolean,Int16,Byte,SByte";
  int64_t from = table(columns, "5|2.5|ab|true|-3|200|-7;-1|0.25|c|false|4|0|1");
  int64_t to = table(columns, "");
  ASSERT_EQ(get(from), 0);
  // The matrix moves from one local to the other. `result` is cleared so that the block keeps a
  // single owner and is released once.
  data.block = result.block;
  result.block = nullptr;
  ASSERT_EQ(set(to), 0) << lines();
  EXPECT_EQ(contents(to), contents(from));
}

// A failed call leaves the table as it was, whichever row fails and why.
TEST_F(BridgeDataTable, SetFailuresLeaveTheTable) {
  // Each failing call is followed by a comparison with this text. Several cases begin with a data
  // row that is valid by itself, so a call that kept its first row and then failed would be
  // noticed.
  const std::string before = "1|a;2|b";
  struct Row {
    const char* what;
    std::function<Pocket*()> data_block;
    std::function<Pocket*()> positions;
    int32_t result;
    const char* line;  // part of an error line, or "" for none
  };
  // The answers tell the stages apart: 11 for data of the wrong form and 5 for a wrong column
  // count, both without a line; 90 for a row that fails to convert, to find its position or to
  // keep the column unique, with a line.
  const Row rows[] = {
      {"data not nested", [&] { return i32({1, 2}); }, [] { return nullptr; }, 11, ""},
      {"data a nested vector", [&] { return nested({2}, {i32({1}, true), text("a")}); }, [] { return nullptr; },
       11, ""},
      {"three columns for two", [&] { return nested({1, 3}, {i32({1}, true), text("a"), text("b")}); },
       [] { return nullptr; }, 5, ""},
      {"the second row does not convert",
       [&] { return nested({2, 2}, {i32({3}, true), text("c"), text("no"), text("d")}); }, [] { return nullptr; },
       90, "Cannot convert"},
      {"a position past the rows",
       [&] { return nested({2, 2}, {i32({3}, true), text("c"), i32({4}, true), text("d")}); },
       [&] { return i32({0, 5}); }, 90, "row position 5"},
      {"a negative position", [&] { return nested({1, 2}, {i32({3}, true), text("c")}); },
       [&] { return i32({-1}); }, 90, "row position -1"},
      {"the second appended row breaks the unique column",
       [&] { return nested({2, 2}, {i32({3}, true), text("c"), i32({3}, true), text("d")}); },
       [] { return nullptr; }, 90, "c0"},
      {"the second replacing row breaks the unique column",
       [&] { return nested({2, 2}, {i32({7}, true), text("c"), i32({7}, true), text("d")}); },
       [&] { return i32({0, 1}); }, 90, "c0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new table for every case, so one case cannot affect the next. The "!" makes the first
    // column unique, which the last two cases need.
    int64_t h = table("Int32!,String", before);
    host.release(data.block);
    host.release(flags.block);
    data.block = row.data_block();
    // set_flags runs only for cases with positions, so the pointer to the block just released must
    // be cleared here.
    flags.block = nullptr;
    if (Pocket* p = row.positions()) set_flags(nullptr, nullptr, nullptr, p);
    // Lines pile up over the cases, so the cases that expect none compare the count before and
    // after the call.
    size_t lines_before = host.lines().size();
    EXPECT_EQ(set(h), row.result);
    EXPECT_EQ(contents(h), before);
    if (*row.line) EXPECT_NE(lines().find(row.line), std::string::npos) << lines();
    else EXPECT_EQ(host.lines().size(), lines_before);
  }
  EXPECT_EQ(set(0), 11);
  EXPECT_TRUE(host.exceptions().empty()) << "no TakeException";
}

}  // namespace
