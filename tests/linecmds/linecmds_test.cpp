// The line commands ltov, ltom, mtol and vtol called in process: one table of
// cases per command, run for every character width of the argument, plus the
// argument checks in their order, the in-place shrink of mtol and the 64-bit
// line widths.
#include "commands/linecmds.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>

#include "ap/ap_error.h"
#include "commands/commands.h"
#include "tests/linecmds/linecmd_arrays.h"

// Under AddressSanitizer an impossible allocation must fail as it does without
// it (mkarray reports 10), not end the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using namespace linecmd_test;

// Four element types but three storage widths: ET_CHAR0 and ET_CHAR8 both take one byte per
// character and must still come back as their own type.
constexpr uint32_t kWidths[] = {ET_CHAR0, ET_CHAR8, ET_CHAR16, ET_CHAR32};

struct LineCmdTest : ::testing::Test {
  // Sets up the error path before a handler is called; run() in the helper header relies on a
  // raised error arriving as an ApSignal exception.
  void SetUp() override {
    ap_set_return_point();
    ap_install_error_handler();
  }
  // Clears the callback so that it does not carry over into a later test of the same process.
  void TearDown() override { set_error_callback(nullptr); }
};

// One row of a table. `right` builds the right argument of the element type
// under test; in `expected`, "T?" stands for that type.
struct Case {
  const char* hazard;
  // A maker rather than a finished block, because run() frees both arguments after each call and
  // the table repeats the case for several types.
  std::function<Pocket*(uint32_t)> left;  // empty: no left argument
  std::function<Pocket*(uint32_t)> right;
  std::string expected;
};

// Argument makers.
auto none() { return std::function<Pocket*(uint32_t)>(); }
// Ignores the type under test: the delimiter keeps its own type t, so its width varies
// independently of the text's. The value is cut to t's width when stored, so 0x12C needs type 8 or
// 9.
auto delim(uint32_t t, uint32_t c) {
  return [=](uint32_t) { return char_vector(t, std::u32string(1, char32_t(c))); };
}
auto text(std::u32string s) {
  return [=](uint32_t t) { return char_vector(t, s); };
}
// The product of shape must equal the length of s, because char_array sizes the block by the shape
// but writes as many characters as the text has.
auto shaped(std::vector<uint64_t> shape, std::u32string s) {
  return [=](uint32_t t) { return char_array(t, shape, s); };
}
// For arguments whose type must not follow the table. f runs again for each call, so each run gets
// a fresh block to free.
auto fixed(std::function<Pocket*()> f) {
  return [=](uint32_t) { return f(); };
}

// Ends because the replacement holds no "T?" itself. With type 8, "T6[2] (T?[2]ab;T?[1]c)" becomes
// "T6[2] (T8[2]ab;T8[1]c)"; the outer T6 is left alone.
std::string with_type(std::string s, uint32_t t) {
  for (size_t at; (at = s.find("T?")) != std::string::npos;) s.replace(at, 2, "T" + std::to_string(t));
  return s;
}

void run_table(Handler h, const std::vector<Case>& cases, const uint32_t* types, size_t ntypes) {
  for (size_t k = 0; k < ntypes; ++k) {
    const uint32_t t = types[k];
    for (const Case& c : cases) {
      // An empty maker has to stay empty so that run() passes null; wrapped in a lambda it would
      // look present and throw when called. Capturing by reference is enough, as both makers are
      // used up within this iteration.
      const Maker l = c.left ? Maker([&] { return c.left(t); }) : Maker();
      const Maker r = c.right ? Maker([&] { return c.right(t); }) : Maker();
      EXPECT_EQ(run(h, l, r), with_type(c.expected, t)) << c.hazard << " (type " << t << ")";
    }
  }
}

const std::u32string D = U"\x85";  // the default delimiter

