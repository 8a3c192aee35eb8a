// The ss command in process: searches, masks, replacements, the argument checks
// in their order, and the reuse of the previous program by an empty pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ss.h"
#include "tests/ss/reference_matcher.h"
#include "tests/ss/ss_test_support.h"

namespace {

using namespace ss_test;

// Drives cmd_ss through run_ss with tables of text, pattern and left argument, and compares the
// whole Outcome: error, element type, numbers and text. The search and replacement tables are also
// checked against reference_ss, which runs the program that the call has just left in the global
// regex_program, so that check has to come before the next call. The fixture releases the program
// before each test, while inside a test later calls see what earlier ones compiled. Argument
// blocks serve one call each, because run_ss frees them.
constexpr char32_t AND = U'\u2227';
// Acts as the line end in patterns and texts: \N matches it, and a pattern that begins with it
// counts as empty.
constexpr char32_t NEL = U'\u0085';
// In front of a pattern it ties the match to the start of the text, so 'ab' in 'abab' gives 1 and
// not 1 and 3.
const std::u32string ANCHOR(1, AND);

// The left argument holds up to two bits: the first folds case, the second asks for a mask as long
// as the text instead of positions.
enum Left { NONE, FOLD, MASK, FOLD_MASK };

// Builds a new block on each call, since run_ss frees what it is given and a block shared between
// cases would be freed twice. NONE gives a null pointer, which means no left argument.
Pocket* left_of(Left l) {
  switch (l) {
    case FOLD: return bits({1});
    case MASK: return bits({0, 1});
    case FOLD_MASK: return bits({1, 1});
    default: return nullptr;
  }
}

struct Case {
  Left left;
  std::u32string text, pattern;
  Outcome expected;
};

// The expected result is plain text here; text() turns it into an Outcome of four-byte characters
// when it is compared.
struct ReplaceCase {
  Left left;
  std::u32string text, pattern, with;
  std::u32string expected;
};

using SsCommand = SsTest;

// After cmd_ss ran the case, the reference matcher must agree on the same
// compiled program (which stays in the buffer).
void expect_reference_agrees(Left left, const std::u32string& text, const Outcome& got,
                             const std::u32string* with) {
  // A failed compilation leaves no program for the matcher to run.
  if (got.error) return;
  // The program and the anchor flag are globals set by the last compilation, so this must run
  // before another pattern is compiled.
  const ReferenceOutcome ref = reference_ss(regex_program, regex_anchored != 0, text, with);
  if (with) {
    EXPECT_EQ(show(ref.replaced), show(got.text)) << "reference";
    return;
  }
  std::vector<int64_t> expected;
  // The matcher reports starts counted from 0, and the expected numbers are rebuilt from them in
  // the form the left argument chose. For 'bc' in 'abcabc' the starts 1 and 4 become the mask 0 1
  // 0 0 1 0.
  if (left == MASK || left == FOLD_MASK) {
    expected.assign(text.size(), 0);
    for (size_t s : ref.starts) expected[s] = 1;
  } else {
    // Positions count from 1, so the starts 1 and 4 become 2 and 5.
    for (size_t s : ref.starts) expected.push_back(int64_t(s) + 1);
  }
  // Compares the numbers alone; the element type is covered by the caller's comparison with its
  // table row.
  EXPECT_EQ(expected, got.numbers) << "reference";
}

TEST_F(SsCommand, Searches) {
  // The rows also fix the result type: positions() expects int32 when it has values but int8 when
  // it is empty, and mask() expects int8 for any length.
  const Case cases[] = {
      // positions, masks, no match
      {NONE, U"abcabc", U"bc", positions({2, 5})},
      {FOLD_MASK, U"abcabc", U"BC", mask({0, 1, 0, 0, 1, 0})},
      {MASK, U"abcabc", U"bc", mask({0, 1, 0, 0, 1, 0})},
      {NONE, U"abc", U"x", positions({})},
      {MASK, U"abc", U"x", mask({0, 0, 0})},
      {NONE, U"", U"x", positions({})},
      {MASK, U"", U"x", mask({})},
      // empty matches: one at the start of the match in hand ends the search
      {NONE, U"abc", U"x*", positions({})},
      {NONE, U"aab", U"a*", positions({1})},
      {NONE, U"aaXaa", U"a*", positions({1})},
      {NONE, U"ab", U"b*", positions({})},
      {NONE, U"abc", U"$", positions({})},
      // anchors at both ends
      {NONE, U"abab", ANCHOR + U"ab", positions({1})},
      {NONE, U"abab", ANCHOR + U"b", positions({})},
      {NONE, U"abab", U"b$", positions({4})},
      {NONE, U"aba", U"a$", positions({3})},
      {NONE, U"a$b", U"a$b", positions({1})},
      {NONE, U"aaaa", ANCHOR + U"a", positions({1})},
      // an anchored pattern that matches the empty text records nothing
      {NONE, U"", ANCHOR, positions({})},
      {MASK, U"", ANCHOR + U"a*", mask({})},
      // word boundaries
      {NONE, U"ab", U"a\\>", positions({})},
      {NONE, U"a b", U"a\\>", positions({1})},
      {NONE, U"xa", U"a\\>", positions({2})},
      {NONE, U"ab b", U"\\<b", positions({4})},
      {NONE, U"b\u24B6b b", U"\\<b", positions({1, 5})},
      {NONE, U"ab", U"\\<", positions({})},
      // intervals
      {NONE, U"aaaaa", U"a\\{2\\}", positions({1, 3})},
      {NONE, U"aaaaa", U"a\\{2,\\}", positions({1})},
      {NONE, U"aaaaa", U"a\\{1,2\\}", positions({1, 3, 5})},
      {NONE, U"b", U"a\\{0,1\\}b", positions({1})},
      {NONE, U"b", U"ba\\{0,2\\}", positions({})},  // an interval fails at the end
      {NONE, U"ab", U"ba\\{0,2\\}", positions({})},
      {NONE, U"bbc", U"ba\\{0,2\\}", positions({1, 2})},
      {NONE, U"x12345y", U"[0-9]\\{3,8\\}", positions({2})},
      {NONE, U"ab12", U"[0-9]\\{3,8\\}", positions({})},
      // groups and back-references
      {NONE, U"aaa", U"\\(a\\)\\1*", positions({1})},
      {NONE, U"aa", U"\\(a\\)\\1", positions({1})},
      {NONE, U"ab", U"\\(b\\)", positions({})},  // a group cannot close at the end
      {NONE, std::u32string(U"ab") + NEL, U"\\(b\\)", positions({2})},
      {NONE, U"aaba", U"\\(a*\\)b\\1", positions({2})},
      {NONE, U"abbcabb", U"\\(ab*\\)c\\1", positions({1})},
      {NONE, U"bb", U"\\(a*\\)\\1*b", positions({1, 2})},  // an empty group repeats as empty
      {NONE, U"xyxyxyz", U"\\(xy\\)\\1*z", positions({1})},
      {NONE, U"abab", U"\\(a\\)\\(b\\)\\1\\2", positions({1})},
      // case-insensitive, with circled letters and U+2206 / U+2359
      {FOLD, U"xABC", U"abc", positions({2})},
      {FOLD, U"\u24B6b\u24B8", U"abc", positions({1})},
      {FOLD, U"abc", U"A\u24B7C", positions({1})},
      {FOLD, U"\u2359", U"\u2206", positions({1})},
      {FOLD, U"\u2206", U"\u2359", positions({1})},
      {NONE, U"\u2359", U"\u2206", positions({})},
      {NONE, U"ABC", U"abc", positions({})},
      {FOLD, U"aBcC\u24B6", U"[a-c]", positions({1, 3, 4, 5})},
      {FOLD, U"\u24D0", U"a", positions({})},
      // classes
      {NONE, U"a\u0001\u0008 b", U"[\u2227a]", positions({2, 4, 5})},
      {NONE, U"x]a", U"[]a]", positions({2, 3})},
      {NONE, U"x]a", U"[]a", positions({})},
      {NONE, U"-a", U"[a-]", positions({1, 2})},
      {NONE, U"zma", U"[z-a]", positions({1, 3})},
      // the line end
      {NONE, U"abzzz", std::u32string(U"ab") + NEL + U"zzz", positions({1})},
      {NONE, std::u32string(U"x") + NEL, U"\\N", positions({2})},
      // a literal '*' or '{' written for want of an atom is not repeated
      {NONE, U"*", U"**", positions({})},
      {NONE, U"*x", U"\\(**\\)", positions({})},
      {NONE, U"a*", U"\\(a\\)**", positions({})},
      {NONE, U"*{2}", U"*\\{2\\}", positions({1})},
      {NONE, U"{{", U"\\{*", positions({})},
      {NONE, U"x**{2", U"**\\{2", positions({2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.pattern) + " in '" + show(c.text) + "'");
    // The blocks are made inside the loop because this call consumes them.
    const Outcome got = run_ss(left_of(c.left), nested({chars(c.text), chars(c.pattern)}));
    EXPECT_EQ(got, c.expected);
    // No row has an empty pattern, so the program checked here is the one compiled for this row.
    expect_reference_agrees(c.left, c.text, got, nullptr);
  }
}

TEST_F(SsCommand, Replacements) {
  // Matches do not overlap, and the search goes on after the text that was replaced: 'a\{3\}' in
  // 'aaaa' takes three characters, the last 'a' is too short for another match, and the result is
  // '3a'.
  const ReplaceCase cases[] = {
      {NONE, U"abcb", U"b", U"XY", U"aXYcXY"},
      {NONE, U"abc", U"x", U"y", U"abc"},
      {NONE, U"abc", U"b", U"\\1", U"a\\1c"},  // the replacement is literal
      {NONE, U"abc", U"b", U"", U"ac"},
      {NONE, U"", U"x", U"y", U""},
      {NONE, U"aab", U"a*", U"-", U"-b"},
      {NONE, U"abc", U"$", U"!", U"abc"},
      {NONE, U"a.b.c", U"\\.", U"::", U"a::b::c"},
      {NONE, U"hello world", U"\\<[a-z]", U"_", U"_ello _orld"},
      {NONE, U"hello world", ANCHOR + U"[a-z]*", U"X", U"X world"},
      {NONE, U"", ANCHOR, U"X", U"X"},
      {FOLD, U"Ab\u24B6", U"a", U"-", U"-b-"},
      {NONE, U"aaaa", U"a\\{3\\}", U"3", U"3a"},
      {NONE, U"xyxyxyz", U"\\(xy\\)\\1*", U"#", U"#z"},
      // the text after the last recorded match survives an unrecorded empty match
      {NONE, U"bx c", U"\\<b*", U"X", U"Xx c"},
      {NONE, U"aXa", U"a*", U"-", U"-Xa"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(show(c.pattern) + " in '" + show(c.text) + "'");
    const Outcome got = run_ss(left_of(c.left), nested({chars(c.text), chars(c.pattern), chars(c.with)}));
    // text() expects four-byte characters and no error, so a wrong element type fails even when
    // the characters agree.
    EXPECT_EQ(got, text(c.expected));
    expect_reference_agrees(c.left, c.text, got, &c.with);
  }
}

// 'a\{255\}' means 255 or more, at most 20000 beyond the minimum.
TEST_F(SsCommand, UnboundedIntervalStopsAfterTwentyThousandExtra) {
  const std::u32string run(30000, U'a');
  // The first match takes 255 + 20000 = 20255 characters, so the next starts at 20256. The 9745
  // characters left are more than the minimum of 255 and form the second match.
  EXPECT_EQ(search(run, U"a\\{255\\}"), positions({1, 20256}));
  // Here the first match takes 3 + 20000 = 20003 characters, and the second starts at 20004.
  EXPECT_EQ(search(run, U"a\\{3,\\}"), positions({1, 20004}));
  // With an upper bound of 254 the run splits into 118 full matches, 29972 characters in all. The
  // 28 left over still satisfy the minimum of 2, so a last match starts at 29973, which is the
  // position added after the loop.
  EXPECT_EQ(search(run, U"a\\{2,254\\}"), [] {
    Outcome o = positions({});
    for (int64_t p = 1; p <= 30000 - 253; p += 254) o.numbers.push_back(p);
    o.numbers.push_back(30000 - 30000 % 254 + 1);
    // positions() chose int8 for its empty list, so the type has to be set once numbers have been
    // added.
    o.type = ET_INT32;
    return o;
  }());
}

TEST_F(SsCommand, ArgumentsOfEveryCharacterType) {
  for (unsigned type : {unsigned(ET_CHAR0), unsigned(ET_CHAR8), unsigned(ET_CHAR16), unsigned(ET_CHAR32)}) {
    SCOPED_TRACE(type);
    // The replaced text is expected as four-byte characters whatever the type of the arguments.
    EXPECT_EQ(run_ss(nullptr, nested({chars(U"abcb", type), chars(U"b", type), chars(U"XY", type)})),
              text(U"aXYcXY"));
    // Text and pattern need not share an element type.
    EXPECT_EQ(run_ss(nullptr, nested({chars(U"abcb", type), chars(U"b", ET_CHAR32)})), positions({2, 4}));
  }
  // Scalars are one-character texts.
  Pocket* scalar = mkarray(ET_CHAR8, 0, nullptr);
  *static_cast<uint8_t*>(arraystart(scalar)) = 'b';
  EXPECT_EQ(run_ss(nullptr, nested({chars(U"abb"), scalar})), positions({2, 3}));
  // A two-byte character survives the widening.
  EXPECT_EQ(run_ss(nullptr, nested({chars(U"a\u2206", ET_CHAR16), chars(U"\u2206", ET_CHAR16)})),
            positions({2}));
}

TEST_F(SsCommand, LeftArgumentForms) {
  // A bit scalar, a bit vector and an int8 scalar are all accepted. A single value sets only the
  // fold, so 1 finds both 'a' and 'A'.
  EXPECT_EQ(search(U"aA", U"a", bits({1}, true)), positions({1, 2}));
  EXPECT_EQ(search(U"aA", U"a", bits({0}, true)), positions({1}));
  EXPECT_EQ(search(U"aA", U"a", int8_scalar(1)), positions({1, 2}));
  EXPECT_EQ(search(U"aA", U"a", int8_scalar(0)), positions({1}));
  EXPECT_EQ(search(U"aA", U"a", bits({0, 0})), positions({1}));
  // The second bit alone gives a mask without folding, so 'A' stays 0.
  EXPECT_EQ(search(U"aA", U"a", bits({0, 1})), mask({1, 0}));
}

// An int32 vector, for an item whose rank is acceptable but whose type is not.
Pocket* numbers_item() {
  const uint64_t n = 2;
  Pocket* p = mkarray(ET_INT32, 1, &n);
  static_cast<int32_t*>(arraystart(p))[0] = 1;
  static_cast<int32_t*>(arraystart(p))[1] = 2;
  return p;
}

// Characters in a 1 by 2 matrix, so that the rank is the only thing wrong with the item.
Pocket* char_matrix() {
  const uint64_t shape[2] = {1, 2};
  Pocket* p = mkarray(ET_CHAR32, 2, shape);
  static_cast<uint32_t*>(arraystart(p))[0] = 'a';
  static_cast<uint32_t*>(arraystart(p))[1] = 'b';
  return p;
}

// One element of value 1, which is accepted as an int8 scalar but refused as a vector.
Pocket* int8_vector(int8_t v) {
  const uint64_t n = 1;
  Pocket* p = mkarray(ET_INT8, 1, &n);
  *static_cast<int8_t*>(arraystart(p)) = v;
  return p;
}

// The value 1 would be valid as int8; here the element type makes it an error.
Pocket* int32_scalar(int32_t v) {
  Pocket* p = mkarray(ET_INT32, 0, nullptr);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

// Bits are stored from the high end of the byte, so 0x80 sets the single element to 1.
Pocket* bit_matrix() {
  const uint64_t shape[2] = {1, 1};
  Pocket* p = mkarray(ET_BIT, 2, shape);
  *static_cast<uint8_t*>(arraystart(p)) = 0x80;
  return p;
}

// Both items are valid character vectors; only the 1 by 2 shape is wrong.
Pocket* nested_matrix() {
  const uint64_t shape[2] = {1, 2};
  Pocket* p = mkarray(ET_NESTED, 2, shape);
  array_items(p)[0] = chars(U"ab");
  array_items(p)[1] = chars(U"b");
  return p;
}

// Each row fails two checks at once (where it can); the earlier check wins.
TEST_F(SsCommand, ArgumentErrorsInOrder) {
  // The blocks are created when the table is filled and freed by the row's run_ss call, so a row
  // can be run only once.
  struct ErrCase {
    const char* what;
    Pocket* left;
    Pocket* right;
    int error;
  };
  // The codes show the order: the right argument as a whole, then the left, then the items. Item
  // types come before item ranks: 'numeric pattern' has a text of rank 2 (4) beside a numeric
  // pattern (11), and 11 is raised.
  const ErrCase cases[] = {
      {"right not nested", bits({1, 1, 1}), chars(U"abc"), 11},
      {"right absent", nullptr, nullptr, 11},
      {"right of rank 2", bits({1, 1, 1}), nested_matrix(), 4},
      {"right of 1 item", bits({1, 1, 1}), nested({chars(U"a")}), 5},
      {"right of 4 items", bits({1, 1, 1}), nested({chars(U"a"), chars(U"a"), chars(U"a"), chars(U"a")}), 5},
      {"left of rank 2", bit_matrix(), nested({numbers_item(), chars(U"a")}), 4},
      {"left of 3 bits", bits({1, 1, 1}), nested({numbers_item(), chars(U"a")}), 5},
      {"left int8 2", int8_scalar(2), nested({numbers_item(), chars(U"a")}), 11},
      {"left int8 vector", int8_vector(1), nested({numbers_item(), chars(U"a")}), 11},
      {"left int32 scalar", int32_scalar(1), nested({numbers_item(), chars(U"a")}), 11},
      {"left characters", chars(U"a"), nested({numbers_item(), chars(U"a")}), 11},
      {"numeric text", nullptr, nested({numbers_item(), chars(U"]")}), 11},
      {"numeric pattern", nullptr, nested({char_matrix(), numbers_item()}), 11},
      {"null item", nullptr, nested({chars(U"abc"), nullptr}), 11},
      {"null replacement", nullptr, nested({chars(U"abc"), chars(U"b"), nullptr}), 11},
      {"nested item", nullptr, nested({chars(U"abc"), nested({chars(U"b")})}), 11},
      {"text of rank 2", nullptr, nested({char_matrix(), chars(U"]")}), 4},
      {"replacement of rank 2", nullptr, nested({chars(U"ab"), chars(U"]"), char_matrix()}), 4},
      {"pattern error", nullptr, nested({chars(U"ab"), chars(U"\\(")}), 244},
      {"pattern error, replace", nullptr, nested({chars(U"ab"), chars(U"a\\{9,1\\}"), chars(U"x")}), 247},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_ss(c.left, c.right), error(c.error));
  }
}

TEST_F(SsCommand, EveryCompileErrorReachesTheCaller) {
  // The last row also leaves its final group open, yet the limit on groups is reported (10) and
  // not the missing close (244).
  const std::pair<std::u32string, int> cases[] = {
      {U"a\\{x\\}", 240}, {U"\\(a\\)\\2", 241}, {U"a\\", 242}, {U"\\(a", 244},
      {U"a\\{1,2,3\\}", 245}, {U"a\\{1\\x", 246}, {U"a\\{2,1\\}", 247}, {U"[a", 248},
      {std::u32string(U"[") + char32_t(0x200000) + U"]", 249}, {U"a\\{300\\}", 10},
      {U"\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(", 10},
  };
  for (const auto& [pattern, apl] : cases) {
    SCOPED_TRACE(show(pattern));
    EXPECT_EQ(search(U"abc", pattern), error(apl));
    // Replacing must raise the same code as searching, since the pattern is compiled on both
    // paths.
    EXPECT_EQ(replace(U"abc", pattern, U"x"), error(apl));
  }
  // Every pattern above failed and the fixture started without a program, so there is nothing to
  // reuse.
  EXPECT_EQ(search(U"abc", U""), error(243));
}

TEST_F(SsCommand, TextCharacterBeyondClassRange) {
  // The third character is too large for a class to test. The error comes only when a class meets
  // it during matching, so the result depends on how far the match gets.
  const std::u32string text = std::u32string(U"ab") + char32_t(0x200000) + U"c";
  EXPECT_EQ(search(text, U"[c]"), error(249));
  // The class takes 'a' and 'b', then has to test the third character to know whether to go on.
  EXPECT_EQ(search(text, U"[ab]*c"), error(249));
  // Literals and '.' do not go through a class, so they pass this character without an error.
  EXPECT_EQ(search(text, U"c"), positions({4}));
  EXPECT_EQ(search(text, U"."), positions({1, 2, 3, 4}));
  EXPECT_EQ(search(text, U"[a]"), error(249));   // the class meets it on the way
  EXPECT_EQ(search(text, U"b[a-z]*"), error(249));
  // The match covers 'ab'. From the third character on, the literal 'a' fails first and the class
  // is not reached.
  EXPECT_EQ(search(text, U"a[a-z]"), positions({1}));  // never tested
}

TEST_F(SsCommand, EmptyPatternReusesProgramFoldAndAnchoring) {
  EXPECT_EQ(search(U"abab", U""), error(243));
  EXPECT_EQ(search(U"abab", U"b"), positions({2, 4}));
  EXPECT_EQ(search(U"abab", U""), positions({2, 4}));
  // The pattern begins with the line end, so 'zz' is ignored and the program for 'b' runs again,
  // unfolded: in 'aBab' only position 4 matches.
  EXPECT_EQ(search(U"aBab", std::u32string(1, NEL) + U"zz"), positions({4}));
  // The fold mode of the earlier compilation comes with the program.
  EXPECT_EQ(search(U"aBab", U"b", bits({1})), positions({2, 4}));
  // No left argument is passed, yet 'B' at position 2 is found, because the fold is part of the
  // program.
  EXPECT_EQ(search(U"aBab", U""), positions({2, 4}));
  // So does its anchoring.
  EXPECT_EQ(search(U"aaaa", ANCHOR + U"a"), positions({1}));
  // A new search without the anchor would give four positions, as the next call shows.
  EXPECT_EQ(search(U"aaaa", U""), positions({1}));
  EXPECT_EQ(search(U"aaaa", U"a"), positions({1, 2, 3, 4}));
  // A program compiled by a search also serves a replacement.
  EXPECT_EQ(replace(U"aaaa", U"", U"b"), text(U"bbbb"));
}

// A failed compilation leaves nothing for the next empty pattern.
TEST_F(SsCommand, FailedCompilationIsNotReused) {
  EXPECT_EQ(search(U"abab", U"b"), positions({2, 4}));
  // Fails only at the end of the pattern, after 'ab' and the group have been read; the earlier
  // program for 'b' must be gone all the same.
  EXPECT_EQ(search(U"abab", U"ab\\(a"), error(244));
  EXPECT_EQ(search(U"abab", U""), error(243));
  EXPECT_EQ(search(U"abab", ANCHOR + U"a"), positions({1}));
  EXPECT_EQ(search(U"abab", U"[a"), error(248));
  // The failed pattern had no anchor, yet the flag keeps its value from the compilation before.
  // The flag alone therefore does not tell whether a program exists.
  EXPECT_EQ(regex_anchored, 1);
  EXPECT_EQ(search(U"abab", U""), error(243));
}

TEST_F(SsCommand, ReplacementGrowsPastItsFirstCapacity) {
  // Each of the 3,145,728 characters becomes two, so the result has 6,291,456, three times
  // 0x200000.
  const size_t n = 3 * 0x100000;
  const Outcome got = replace(std::u32string(n, U'a'), U"a", U"bc");
  // These two stop the test on failure, because substr below would throw on a text that is too
  // short.
  ASSERT_EQ(got.error, 0);
  ASSERT_EQ(got.text.size(), 2 * n);
  EXPECT_EQ(got.text.find_first_not_of(U"bc"), std::u32string::npos);
  EXPECT_EQ(got.text.substr(2 * n - 4), U"bcbc");
  EXPECT_GE(repl_capacity, 2 * n);
  // The capacity is expected in whole steps of 0x200000.
  EXPECT_EQ(repl_capacity % 0x200000, 0u);
  // The capacity is kept and a small call still works with it.
  EXPECT_EQ(replace(U"xax", U"a", U"b"), text(U"xbx"));
}

}  // namespace
