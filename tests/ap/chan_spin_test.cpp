// The channel's adaptive spin rule, as a pure function of what the spins
// found, and the bounded watch of a word (only outcomes that do not depend on
// timing).
#include "ap/chan_spin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the rule over `waits` waits against a peer whose bump a spin sees when
// `bumps(i)` holds; returns the waits at which it spun.
template <class Bumps>
std::vector<unsigned> spins_over(unsigned waits, Bumps bumps, chan_spin_rule& r) {
  std::vector<unsigned> spun;
  for (unsigned i = 0; i < waits; ++i) {
    if (!chan_spin_wanted(r)) {
      r = chan_spin_next(r, chan_spin_result::skipped);
      continue;
    }
    spun.push_back(i);
    r = chan_spin_next(r, bumps(i) ? chan_spin_result::hit : chan_spin_result::miss);
  }
  return spun;
}

// A peer that never bumps (one that does not know the word): four spins, then
// one probe after each skip, the skip doubling from 16 up to 1024 waits.
TEST(ChanSpinRule, APeerThatNeverBumpsCostsFewerAndFewerSpins) {
  chan_spin_rule r;
  const std::vector<unsigned> spun = spins_over(5000, [](unsigned) { return false; }, r);
  const std::vector<unsigned> expected = {0, 1, 2, 3, 20, 53, 118, 247, 504, 1017, 2042, 3067, 4092};
  EXPECT_EQ(spun, expected);
}

// A probe that sees the bump restores spinning at once, and the misses then
// count from nothing again.
TEST(ChanSpinRule, AHitAfterBackingOffRestoresSpinning) {
  chan_spin_rule r;
  spins_over(200, [](unsigned) { return false; }, r);  // well into backing off
  ASSERT_GT(r.skip + r.backoff, 0u);
  while (!chan_spin_wanted(r)) r = chan_spin_next(r, chan_spin_result::skipped);
  r = chan_spin_next(r, chan_spin_result::hit);
  EXPECT_TRUE(chan_spin_wanted(r));
  const std::vector<unsigned> spun = spins_over(30, [](unsigned) { return false; }, r);
  const std::vector<unsigned> expected = {0, 1, 2, 3, 20};  // the first backoff again, not the last
  EXPECT_EQ(spun, expected);
}

// Misses scattered between hits (a long command now and then, a wake taken
// late) never stop the spinning; a run of misses one short of the limit
// neither.
TEST(ChanSpinRule, MissesBetweenHitsKeepItSpinning) {
  const struct {
    const char* what;
    bool (*bumps)(unsigned);
  } cases[] = {
      {"every other", [](unsigned i) { return i % 2 == 0; }},
      {"three misses, one hit", [](unsigned i) { return i % 4 == 3; }},
      {"one miss in ten", [](unsigned i) { return i % 10 != 0; }},
  };
  for (const auto& c : cases) {
    chan_spin_rule r;
    EXPECT_EQ(spins_over(1000, c.bumps, r).size(), 1000u) << c.what;
  }
}

TEST(ChanSpinRule, TheModeAndTheCpusDecideWhetherToSpinAtAll) {
  const struct {
    chan_spin_mode mode;
    unsigned cpus;
    bool spin;
  } cases[] = {
      {chan_spin_mode::off, 1, false},      {chan_spin_mode::off, 8, false},
      {chan_spin_mode::multi_cpu, 1, false}, {chan_spin_mode::multi_cpu, 2, true},
      {chan_spin_mode::always, 1, true},    {chan_spin_mode::always, 8, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chan_spin_allowed(c.mode, c.cpus), c.spin) << int(c.mode) << " with " << c.cpus << " CPUs";
}

// The watch reports a word that already differs at once, and one that never
// changes as unchanged once its bound is spent (it returns: it does not wait
// on the word).
TEST(ChanSpinWatch, ReportsWhetherTheWordChanged) {
  uint64_t word = 7;
  for (bool busy : {false, true}) {
    EXPECT_TRUE(chan_spin_until_changed(&word, 6, busy));
    EXPECT_FALSE(chan_spin_until_changed(&word, 7, busy));
  }
  EXPECT_GE(chan_spin_cpus(), 1u);
}

}  // namespace
