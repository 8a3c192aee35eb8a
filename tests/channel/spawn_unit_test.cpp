// Environment-block editing, show keywords and the bounded configuration
// integer of the process starter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "ap/spawn.h"
#include "platform/config.h"

namespace {

// A block from entries (each gets its zero unit; the block its final one).
std::u16string block_of(const std::vector<std::u16string>& entries) {
  std::u16string b;
  for (const auto& e : entries) {
    b += e;
    b.push_back(0);
  }
  b.push_back(0);
  return b;
}

// The output starts as '#' units, so a zero the callee fails to write is not supplied by the
// buffer. The 64 spare units bound how much a replacement may lengthen the block; the longest here
// adds 30 (33 units for "old").
std::u16string replaced(const std::u16string& in, const char16_t* name, const char16_t* value) {
  std::u16string out(in.size() + 64, u'#');
  env_block_replace(out.data(), in.data(), name, value);
  // The length includes the closing zero unit, so the result compares unit for unit with block_of.
  out.resize(env_block_length(out.data()));
  return out;
}

TEST(EnvBlock, ReplacesOnlyTheExactName) {
  const std::u16string in = block_of({u"PATH=/bin", u"Kelvro_task_swap_env=old", u"kelvro_task_swap_env=case"});
  EXPECT_EQ(replaced(in, u"Kelvro_task_swap_env", u"0000000000001234 0000000000000007"),
            block_of({u"PATH=/bin", u"Kelvro_task_swap_env=0000000000001234 0000000000000007",
                      u"kelvro_task_swap_env=case"}));
}

TEST(EnvBlock, EdgeEntries) {
  struct Case {
    const char* hazard;
    std::vector<std::u16string> in, out;
  };
  const Case cases[] = {
      {"a name that does not occur is not added", {u"A=1"}, {u"A=1"}},
      {"a prefix of another name is not it", {u"NAMEX=1", u"NAM=2"}, {u"NAMEX=1", u"NAM=2"}},
      {"the name alone, without '=', is copied", {u"NAME", u"NAME="}, {u"NAME", u"NAME=v"}},
      {"an empty value is replaced", {u"NAME="}, {u"NAME=v"}},
      {"a value holding '=' is replaced whole", {u"NAME=a=b"}, {u"NAME=v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hazard);
    EXPECT_EQ(replaced(block_of(c.in), u"NAME", u"v"), block_of(c.out));
  }
  // An empty block gives one zero unit.
  const char16_t empty[] = {0};
  // Filled with nonzero units so that the zero checked below must have been written by the call.
  char16_t out[4] = {9, 9, 9, 9};
  env_block_replace(out, empty, u"NAME", u"v");
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(env_block_length(out), 1u);
}

TEST(EnvBlock, EntryCursorsAdvance) {
  const std::u16string in = block_of({u"NAME=old", u"B=2"});
  std::u16string out(32, u'#');
  char16_t* o = out.data();
  const char16_t* next = env_entry_replace(&o, in.data(), u"NAME", u"newer");
  // "NAME=old" and its zero take 9 units of input, "NAME=newer" and its zero 11 of output, so the
  // two cursors move by different amounts.
  EXPECT_EQ(next, in.data() + 9);
  EXPECT_EQ(o - out.data(), 11);
  EXPECT_EQ(std::u16string(out.data()), u"NAME=newer");
  // Both cursors carry on from the first call. B is not NAME, so its entry is copied and u"x" goes
  // unused; next then rests on the block's closing zero.
  next = env_entry_replace(&o, next, u"NAME", u"x");
  EXPECT_EQ(std::u16string(out.data() + 11), u"B=2");
  EXPECT_EQ(*next, 0);
}

TEST(EnvBlock, LengthCountsTerminators) {
  EXPECT_EQ(env_block_length(block_of({u"A=1", u"BC=22"}).data()), 4u + 6u + 1u);
}

// Case and trailing blanks count, and -1 marks an unknown word; the empty word gives the same 1 as
// NORMAL.
TEST(ShowKeywords, ExactMatchOnly) {
  struct Case {
    const char16_t* word;
    int show;
  };
  const Case cases[] = {
      {u"HIDDEN", 0},    {u"MAXIMIZED", 3}, {u"MAXIMISED", 3}, {u"MINIMIZED", 7}, {u"MINIMISED", 7},
      {u"UNFOCUSED", 4}, {u"NORMAL", 1},    {u"", 1},          {u"maximized", -1}, {u"NORMAL ", -1},
      {u"HIDE", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(spawn_show_value(c.word), c.show) << std::string(c.word, c.word + 1);
}

TEST(SpawnProcessShow, UnknownKeywordStartsNothing) {
  // An unknown keyword returns -1 with error set to 0, which tells it apart from a failed start,
  // where error is 11.
  int error = 99;
  EXPECT_EQ(spawn_process_show(u"/bin/true", u"maximized", &error), -1);
  EXPECT_EQ(error, 0);
}

TEST(SpawnProcessShow, StartsWithAnyKnownKeywordAndReportsAFailedStart) {
  for (const char16_t* keyword : {u"", u"HIDDEN", u"MINIMISED"}) {
    int error = 99;
    const int64_t pid = spawn_process_show(u"/bin/true", keyword, &error);
    EXPECT_EQ(error, 0);
    EXPECT_GT(pid, 0);
    // Reaps the child; the guard matters because waitpid with -1 would wait for any child.
    if (pid > 0) waitpid(pid_t(pid), nullptr, 0);
  }
  int error = 0;
  spawn_process_show(u"/nonexistent/program --flag", u"NORMAL", &error);
  EXPECT_EQ(error, 11);
}

// Both bounds are inclusive, and a value outside them yields the default instead of being clamped:
// 5000 gives 77, not 1023.
TEST(ConfigIntRange, DefaultOutsideBounds) {
  struct Case {
    const char* value;  // null: unset
    int expected;
  };
  const Case cases[] = {
      {nullptr, 77}, {"5000", 77}, {"12", 12}, {"2", 2}, {"1023", 1023}, {"1", 77}, {"-5", 77}, {"1024", 77},
  };
  for (const auto& c : cases) {
    // Each row overwrites or removes the value left by the row before.
    if (c.value) setenv("KELVRO_TEST_RANGE", c.value, 1);
    else unsetenv("KELVRO_TEST_RANGE");
    EXPECT_EQ(config_int_range(u"KELVRO_TEST_RANGE", 77, 2, 1023), c.expected) << (c.value ? c.value : "unset");
  }
  unsetenv("KELVRO_TEST_RANGE");
}

}  // namespace