// The argument checks common to ltov and ltom, in their order: the right
// argument's type before anything about the left.
std::vector<Case> split_errors() {
  // A two-character left alone gives 5, yet together with a numeric right it gives 11, which shows
  // that the right argument is tested first. A one-element left of the wrong type passes the
  // length check and then fails with 11.
  return {
      {"numeric right argument, bad left too: right checked first", delim(7, ','),
       fixed([] { return int_vector({1, 2}); }), "error 11"},
      {"numeric right argument and a two-character left", fixed([] { return char_vector(7, U"ab"); }),
       fixed([] { return int_vector({1}); }), "error 11"},
      {"nested right argument", none(), fixed([] { return nested_vector({char_vector(7, U"a")}); }), "error 11"},
      {"missing right argument", none(), nullptr, "error 11"},
      {"two-character left", fixed([] { return char_vector(7, U",;"); }), text(U"a,b"), "error 5"},
      {"empty left", fixed([] { return char_vector(8, U""); }), text(U"a,b"), "error 5"},
      {"numeric one-element left", fixed([] { return int_vector({44}); }), text(U"a,b"), "error 11"},
      {"nested one-element left", fixed([] { return nested_vector({char_vector(7, U",")}); }), text(U"a,b"),
       "error 11"},
  };
}

// A delimiter ends an item, and text after the last delimiter forms one more: "a,,b" gives three
// items, "ab," one and ",," two. The delimiter is compared at full value: 0x12C has the low byte
// 0x2C, a comma, but must not split "a,b".
TEST_F(LineCmdTest, Ltov) {
  std::vector<Case> cases = {
      // delimiters
      {"no left argument: delimiter 133", none(), text(U"ab" + D + U"c"), "T6[2] (T?[2]ab;T?[1]c)"},
      {"133 is plain text under another delimiter", delim(7, ','), text(U"a" + D + U",b"),
       "T6[2] (T?[2]a{85};T?[1]b)"},
      {"one-byte delimiter, type 0", delim(0, ','), text(U"ab,c"), "T6[2] (T?[2]ab;T?[1]c)"},
      {"two-byte delimiter", delim(8, ','), text(U"ab,c"), "T6[2] (T?[2]ab;T?[1]c)"},
      {"four-byte delimiter", delim(9, ','), text(U"ab,c"), "T6[2] (T?[2]ab;T?[1]c)"},
      {"delimiter in a 1x1 matrix", fixed([] { return char_array(7, {1, 1}, U","); }), text(U"a,b"),
       "T6[2] (T?[1]a;T?[1]b)"},
      {"delimiter wider than any character: whose low byte is a comma", delim(9, 0x12C), text(U"a,b"),
       "T6[1] (T?[3]a,b)"},
      // placement of delimiters
      {"leading delimiter: empty first item", delim(7, ','), text(U",ab"), "T6[2] (T?[0];T?[2]ab)"},
      {"doubled delimiter: empty item between", delim(7, ','), text(U"a,,b"), "T6[3] (T?[1]a;T?[0];T?[1]b)"},
      {"trailing delimiter ends the last item", delim(7, ','), text(U"ab,"), "T6[1] (T?[2]ab)"},
      {"delimiter alone: one empty item", delim(7, ','), text(U","), "T6[1] (T?[0])"},
      {"two delimiters: two empty items", delim(7, ','), text(U",,"), "T6[2] (T?[0];T?[0])"},
      {"no delimiter: the whole text", delim(7, ','), text(U"abc"), "T6[1] (T?[3]abc)"},
      {"empty text: empty result, prototype of the argument's type", delim(7, ','), text(U""), "T6[0] proto T?[0]"},
      {"empty text, default delimiter", none(), text(U""), "T6[0] proto T?[0]"},
      // shapes are taken in ravel order
      {"matrix argument", delim(7, ','), shaped({2, 2}, U"ab,c"), "T6[2] (T?[2]ab;T?[1]c)"},
      {"scalar argument", none(), shaped({}, U"x"), "T6[1] (T?[1]x)"},
  };
  // The same rows are appended for ltov and ltom, so a change to the order of checks in one
  // command has to be made in both.
  for (const Case& e : split_errors()) cases.push_back(e);
  run_table(cmd_ltov, cases, kWidths, 4);
}

