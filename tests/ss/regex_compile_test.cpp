// The compiler: program words for representative patterns, class contents,
// every error code with its APL number and offset, and what a failed
// compilation leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ss/ss_test_support.h"

namespace {

using ss_test::show;

constexpr char32_t AND = U'\u2227';
constexpr char32_t NEL = U'\u0085';

class CompileTest : public ss_test::SsTest {
 protected:
  void SetUp() override {
    SsTest::SetUp();
    regex_program_ensure();
  }
  RegexCompileResult compile(const std::u32string& p, bool fold = false) {
    return regex_compile_checked(reinterpret_cast<const uint32_t*>(p.data()), regex_program,
                                 regex_program + REGEX_PROGRAM_WORDS, p.size(), fold);
  }
  // The program words with each class bitmap left out (class tests read it).
  std::vector<uint32_t> words(size_t count) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
      out.push_back(regex_program[i]);
      if ((regex_program[i] & ~3u) == RX_CLASS) i += REGEX_CLASS_WORDS;
    }
    return out;
  }
  bool member(size_t class_at, uint32_t c) {
    return (regex_program[class_at + 1 + c / 32] >> (c % 32)) & 1;
  }
};

struct WordsCase {
  std::u32string pattern;
  bool fold;
  std::vector<uint32_t> words;  // class bitmaps left out
  int anchored;
};

TEST_F(CompileTest, ProgramWords) {
  const WordsCase cases[] = {
      // literals and the star
      {U"ab*c", false, {4, 97, 5, 98, 4, 99, 22}, 0},
      {U"a**", false, {5, 97, 22}, 0},
      {U"ab", true, {48, 65, 48, 66, 22}, 0},
      {U"\u24B6\u2359z", true, {48, 65, 48, 0x2206, 48, 90, 22}, 0},
      // '*' with nothing to repeat, or after a group mark, is literal
      {U"*a", false, {4, 42, 4, 97, 22}, 0},
      {U"\\(*a\\)", false, {2, 0, 4, 42, 4, 97, 24, 0, 22}, 0},
      // '$' is an anchor only last or before 133
      {U"a$b", false, {4, 97, 4, 36, 4, 98, 22}, 0},
      {U"a$", false, {4, 97, 20, 22}, 0},
      {std::u32string(U"a$") + NEL + U"zz", false, {4, 97, 20, 22}, 0},
      // 133 ends the pattern; '\N' is the literal 133
      {std::u32string(U"ab") + NEL + U"c", false, {4, 97, 4, 98, 22}, 0},
      {U"\\N", false, {4, 133, 22}, 0},
      // escapes
      {U"\\.\\*\\[\\$\\\\\\}", false, {4, 46, 4, 42, 4, 91, 4, 36, 4, 92, 4, 125, 22}, 0},
      {U"\\<a\\>", false, {40, 0, 4, 97, 44, 22}, 0},
      {U".*", false, {9, 22}, 0},
      // groups and back-references
      {U"\\(a\\)\\1*", false, {2, 0, 4, 97, 24, 0, 37, 0, 22}, 0},
      {U"\\(a\\)\\(b\\)\\2", false, {2, 0, 4, 97, 24, 0, 2, 1, 4, 98, 24, 1, 36, 1, 22}, 0},
      // intervals
      {U"a\\{3\\}", false, {7, 97, 3, 3, 22}, 0},
      {U"a\\{2,5\\}", false, {7, 97, 2, 5, 22}, 0},
      {U"a\\{3,\\}", false, {7, 97, 3, 255, 22}, 0},
      {U"a\\{0,255\\}", false, {7, 97, 0, 255, 22}, 0},
      {U".\\{1\\}", false, {11, 1, 1, 22}, 0},
      {U"[ab]\\{1,2\\}", false, {15, 1, 2, 22}, 0},
      {U"a*\\{2\\}", false, {7, 97, 2, 2, 22}, 0},
      {U"\\{", false, {4, 123, 22}, 0},
      // a literal '*' or '{' written for want of an atom is never an atom
      // itself: what follows sees the atom before it, or none
      {U"**", false, {4, 42, 4, 42, 22}, 0},
      {U"\\(**\\)", false, {2, 0, 4, 42, 4, 42, 24, 0, 22}, 0},
      {U"\\(a\\)**", false, {2, 0, 4, 97, 24, 0, 4, 42, 4, 42, 22}, 0},
      {U"*\\{2\\}", false, {4, 42, 4, 123, 4, 50, 4, 125, 22}, 0},
      {U"\\{*", false, {4, 123, 4, 42, 22}, 0},
      {U"**\\{2", false, {4, 42, 4, 42, 4, 123, 4, 50, 22}, 0},
      {U"**", true, {48, 42, 48, 42, 22}, 0},
      // anchoring
      {std::u32string(1, AND) + U"a", false, {4, 97, 22}, 1},
      {std::u32string(1, AND), false, {22}, 1},
      {std::u32string(U"a") + AND, false, {4, 97, 4, 0x2227, 22}, 0},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(show(c.pattern));
    regex_anchored = 1 - c.anchored;
    const RegexCompileResult r = compile(c.pattern, c.fold);
    ASSERT_EQ(r.code, RXE_NONE);
    EXPECT_EQ(words(r.words), c.words);
    EXPECT_EQ(regex_anchored, c.anchored);
  }
}

