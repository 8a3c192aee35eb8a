// The memory of failed back-reference states: keys by group text (the same
// text found elsewhere is the same key; a different text of the same length
// is not), keys by position for texts past the content limit, growth without
// losing keys. The matcher's use of it is checked against the reference
// matcher in regex_match_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/regex_failed_states.h"

namespace {

using Group = RegexFailedStates::GroupText;

std::vector<uint32_t> text_of(const std::u32string& s) { return {s.begin(), s.end()}; }

TEST(RegexFailedStates, KeysByGroupText) {
  const std::vector<uint32_t> t = text_of(U"abcabcabd");
  RegexFailedStates m;
  m.init(t.data(), t.size(), 2);
  ASSERT_TRUE(m.keyed_by_content());
  const Group abc_at_0[] = {{0, 3}};
  m.insert(4, 7, abc_at_0, 1);
  struct Row {
    const char* what;
    uint32_t inst, position;
    Group group;
    bool found;
  };
  const Row rows[] = {
      {"the key itself", 4, 7, {0, 3}, true},
      {"the same text found later", 4, 7, {3, 3}, true},
      {"another text of that length", 4, 7, {6, 3}, false},   // "abd"
      {"a shifted text", 4, 7, {1, 3}, false},                // "bca"
      {"a shorter text", 4, 7, {0, 2}, false},
      {"another position", 4, 8, {0, 3}, false},
      {"another instruction", 5, 7, {0, 3}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(m.contains(r.inst, r.position, &r.group, 1), r.found);
  }
  // Two group texts: both must agree, in order.
  const Group two[] = {{0, 2}, {3, 1}};          // "ab", "a"
  const Group same_texts[] = {{3, 2}, {6, 1}};   // "ab", "a"
  const Group swapped[] = {{3, 1}, {0, 2}};
  m.insert(9, 2, two, 2);
  EXPECT_TRUE(m.contains(9, 2, same_texts, 2));
  EXPECT_FALSE(m.contains(9, 2, swapped, 2));
  EXPECT_FALSE(m.contains(9, 2, two, 1));
}

TEST(RegexFailedStates, EmptyGroupTextsAreOneKey) {
  const std::vector<uint32_t> t = text_of(U"xyz");
  RegexFailedStates m;
  m.init(t.data(), t.size(), 1);
  const Group at_1[] = {{1, 0}}, at_3[] = {{3, 0}};
  m.insert(0, 3, at_1, 1);
  EXPECT_TRUE(m.contains(0, 3, at_3, 1));
}

TEST(RegexFailedStates, LongTextsAreKeyedByPosition) {
  std::vector<uint32_t> t(RegexFailedStates::kContentKeyLimit + 1, 'a');
  RegexFailedStates m;
  m.init(t.data(), t.size(), 1);
  ASSERT_FALSE(m.keyed_by_content());
  const Group at_0[] = {{0, 5}}, at_7[] = {{7, 5}};
  m.insert(1, 100, at_0, 1);
  EXPECT_TRUE(m.contains(1, 100, at_0, 1));
  EXPECT_FALSE(m.contains(1, 100, at_7, 1)) << "same text, another position";
}

TEST(RegexFailedStates, GrowsWithoutLosingKeys) {
  std::vector<uint32_t> t(2000);
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint32_t(i * 7919 % 26 + 'a');
  RegexFailedStates m;
  m.init(t.data(), t.size(), 1);
  const size_t first = m.capacity();
  size_t inserted = 0;
  for (uint32_t r = 0; r < 1000; ++r)
    for (uint32_t len = 0; len < 100; len += 7) {
      const Group g[] = {{r, len}};
      m.insert(2, r, g, 1);
      ++inserted;
    }
  EXPECT_GT(m.capacity(), first);
  EXPECT_EQ(m.size(), inserted);
  EXPECT_LE(2 * m.size(), m.capacity());
  for (uint32_t r = 0; r < 1000; ++r)
    for (uint32_t len = 0; len < 100; len += 7) {
      const Group g[] = {{r, len}};
      ASSERT_TRUE(m.contains(2, r, g, 1)) << r << " " << len;
    }
  const Group absent[] = {{0, 3}};
  EXPECT_FALSE(m.contains(3, 0, absent, 1));
}

}  // namespace