// Rows are the lines and columns the widest line, with blanks filling the rest. "a,,bcd" gives 3 x
// 3: "a" and two blanks, three blanks, then "bcd", which describe() prints as one run of text.
// Lines that are all empty still count as rows, so ",," is 2 x 0.
TEST_F(LineCmdTest, Ltom) {
  std::vector<Case> cases = {
      {"no left argument: delimiter 133", none(), text(U"ab" + D + U"c"), "T?[2 2]abc "},
      {"two-byte delimiter", delim(8, ';'), text(U"ab;c"), "T?[2 2]abc "},
      {"four-byte delimiter", delim(9, ';'), text(U"ab;c"), "T?[2 2]abc "},
      {"delimiter wider than any character", delim(9, 0x12C), text(U"a,b"), "T?[1 3]a,b"},
      {"leading delimiter: blank first row", delim(7, ','), text(U",ab"), "T?[2 2]  ab"},
      {"doubled delimiter: blank middle row", delim(7, ','), text(U"a,,bcd"), "T?[3 3]a     bcd"},
      {"trailing delimiter: no extra row", delim(7, ','), text(U"ab,"), "T?[1 2]ab"},
      {"delimiter alone: 1 x 0", delim(7, ','), text(U","), "T?[1 0]"},
      {"two delimiters: 2 x 0", delim(7, ','), text(U",,"), "T?[2 0]"},
      {"empty text: 0 x 0", none(), text(U""), "T?[0 0]"},
      {"widest line last, unterminated", delim(7, ','), text(U"a,bcde"), "T?[2 4]a   bcde"},
      {"widest line first", delim(7, ','), text(U"abcd,e,"), "T?[2 4]abcde   "},
      {"matrix argument in ravel order", delim(7, ','), shaped({2, 2}, U"ab,c"), "T?[2 2]abc "},
  };
  for (const Case& e : split_errors()) cases.push_back(e);
  run_table(cmd_ltom, cases, kWidths, 4);
}

// Each row loses its trailing blanks and gains one delimiter: "ab " and "c  " become "ab,c,", 5
// characters. The row count is the product of all axes but the last, so 3 x 0 still yields three
// delimiters. Unlike ltov and ltom, the left argument is checked first: ",;" with a numeric right
// gives 5.
TEST_F(LineCmdTest, Mtol) {
  const std::vector<Case> cases = {
      {"default delimiter after every row", none(), shaped({2, 3}, U"ab c  "), "T?[5]ab{85}c{85}"},
      {"given delimiter", delim(7, ','), shaped({2, 3}, U"ab c  "), "T?[5]ab,c,"},
      {"all-blank second row: two delimiters in a row", delim(8, ','), shaped({2, 2}, U"ab  "), "T?[4]ab,,"},
      {"inner blanks are kept", delim(9, ','), shaped({1, 5}, U"a b  "), "T?[4]a b,"},
      {"scalar blank: the delimiter alone", delim(7, ','), shaped({}, U" "), "T?[1],"},
      {"scalar character", none(), shaped({}, U"x"), "T?[2]x{85}"},
      {"vector: one row", delim(7, ','), shaped({3}, U"ab "), "T?[3]ab,"},
      {"0 x 5: empty", delim(7, ','), shaped({0, 5}, U""), "T?[0]"},
      {"3 x 0: three delimiters", delim(7, ','), shaped({3, 0}, U""), "T?[3],,,"},
      {"rank 3: rows are all but the last axis", delim(7, ','), shaped({2, 1, 2}, U"a bb"), "T?[5]a,bb,"},
      {"huge leading axes with a zero among them: no rows", delim(7, ','),
       shaped({uint64_t(1) << 40, uint64_t(1) << 40, 0, 3}, U""), "T?[0]"},
      // checks: the left argument before the right argument's type
      {"two-character left, numeric right: left first", fixed([] { return char_vector(7, U",;"); }),
       fixed([] { return int_vector({1}); }), "error 5"},
      {"numeric left, numeric right", fixed([] { return int_vector({44}); }), fixed([] { return int_vector({1}); }),
       "error 11"},
      {"numeric right", delim(7, ','), fixed([] { return int_vector({1}); }), "error 11"},
      {"nested right", none(), fixed([] { return nested_vector({char_vector(7, U"a")}); }), "error 11"},
      {"missing right", none(), nullptr, "error 11"},
      {"empty left", fixed([] { return char_vector(7, U""); }), shaped({1, 1}, U"a"), "error 5"},
  };
  run_table(cmd_mtol, cases, kWidths, 4);
}