TEST_F(CompileTest, ClassContents) {
  struct ClassCase {
    std::u32string pattern;
    bool fold;
    std::u32string in, out;
  };
  const ClassCase cases[] = {
      // a leading ']' is a member only when another ']' follows
      {U"[]a]", false, U"]a", U"b["},
      {U"[]]", false, U"]", U"a"},
      // leading and trailing '-' are members; ranges
      {U"[a-]", false, U"a-", U"b"},
      {U"[-a]", false, U"-a", U"b"},
      {U"[a-cx]", false, U"abcx", U"dA"},
      {U"[z-a]", false, U"za", U"m"},
      {std::u32string(U"[") + AND + U"-a]", false, U"b\u0001", U"-a\u0008"},
      // fold mode: members in both cases and circled; range insides unfolded
      {U"[a]", true, U"aA\u24B6", U"b"},
      {U"[a-c]", true, U"abcCA\u24B6\u24B8", U"B\u24B7"},
      {U"[\u2206]", true, U"\u2206\u2359", U"a"},
      {U"[\u24B6]", true, U"\u24B6aA", U"b"},
      // negation: never 0 or 8..31; 1..7 and everything else stay
      {std::u32string(U"[") + AND + U"a]", false,
       std::u32string(U"\u0001\u0007 b\u2227") + char32_t(0x1FFFFF),
       std::u32string(U"a\u0008\u001F") + char32_t(0)},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(show(c.pattern));
    const RegexCompileResult r = compile(c.pattern, c.fold);
    ASSERT_EQ(r.code, RXE_NONE);
    ASSERT_EQ(regex_program[0], uint32_t(RX_CLASS));
    for (char32_t ch : c.in) EXPECT_TRUE(member(0, ch)) << uint32_t(ch);
    for (char32_t ch : c.out) EXPECT_FALSE(member(0, ch)) << uint32_t(ch);
  }
  // '[]a' is an empty class followed by the literal a.
  ASSERT_EQ(compile(U"[]a").code, RXE_NONE);
  EXPECT_EQ(words(65540), (std::vector<uint32_t>{12, 4, 97, 22}));
  for (uint32_t i = 1; i <= REGEX_CLASS_WORDS; ++i) ASSERT_EQ(regex_program[i], 0u);
}

// Class bitmaps are cleared only where earlier programs wrote: a class laid
// over the words of earlier classes, opcodes or a failed compilation must hold
// exactly its own members.
TEST_F(CompileTest, ClassOverEarlierProgramsHoldsOnlyItsMembers) {
  auto count_bits = [&](size_t class_at) {
    size_t n = 0;
    for (size_t w = 0; w < REGEX_CLASS_WORDS; ++w) n += size_t(__builtin_popcount(regex_program[class_at + 1 + w]));
    return n;
  };
  const std::u32string negated = std::u32string(U"[") + AND + U"b]";
  ASSERT_EQ(compile(negated).code, RXE_NONE);
  EXPECT_EQ(count_bits(0), size_t(REGEX_MAX_CHAR + 1) - 2 - 25 + 1);  // all but b, 0, 8..31
  ASSERT_EQ(compile(U"[a]").code, RXE_NONE);
  EXPECT_EQ(count_bits(0), 1u);
  EXPECT_TRUE(member(0, 'a'));
  // Shifted by one literal, over the words of two earlier classes.
  ASSERT_EQ(compile(negated + negated).code, RXE_NONE);
  ASSERT_EQ(compile(U"x[c]y[d-f]").code, RXE_NONE);
  EXPECT_EQ(count_bits(2), 1u);
  EXPECT_TRUE(member(2, 'c'));
  EXPECT_EQ(count_bits(2 + 65537 + 2), 3u);
  EXPECT_TRUE(member(2 + 65537 + 2, 'e'));
  // A compilation that fails inside a negated class leaves words behind too.
  EXPECT_EQ(compile(U"ab" + negated.substr(0, 3)).code, RXE_CLASS);
  ASSERT_EQ(compile(U"a[z]").code, RXE_NONE);
  EXPECT_EQ(count_bits(2), 1u);
  EXPECT_TRUE(member(2, 'z'));
  // Intervals and stars after classes, then literals over the same words.
  ASSERT_EQ(compile(U"[\u2227a]\\{2,3\\}[b]*").code, RXE_NONE);
  ASSERT_EQ(compile(U"q[r]").code, RXE_NONE);
  EXPECT_EQ(count_bits(2), 1u);
  EXPECT_EQ(regex_program[2 + 65537], uint32_t(RX_END));
}

