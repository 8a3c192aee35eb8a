// The matcher against the reference matcher: a table of {pattern, text} rows
// grouped by hazard, a seeded random comparison, and patterns that would
// exhaust the machine stack or take exponential time in a naive backtracker.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/ss/reference_matcher.h"
#include "tests/ss/ss_test_support.h"

namespace {

using namespace ss_test;

using SsMatch = SsTest;

// Runs the pattern on the text in search and replace mode and compares both
// with the reference on the program cmd_ss compiled.
void compare_with_reference(const std::u32string& pattern, const std::u32string& text, bool fold) {
  SCOPED_TRACE("pattern '" + show(pattern) + "' text '" + show(text) + "'" + (fold ? " folded" : ""));
  const Outcome searched = search(text, pattern, fold ? bits({1}) : nullptr);
  if (searched.error && searched.error != 249) return;  // compile errors are tested elsewhere
  ASSERT_NE(regex_program, nullptr);
  const ReferenceOutcome ref = reference_ss(regex_program, regex_anchored != 0, text, nullptr);
  EXPECT_EQ(searched.error, ref.error);
  if (!searched.error) {
    std::vector<int64_t> starts;
    for (size_t s : ref.starts) starts.push_back(int64_t(s) + 1);
    EXPECT_EQ(searched.numbers, starts);
  }
  const std::u32string with = U"<>";
  const Outcome replaced = replace(text, pattern, with, fold ? bits({1}) : nullptr);
  const ReferenceOutcome ref2 = reference_ss(regex_program, regex_anchored != 0, text, &with);
  EXPECT_EQ(replaced.error, ref2.error);
  if (!replaced.error) {
    EXPECT_EQ(show(replaced.text), show(ref2.replaced));
  }
}

struct Row {
  std::u32string pattern, text;
};

TEST_F(SsMatch, HazardTableAgreesWithReference) {
  const Row rows[] = {
      // greedy repetition must give back characters, longest first
      {U"a*ab", U"aaab"}, {U".*b", U"abcbd"}, {U"a.*z", U"xazbz"}, {U"x*y*z", U"xyxyz"},
      {U"[ab]*b", U"ababa"}, {U".*.*.*x", U"abxcdx"}, {U"a*a*a*b", U"aaaa"},
      // repeated atoms meeting at the same position from different starts
      {U"a*b*a*c", U"abababac"}, {U"[0-9][0-9]*", U"a12b345"}, {U".*a.*b", U"aabba"},
      // intervals: the minimum, the cap, the end of the text
      {U"a\\{2,3\\}a", U"aaaaaa"}, {U"[a-z]\\{3,8\\}", U"ab cdefghijkl mn opq"},
      {U"a\\{0,2\\}", U"baab"}, {U"b.\\{0,1\\}", U"abab"}, {U"a\\{3\\}", U"aaaaaaa"},
      {U".\\{2\\}b", U"xxbxb"}, {U"x[ab]\\{1,2\\}y", U"xaby xy xbbby"},
      // back-references, also repeated
      {U"\\(a*\\)b\\1", U"aaba"}, {U"\\(ab\\)\\1*c", U"abababc"}, {U"\\(.\\)\\1", U"abccd"},
      {U"\\(a\\)\\(b*\\)\\2\\1", U"abbbba"}, {U"\\(x*\\)\\1*y", U"y"},
      // failed states keyed by group text: the same text found elsewhere
      {U"\\(a*\\)a*a*a*\\1b", U"aaaaaaaaaaa"}, {U"\\(a*\\)a*a*a*\\1b", U"aaaaaaaaab"},
      {U"\\(ab*\\)x*\\1c", U"abbxabbcabxabc"}, {U"\\([ab]*\\)c*\\1", U"abcabcab"},
      {U"\\(.\\)\\(.\\)x*\\2\\1", U"abxbaabba"}, {U"\\(a*b*\\)c*\\1d", U"aabcaabcabd"},
      // group marks fail at the end of the text
      {U"a\\(b*\\)", U"ab"}, {U"\\(.*\\)", U"abc"}, {U"\\(a\\)", U"a"},
      // word boundaries
      {U"\\<a*", U"ba a"}, {U"a*\\>", U"aab a"}, {U"\\<.*\\>", U"ab cd"}, {U"\\>", U"a"},
      // anchors
      {U"\u2227a*", U"aab"}, {U"\u2227.*$", U"abc"}, {U"b*$", U"abb"}, {U"\u2227$", U""},
      {U"\u2227x*", U""},
      // case folding in classes and literals
      {U"[a-c]*d", U"AbCd"}, {U"\u2206*", U"\u2359\u2206x"},
      // a literal '*' or '{' standing for want of an atom is not repeated
      {U"**", U"*"}, {U"**", U"x**"}, {U"\\(**\\)", U"*x"}, {U"\\(a\\)**", U"a*"},
      {U"*\\{2\\}", U"*{2}"}, {U"\\{*", U"{{"}, {U"\\{*", U"{*"},
  };
  for (const Row& r : rows) {
    compare_with_reference(r.pattern, r.text, false);
    compare_with_reference(r.pattern, r.text, true);
  }
}

// The poll hook runs while a search runs long; a raise from it abandons the
// search, whose memory is released, and the next search is sound.
TEST_F(SsMatch, PollHookCanAbandonALongSearch) {
  static int calls;
  calls = 0;
  void (*const saved)() = regex_poll_hook;
  regex_poll_hook = [] {
    if (++calls == 3) ap_signal_error(1007);
  };
  const Outcome stopped = search(std::u32string(20000, U'a'), U"\\(a*\\)\\1b");
  regex_poll_hook = saved;
  EXPECT_EQ(stopped.error, 1007);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(search(U"xaab", U"\\(a*\\)\\1b"), positions({2}));
}

// Seeded random patterns over a small alphabet; prints the seed and the case.
TEST_F(SsMatch, RandomPatternsAgreeWithReference) {
  const char32_t atoms[] = {U'a', U'b', U'.', U'*', U'$', U'\u2227'};
  const std::u32string pieces[] = {U"a", U"b", U"c", U".", U"*", U"*", U"[ab]", U"[\u2227a]", U"\\<", U"\\>",
                                   U"\\{1,2\\}", U"\\{0,3\\}", U"\\{2\\}", U"\\{1,\\}", U"\\(", U"\\)", U"\\1",
                                   U"$", U"A", U" "};
  const std::u32string text_chars = U"aabbc A";
  (void)atoms;
  std::mt19937 rng(20261216);
  int compared = 0;
  for (int iter = 0; iter < 2500; ++iter) {
    std::u32string pattern;
    if (rng() % 8 == 0) pattern += U'\u2227';
    const int len = 1 + int(rng() % 6);
    for (int i = 0; i < len; ++i) pattern += pieces[rng() % std::size(pieces)];
    std::u32string text;
    const int tl = int(rng() % 9);
    for (int i = 0; i < tl; ++i) text += text_chars[rng() % text_chars.size()];
    const bool fold = rng() % 3 == 0;
    const Outcome probe = search(text, pattern, fold ? bits({1}) : nullptr);
    if (probe.error && probe.error != 249) continue;
    compare_with_reference(pattern, text, fold);
    ++compared;
    if (HasFailure()) {
      std::printf("random case %d failed (seed 20261216)\n", iter);
      break;
    }
  }
  EXPECT_GT(compared, 500);
}

// Longer texts with few repeated atoms (the reference stays polynomial), so
// the failure memory is exercised across many start positions.
TEST_F(SsMatch, LongerTextsAgreeWithReference) {
  const std::u32string pieces[] = {U"a", U"b", U".", U"[ab]", U"[\u2227b ]", U"\\<", U"\\>", U"$", U" "};
  const std::u32string repeats[] = {U"*", U"\\{1,3\\}", U"\\{0,2\\}", U"\\{2,\\}"};
  const std::u32string text_chars = U"aab b";
  std::mt19937 rng(4242);
  int compared = 0;
  for (int iter = 0; iter < 600 && !HasFailure(); ++iter) {
    std::u32string pattern;
    const int len = 1 + int(rng() % 5);
    int repeated = 0;
    for (int i = 0; i < len; ++i) {
      const std::u32string& piece = pieces[rng() % std::size(pieces)];
      pattern += piece;
      const bool atom = piece != U"\\<" && piece != U"\\>" && piece != U"$";
      if (atom && repeated < 3 && rng() % 2) {
        pattern += repeats[rng() % std::size(repeats)];
        ++repeated;
      }
    }
    std::u32string text;
    const int tl = 20 + int(rng() % 60);
    for (int i = 0; i < tl; ++i) text += text_chars[rng() % text_chars.size()];
    const Outcome probe = search(text, pattern);
    if (probe.error && probe.error != 249) continue;
    compare_with_reference(pattern, text, rng() % 4 == 0);
    ++compared;
    if (HasFailure()) std::printf("longer random case %d failed (seed 4242)\n", iter);
  }
  EXPECT_GT(compared, 400);
}

// Many repeated atoms: the choice points live on the heap, so the depth of a
// pattern cannot exhaust the machine stack.
TEST_F(SsMatch, ManyRepeatedAtomsDoNotExhaustTheStack) {
  std::u32string stars;
  for (int i = 0; i < 300000; ++i) stars += U"a*";
  EXPECT_EQ(search(U"aaaab", stars + U"b"), positions({1}));
  EXPECT_EQ(search(U"aaaab", stars + U"c"), positions({}));
  // With a back-reference (no failure memory) on a path that succeeds.
  EXPECT_EQ(search(U"aaaaba", U"\\(a\\)" + stars + U"b\\1"), positions({1}));
  std::u32string classes;
  for (int i = 0; i < 30; ++i) classes += U"[ab]*";
  EXPECT_EQ(search(std::u32string(40, U'a') + U"b", classes + U"c"), positions({}));
}

// Without memory of failures these take exponential time; with it they finish
// at once. (A regression shows up as a test that never ends.)
TEST_F(SsMatch, NestedRepetitionsFailFast) {
  std::u32string p;
  for (int i = 0; i < 25; ++i) p += U"a*";
  EXPECT_EQ(search(std::u32string(200, U'a'), p + U"b"), positions({}));
  EXPECT_EQ(search(std::u32string(5000, U'x'), U".*.*.*.*.*.*y"), positions({}));
  EXPECT_EQ(search(std::u32string(3000, U'a'), U"a\\{0,254\\}a\\{0,254\\}a\\{0,254\\}b"), positions({}));
  // With back-references the failures are remembered with the group
  // positions they depend on.
  std::u32string q;
  for (int i = 0; i < 15; ++i) q += U"a*";
  EXPECT_EQ(search(std::u32string(30, U'a'), U"\\(a\\)" + q + U"\\1c"), positions({}));
  EXPECT_EQ(search(std::u32string(20, U'a') + U"b", U"\\(a*\\)" + q + U"\\1*b\\1"), positions({}));
  EXPECT_EQ(search(U"xyxy" + std::u32string(40, U'a'), U"\\(..\\)a*a*a*a*a*a*a*a*a*a*a*a*\\1"), positions({1, 5}));
}

}  // namespace