TEST_F(LineCmdTest, MtolStoresTheDelimiterInTheArgumentsWidth) {
  // The result keeps the right argument's type, so the delimiter is cut to that width: 0x1F600
  // leaves 0 in one byte and 0xF600 in two, and is whole in four.
  const Maker left = [] { return char_vector(9, U"\x1F600"); };
  EXPECT_EQ(run(cmd_mtol, left, [] { return char_array(7, {1, 2}, U"ab"); }), "T7[3]ab{0}");
  EXPECT_EQ(run(cmd_mtol, left, [] { return char_array(0, {1, 2}, U"ab"); }), "T0[3]ab{0}");
  EXPECT_EQ(run(cmd_mtol, left, [] { return char_array(8, {1, 2}, U"ab"); }), "T8[3]ab{f600}");
  EXPECT_EQ(run(cmd_mtol, left, [] { return char_array(9, {1, 2}, U"ab"); }), "T9[3]ab{1f600}");
  // 0x12C cut to one byte is 0x2C, so a real comma is written. This differs from ltov and ltom,
  // where the same value matches no one-byte character.
  const Maker wide = [] { return char_vector(8, U"\x12C"); };
  EXPECT_EQ(run(cmd_mtol, wide, [] { return char_array(7, {1, 1}, U"a"); }), "T7[2]a,");
}

TEST_F(LineCmdTest, MtolShrinksTheBlockInPlace) {
  for (uint32_t t : kWidths) {
    // The rows are "ab", "c" and blank, each padded to 4. Trimmed and delimited they take 3 + 2 +
    // 1 = 6 characters, where rows without trailing blanks would have needed 15.
    Pocket* right = char_array(t, {3, 4}, U"ab  c       ");
    Pocket* res = cmd_mtol(nullptr, right);
    ASSERT_EQ(describe(res), "T" + std::to_string(t) + "[6]ab{85}c{85}{85}");
    const uint64_t bytes = 6 * char_width(t);
    // Three words plus the data rounded up to whole words. For 6 characters that is (6 + 31) / 8 =
    // 4 words at one byte each, 5 at two and 6 at four.
    EXPECT_EQ(res->nwords, (bytes + 31) / 8) << t;  // header, dimension, used data words
    array_free(res);  // frees the whole allocation whatever word 0 says
    array_free(right);
  }
}

// The result is type 9 whatever the items are, so the expected strings say T9 and not T?. Checks
// run from the class of the right argument to the left argument and then the items. A simple
// character argument returns before the left is looked at, and an empty nested one is treated as
// holding its prototype as an item.
TEST_F(LineCmdTest, Vtol) {
  const std::vector<Case> cases = {
      {"default delimiter after every item", none(),
       [](uint32_t t) { return nested_vector({char_vector(t, U"ab"), char_vector(t, U"c")}); }, "T9[5]ab{85}c{85}"},
      {"given delimiter", delim(7, ','),
       [](uint32_t t) { return nested_vector({char_vector(t, U"ab"), char_vector(t, U"c")}); }, "T9[5]ab,c,"},
      {"two-byte delimiter", delim(8, 0x3B2), [](uint32_t t) { return nested_vector({char_vector(t, U"a")}); },
       "T9[2]a{3b2}"},
      {"four-byte delimiter kept whole", delim(9, 0x1F600),
       [](uint32_t t) { return nested_vector({char_vector(t, U"a")}); }, "T9[2]a{1f600}"},
      {"empty items", delim(7, ','),
       [](uint32_t t) { return nested_vector({char_vector(t, U""), char_vector(t, U"")}); }, "T9[2],,"},
      {"matrix item in ravel order", delim(7, ','),
       [](uint32_t t) { return nested_vector({char_array(t, {2, 2}, U"abcd")}); }, "T9[5]abcd,"},
      {"empty argument: its prototype is an item", delim(7, ','),
       [](uint32_t t) { return nested_vector({}, char_vector(t, U"")); }, "T9[1],"},
      {"simple character argument comes back itself, even with a bad left",
       fixed([] { return int_vector({1, 2}); }), text(U"abc"), "same block"},
      // checks
      {"numeric right with a bad left: right class first", fixed([] { return char_vector(7, U",;"); }),
       fixed([] { return int_vector({1}); }), "error 11"},
      {"missing right", none(), nullptr, "error 11"},
      {"two-character left", fixed([] { return char_vector(7, U",;"); }),
       [](uint32_t t) { return nested_vector({char_vector(t, U"a")}); }, "error 5"},
      {"bad left before a bad item", fixed([] { return char_vector(7, U",;"); }),
       fixed([] { return nested_vector({int_vector({1})}); }), "error 5"},
      {"numeric item", none(), [](uint32_t t) { return nested_vector({char_vector(t, U"a"), int_vector({1})}); },
       "error 11"},
      {"nested item", none(),
       [](uint32_t t) { return nested_vector({nested_vector({char_vector(t, U"a")})}); }, "error 11"},
      {"missing item", none(), [](uint32_t t) { return nested_vector({char_vector(t, U"a"), nullptr}); },
       "error 11"},
      {"empty argument without a prototype", none(), fixed([] { return nested_vector({}); }), "error 11"},
  };
  run_table(cmd_vtol, cases, kWidths, 4);
}