struct ErrorCase {
  std::u32string pattern;
  RegexError code;
  int apl;
};

// Each error code, its APL number, and how the end of the pattern reads.
TEST_F(CompileTest, Errors) {
  const std::u32string nul(1, char32_t(0));
  const ErrorCase cases[] = {
      // intervals
      {U"a\\{256\\}", RXE_BOUND_TOO_BIG, 10},
      {U"a\\{1,999\\}", RXE_BOUND_TOO_BIG, 10},
      {U"a\\{3,2\\}", RXE_INTERVAL_ORDER, 247},
      {U"a\\{,2\\}", RXE_BOUND_DIGIT, 240},
      {U"a\\{\\}", RXE_BOUND_DIGIT, 240},
      {U"a\\{2x\\}", RXE_BOUND_DIGIT, 240},
      {U"a\\{1,2,3\\}", RXE_SECOND_COMMA, 245},
      {U"a\\{1,,\\}", RXE_SECOND_COMMA, 245},
      {U"a\\{2\\x", RXE_INTERVAL_OPEN, 246},
      // groups and back-references
      {U"\\(a\\)\\2", RXE_GROUP_NOT_CLOSED, 241},
      {U"\\(a\\1\\)", RXE_GROUP_NOT_CLOSED, 241},
      {U"\\(a\\(b\\)\\)", RXE_GROUP, 244},
      {U"\\)", RXE_GROUP, 244},
      {U"\\(a", RXE_GROUP, 244},
      {std::u32string(U"\\(a") + NEL + U"\\)", RXE_GROUP, 244},
      {U"\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)\\(a\\)", RXE_TOO_MANY_GROUPS, 10},
      // escapes and classes
      {std::u32string(U"a\\") + NEL, RXE_ESCAPE_END, 242},
      {U"]", RXE_CLASS, 248},
      {U"a]", RXE_CLASS, 248},
      {std::u32string(U"[a") + NEL + U"]", RXE_CLASS, 248},
      {U"[a" + nul + U"]", RXE_CLASS, 248},
      {std::u32string(U"[a-") + NEL + U"]", RXE_CLASS, 248},
      {std::u32string(U"[") + char32_t(0x200000) + U"]", RXE_CHAR_RANGE, 249},
      {std::u32string(U"[a-") + char32_t(0x200000) + U"]", RXE_CHAR_RANGE, 249},
      // the pattern ends inside an element: read as 133 there
      {U"a\\", RXE_ESCAPE_END, 242},
      {U"\\", RXE_ESCAPE_END, 242},
      {U"[", RXE_CLASS, 248},
      {U"[ab", RXE_CLASS, 248},
      {U"[a-", RXE_CLASS, 248},
      {std::u32string(U"[") + AND, RXE_CLASS, 248},
      {U"a\\{", RXE_BOUND_DIGIT, 240},
      {U"a\\{2", RXE_BOUND_DIGIT, 240},
      {U"a\\{2,", RXE_BOUND_DIGIT, 240},
      {U"a\\{2,3", RXE_BOUND_DIGIT, 240},
      {U"a\\{2\\", RXE_INTERVAL_OPEN, 246},
      {U"a\\{2,\\", RXE_INTERVAL_OPEN, 246},
      // repetitions of something that matches no character
      {U"\\<*", RXE_BOUND_DIGIT, 240},
      {U"a\\>*", RXE_BOUND_DIGIT, 240},
      {U"\\(\\{2,200\\}a\\)", RXE_BOUND_DIGIT, 240},
      {U"\\(a\\)\\{2\\}", RXE_BOUND_DIGIT, 240},
      {U"\\<\\{2\\}", RXE_BOUND_DIGIT, 240},
      {U"\\(a\\)\\1\\{2\\}", RXE_BOUND_DIGIT, 240},
      {U"a\\{1\\}\\{2,36\\}", RXE_BOUND_DIGIT, 240},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(show(c.pattern));
    const RegexCompileResult r = compile(c.pattern);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(regex_apl_error(r.code), c.apl);
    EXPECT_EQ(regex_program[0], 0u) << "a failed compilation must leave no program";
  }
}