TEST_F(LineCmdTest, VtolWidensMixedItems) {
  // One item of each character type. 0xFF must widen to {ff} without sign extension, and four
  // items with four delimiters make 8 characters.
  const Maker right = [] {
    return nested_vector({char_vector(0, U"a"), char_vector(7, U"\xFF"), char_vector(8, U"\x3B2"),
                          char_vector(9, U"\x10FFFF")});
  };
  EXPECT_EQ(run(cmd_vtol, [] { return char_vector(7, U","); }, right), "T9[8]a,{ff},{3b2},{10ffff},");
}

TEST_F(LineCmdTest, VtolReturnsTheSameBlock) {
  for (uint32_t t : kWidths) {
    Pocket* right = char_array(t, {2, 2}, U"abcd");
    // Two characters would raise 5 if the left argument were checked on this path.
    Pocket* bad_left = char_vector(7, U"xy");
    // Result and argument are one block, so it is freed once below, through right. A caller that
    // freed both pointers would free it twice.
    EXPECT_EQ(cmd_vtol(bad_left, right), right);
    EXPECT_EQ(describe(right), "T" + std::to_string(t) + "[2 2]abcd");  // unchanged
    array_free(bad_left);
    array_free(right);
  }
}

TEST_F(LineCmdTest, LineDelimiterDecoding) {
  EXPECT_EQ(line_delimiter(nullptr), DEFAULT_LINE_DELIMITER);
  EXPECT_EQ(DEFAULT_LINE_DELIMITER, 133u);
  // A scalar holding a byte with its top bit set: read as a signed char it would become 0xFFFFFFF0
  // and match no one-byte text.
  Pocket* l = char_array(0, {}, U"\xF0");
  EXPECT_EQ(line_delimiter(l), 0xF0u);  // unsigned
  array_free(l);
  // One element is what counts, not the rank: 1 x 1 x 1 is accepted like a scalar.
  l = char_array(8, {1, 1, 1}, U"\xFFFE");
  EXPECT_EQ(line_delimiter(l), 0xFFFEu);
  array_free(l);
  // The largest 32-bit value must pass through unchanged, so it cannot double as a mark for "no
  // delimiter".
  l = char_vector(9, U"\xFFFFFFFF");
  EXPECT_EQ(line_delimiter(l), 0xFFFFFFFFu);
  array_free(l);
}

TEST_F(LineCmdTest, HelperForms) {
  // The count decides the length, not the text: 2 takes "xy" out of "xyz".
  Pocket* v = vector_from_chars(U"xyz", ET_CHAR32, 2);
  EXPECT_EQ(describe(v), "T9[2]xy");
  array_free(v);
  // The low 32 bits of 2^40 are zero, so a comparison cut to 32 bits would return 5.
  EXPECT_EQ(max_unsigned(uint64_t(1) << 40, 5), uint64_t(1) << 40);
  // Width 4 and length 2: two characters are copied and two blanks added. The fifth 9 is a guard
  // that shows the padding stops at the width.
  char16_t row[5] = {9, 9, 9, 9, 9};
  copy_line_padded(row, ET_CHAR16, u"ab", 4, 2);
  EXPECT_EQ(std::u16string(row, 5), std::u16string(u"ab  \x09"));
}