TEST_F(CompileTest, ErrorOffsetsPointAtTheFragment) {
  EXPECT_EQ(compile(U"ab]").offset, 2u);
  EXPECT_EQ(compile(U"x\\(a\\)\\2").offset, 6u);
  EXPECT_EQ(compile(U"ab\\{300\\}").offset, 4u);
}

TEST_F(CompileTest, EmptyPatternNeedsAnEarlierProgram) {
  EXPECT_EQ(compile(U"").code, RXE_NO_PROGRAM);
  EXPECT_EQ(compile(std::u32string(1, NEL) + U"abc").code, RXE_NO_PROGRAM);
  ASSERT_EQ(compile(U"ab").code, RXE_NONE);
  EXPECT_EQ(compile(U"").code, RXE_NONE);
  EXPECT_EQ(words(5), (std::vector<uint32_t>{4, 97, 4, 98, 22}));
}

// A failed compilation used to leave its partial words for a later empty
// pattern and its anchoring behind.
TEST_F(CompileTest, FailureLeavesNoProgramAndKeepsAnchoring) {
  ASSERT_EQ(compile(std::u32string(1, AND) + U"ab").code, RXE_NONE);
  EXPECT_EQ(compile(U"xyz\\(").code, RXE_GROUP);
  EXPECT_EQ(regex_anchored, 1);
  EXPECT_EQ(compile(U"").code, RXE_NO_PROGRAM);

  ASSERT_EQ(compile(U"ab").code, RXE_NONE);
  EXPECT_EQ(compile(std::u32string(1, AND) + U"a]").code, RXE_CLASS);
  EXPECT_EQ(regex_anchored, 0);
}

TEST_F(CompileTest, ProgramBufferLimits) {
  // 31 classes fit (65537 words each), a 32nd does not.
  std::u32string p;
  for (int i = 0; i < 31; ++i) p += U"[a]";
  EXPECT_EQ(compile(p).code, RXE_NONE);
  EXPECT_EQ(compile(p + U"[b]").code, RXE_PROGRAM_FULL);
  EXPECT_EQ(regex_apl_error(RXE_PROGRAM_FULL), 10);
  // Two words per literal: 1048575 literals and RX_END fit, one more does not.
  std::u32string lits(1048575, U'a');
  EXPECT_EQ(compile(lits).code, RXE_NONE);
  EXPECT_EQ(regex_program[2 * 1048575], uint32_t(RX_END));
  EXPECT_EQ(compile(lits + U"a").code, RXE_PROGRAM_FULL);
}

TEST_F(CompileTest, RaisingFormReportsTheAplError) {
  const std::u32string p = U"a\\{3,2\\}";
  try {
    regex_compile(reinterpret_cast<const uint32_t*>(p.data()), regex_program,
                  regex_program + REGEX_PROGRAM_WORDS, p.size(), 0);
    FAIL() << "no error raised";
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    EXPECT_EQ(s.code, 247);
  }
}

TEST(RegexFold, Tables) {
  EXPECT_EQ(regex_upper('a'), uint32_t('A'));
  EXPECT_EQ(regex_upper('Z'), uint32_t('Z'));
  EXPECT_EQ(regex_upper(0x24B6), uint32_t('A'));
  EXPECT_EQ(regex_upper(0x24CF), uint32_t('Z'));
  EXPECT_EQ(regex_upper(0x2359), 0x2206u);
  EXPECT_EQ(regex_upper(0x24D0), 0x24D0u);
  EXPECT_EQ(regex_lower('A'), uint32_t('a'));
  EXPECT_EQ(regex_lower(0x24B6), uint32_t('a'));
  EXPECT_EQ(regex_lower(0x2206), 0x2359u);
  EXPECT_EQ(regex_lower('{'), uint32_t('{'));
  EXPECT_EQ(regex_circled('a'), 0x24B6u);
  EXPECT_EQ(regex_circled('Z'), 0x24CFu);
  EXPECT_EQ(regex_circled('1'), uint32_t('1'));
  for (uint32_t c : {uint32_t('0'), uint32_t('9'), uint32_t('A'), uint32_t('z'), 0x24B6u, 0x24CFu})
    EXPECT_TRUE(regex_is_word_char(c)) << c;
  for (uint32_t c : {uint32_t('_'), uint32_t(' '), 0x24D0u, 0x2206u, uint32_t('@'), uint32_t('[')})
    EXPECT_FALSE(regex_is_word_char(c)) << c;
}

}  // namespace