// A plain reference splitter: the lines of a text, as the commands define
// them (a trailing delimiter adds no empty line).
std::vector<std::u32string> reference_lines(const std::u32string& text, char32_t d) {
  std::vector<std::u32string> lines;
  std::u32string cur;
  for (char32_t c : text) {
    if (c == d) {
      // Pushed even when cur is empty, so leading and doubled delimiters give empty lines.
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Adds the unterminated tail. For "," the loop has already pushed one empty line and nothing
  // follows; an empty text has no lines, and its back() must not be read.
  if (!text.empty() && text.back() != d) lines.push_back(cur);
  return lines;
}

TEST_F(LineCmdTest, LongTextsAgreeWithAReferenceSplitter) {
  // Texts long enough for the 64-byte block scan, with delimiters at every
  // offset within a block, and characters that share bytes with the
  // delimiter (0x2C00 and 0x002C against 0x2C2C) to catch lane mix-ups.
  uint32_t seed = 2024;
  // A linear congruential generator that wraps at 32 bits. The seed is fixed, so a failing type
  // and round come up again on the next run.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32_t t : kWidths) {
    // All bytes of the delimiter are equal, so a match on part of a character, or across two,
    // would look like a delimiter.
    const uint32_t d = t == ET_CHAR32 ? 0x2C2C2C2Cu : t == ET_CHAR16 ? 0x2C2Cu : 0x2Cu;
    std::vector<char32_t> alphabet = {U'a', U'b', U' '};  // never the delimiter
    // In little-endian order 0x2C00 followed by 0x002C is stored as 00 2C 2C 00: the two middle
    // bytes equal the delimiter but straddle two characters and must not match.
    if (t == ET_CHAR16) alphabet.insert(alphabet.end(), {U'\x2C00', U'\x002C', U'\x2C2D'});
    if (t == ET_CHAR32) alphabet.insert(alphabet.end(), {U'\x2C2C', U'\x2C2C2C00', U'\x002C2C2C'});
    for (int round = 0; round < 200; ++round) {
      const size_t len = next() % 400;
      // Ranges from 1, where r % 1 is 0 and the text is nothing but delimiters, to 40, where many
      // lines are long. With len 0 the same round covers the empty text.
      const uint32_t density = 1 + next() % 40;  // one delimiter in `density` characters on average
      std::u32string text;
      for (size_t i = 0; i < len; ++i) {
        const uint32_t r = next();
        // The shift drops the low 8 bits, which repeat after at most 256 steps in such a
        // generator, before a letter is picked.
        text += (r % density == 0) ? char32_t(d) : alphabet[(r >> 8) % alphabet.size()];
      }
      const auto lines = reference_lines(text, char32_t(d));
      uint64_t widest = 0;
      for (const auto& l : lines) widest = std::max<uint64_t>(widest, l.size());
      // ltov
      std::string expect_v = "T6[" + std::to_string(lines.size()) + "]";
      if (lines.empty()) {
        expect_v += " proto T" + std::to_string(t) + "[0]";
      } else {
        std::string items;
        // describe_text returns at least a type and a shape, so items is empty just before the
        // first line and the separators fall right even for empty lines.
        for (const auto& l : lines) items += (items.empty() ? "" : ";") + describe_text(t, l);
        expect_v += " (" + items + ")";
      }
      // The delimiter is passed four bytes wide for all text types, so the commands must compare
      // values across widths.
      const Maker left = [&] { return char_vector(ET_CHAR32, std::u32string(1, char32_t(d))); };
      const Maker right = [&] { return char_vector(t, text); };
      ASSERT_EQ(run(cmd_ltov, left, right), expect_v) << "type " << t << " round " << round;
      // ltom
      std::u32string padded;
      for (const auto& l : lines) padded += l + std::u32string(widest - l.size(), U' ');
      std::string expect_m = describe_text(t, padded);
      // describe_text saw a plain vector, so its one dimension is swapped for two: lines "ab" and
      // "c" give "T7[4]abc " and then "T7[2 2]abc ". The first brackets belong to the shape, since
      // only the type number comes before them.
      expect_m.replace(expect_m.find('['), expect_m.find(']') - expect_m.find('[') + 1,
                       "[" + std::to_string(lines.size()) + " " + std::to_string(widest) + "]");
      ASSERT_EQ(run(cmd_ltom, left, right), expect_m) << "type " << t << " round " << round;
    }
  }
}

TEST_F(LineCmdTest, LtomOfMoreLinesThanItRemembersScansOnForTheRest) {
  // Over a million lines (more than the shape pass keeps the lengths of),
  // of lengths 0 to 5, the last one unterminated, in every width: each row
  // must hold its own line, also past the remembered ones.
  const uint64_t lines = (uint64_t(1) << 20) + 777;
  // One narrow and one wide type, each with a text of several million characters.
  for (uint32_t t : {uint32_t(ET_CHAR8), uint32_t(ET_CHAR32)}) {
    std::u32string text;
    std::vector<std::u32string> expect;
    for (uint64_t i = 0; i < lines; ++i) {
      // (The last line is never empty: an empty unterminated line is none.)
      const size_t len = i + 1 < lines ? size_t((i * 7) % 6) : 3;
      std::u32string line(len, char32_t(U'a' + i % 26));
      expect.push_back(line);
      text += line;
      if (i + 1 < lines) text += U',';
    }
    Pocket* left = char_vector(ET_CHAR8, U",");
    Pocket* right = char_vector(t, text);
    Pocket* m = cmd_ltom(left, right);
    // These stop the test on a wrong shape, because the loops below index the data by lines and 5
    // without further checks.
    ASSERT_EQ(pocket_rank(m), 2u);
    ASSERT_EQ(pocket_dims(m)[0], lines);
    ASSERT_EQ(pocket_dims(m)[1], 5u);
    uint64_t wrong = 0, first_wrong = 0;
    for (uint64_t i = 0; i < lines; ++i) {
      for (uint64_t k = 0; k < 5; ++k) {
        const uint32_t want = k < expect[i].size() ? uint32_t(expect[i][k]) : 32u;
        const uint32_t got = t == ET_CHAR8 ? static_cast<const uint8_t*>(arraystart(m))[i * 5 + k]
                                           : static_cast<const uint32_t*>(arraystart(m))[i * 5 + k];
        // Mismatches are counted instead of reported one by one, as there are over five million
        // cells; the post-increment lets just the first one set first_wrong.
        if (got != want && wrong++ == 0) first_wrong = i;
      }
    }
    EXPECT_EQ(wrong, 0u) << "type " << t << ", first wrong row " << first_wrong;
    array_free(m);
    array_free(right);
    array_free(left);
  }
}

TEST_F(LineCmdTest, LineLengthsCountIn64Bits) {
  // A text of 2^32 + 20 characters: a line of 5, a delimiter, a line of
  // 2^32 + 13 (which a 32-bit length would take for 13, narrower than the
  // first), a trailing delimiter. Untouched pages are the kernel's zero page,
  // so the text costs almost no memory.
  const uint64_t n = (uint64_t(1) << 32) + 20;
  void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  static_cast<uint8_t*>(m)[5] = ',';
  // The second line runs from index 6 to n - 2, which is n - 7 = 2^32 + 13 characters. The zero
  // bytes in it are ordinary characters, as they differ from the comma.
  static_cast<uint8_t*>(m)[n - 1] = ',';
  // Calls the shape pass directly, so no result of that size has to be built. Only the two counts
  // are read afterwards, which allows unmapping the text first.
  const LineShape s = line_shape(m, ET_CHAR8, n, ',');
  munmap(m, n);
  EXPECT_EQ(s.lines, 2u);
  EXPECT_EQ(s.widest, (uint64_t(1) << 32) + 13);
}

// Both matrices have a last axis of 0, so they hold no characters themselves and the failure comes
// from the result. In the second, 2^40 * 2^30 = 2^70 would wrap to 0 in 64 bits and pass for a
// matrix without rows.
TEST_F(LineCmdTest, AllocationFailureRaises10) {
  // mtol of a 2^62 x 0 matrix needs 2^62 delimiters
  Pocket* right = mkarray(ET_CHAR8, 2, std::vector<uint64_t>{uint64_t(1) << 62, 0}.data());
  // run() frees the block that the maker hands over, so right is not freed here.
  EXPECT_EQ(run(cmd_mtol, nullptr, [&] { return right; }), "error 10");
  // a row count whose product with the row length overflows
  EXPECT_EQ(run(cmd_mtol, nullptr,
                [] { return mkarray(ET_CHAR8, 3, std::vector<uint64_t>{uint64_t(1) << 40, uint64_t(1) << 30, 0}.data()); }),
            "error 10");
}

}  // namespace
