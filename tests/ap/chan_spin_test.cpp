// The channel's adaptive spin rule, as a pure function of what the spins
// found, the bounded watch of a word, and the wake handshake on a word as a
// state machine (only outcomes that do not depend on timing).
#include "ap/chan_spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the rule over `waits` waits against a peer whose wake a spin takes
// through the word when `woken(i)` holds; returns the waits at which it spun.
template <class Woken>
std::vector<unsigned> spins_over(unsigned waits, Woken woken, chan_spin_rule& r) {
  std::vector<unsigned> spun;
  for (unsigned i = 0; i < waits; ++i) {
    if (!chan_spin_wanted(r)) {
      r = chan_spin_next(r, chan_spin_result::skipped);
      continue;
    }
    spun.push_back(i);
    r = chan_spin_next(r, woken(i) ? chan_spin_result::hit : chan_spin_result::miss);
  }
  return spun;
}

// A peer that never wakes through the word (one that does not know it): four spins, then
// one probe after each skip, the skip doubling from 16 up to 1024 waits.
TEST(ChanSpinRule, APeerThatNeverWakesThroughTheWordCostsFewerAndFewerSpins) {
  chan_spin_rule r;
  const std::vector<unsigned> spun = spins_over(5000, [](unsigned) { return false; }, r);
  const std::vector<unsigned> expected = {0, 1, 2, 3, 20, 53, 118, 247, 504, 1017, 2042, 3067, 4092};
  EXPECT_EQ(spun, expected);
}

// A probe that takes a wake through the word restores spinning at once, and the misses then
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
    bool (*woken)(unsigned);
  } cases[] = {
      {"every other", [](unsigned i) { return i % 2 == 0; }},
      {"three misses, one hit", [](unsigned i) { return i % 4 == 3; }},
      {"one miss in ten", [](unsigned i) { return i % 10 != 0; }},
  };
  for (const auto& c : cases) {
    chan_spin_rule r;
    EXPECT_EQ(spins_over(1000, c.woken, r).size(), 1000u) << c.what;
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

constexpr uint32_t kA = 0x1234, kB = 0xFFFFFF00;  // two windows' tags (one as a negative handle's)

// The race between a waiter whose watch runs out and a poster, in both
// orders: each wake is taken by exactly one road, and the word is idle after.
TEST(ChanWakeWord, TheWakeIsTakenByExactlyOneRoadInEitherOrder) {
  // The poster swaps first: the waiter's settling finds the wake and takes it.
  uint64_t word = kWordIdle;
  ASSERT_TRUE(chan_word_claim(&word, kA));
  EXPECT_EQ(word, chan_word_spinning(kA));
  EXPECT_TRUE(chan_word_wake(&word, kA)) << "the poster posts nothing";
  EXPECT_TRUE(chan_spin_until_changed(&word, chan_word_spinning(kA), false)) << "the watch sees it";
  EXPECT_TRUE(chan_word_settle(&word, kA)) << "the waiter takes it";
  EXPECT_EQ(word, kWordIdle);

  // The watch runs out first: the settling withdraws the claim, and the
  // poster's swap then fails (it must post the message).
  ASSERT_TRUE(chan_word_claim(&word, kA));
  EXPECT_FALSE(chan_word_settle(&word, kA)) << "no wake came through the word";
  EXPECT_EQ(word, kWordIdle);
  EXPECT_FALSE(chan_word_wake(&word, kA));
  EXPECT_EQ(word, kWordIdle) << "a failed wake leaves no trace for a later claim";

  // A wake for nobody watching (a peer that does not know the word) fails.
  EXPECT_FALSE(chan_word_wake(&word, kB));
}

// Siblings share one word: a wake for one never reaches the other, and a
// claim never overwrites a sibling's claim or a wake it has not taken yet.
TEST(ChanWakeWord, SiblingsNeverTakeEachOthersWakes) {
  uint64_t word = kWordIdle;
  ASSERT_TRUE(chan_word_claim(&word, kA));
  EXPECT_FALSE(chan_word_claim(&word, kB)) << "B finds the word busy and does not watch";
  EXPECT_FALSE(chan_word_wake(&word, kB)) << "the wake for B goes as a message";
  EXPECT_EQ(word, chan_word_spinning(kA));
  EXPECT_FALSE(chan_word_settle(&word, kB)) << "B never took anything";
  EXPECT_EQ(word, chan_word_spinning(kA));

  ASSERT_TRUE(chan_word_wake(&word, kA));
  EXPECT_FALSE(chan_word_claim(&word, kB)) << "A's untaken wake is not overwritten";
  EXPECT_FALSE(chan_word_release(&word, kB)) << "nor freed for the wrong tag";
  EXPECT_TRUE(chan_word_settle(&word, kA));
  EXPECT_TRUE(chan_word_claim(&word, kB));
  EXPECT_TRUE(chan_word_wake(&word, kB));
  EXPECT_TRUE(chan_word_settle(&word, kB));
}

// A waiter that dies holds the word, claimed or woken: releasing it for the
// dead tag frees it for the siblings; a second release finds nothing.
TEST(ChanWakeWord, ADeadWaitersWordIsReleasedForItsSiblings) {
  for (bool woken : {false, true}) {
    SCOPED_TRACE(woken ? "died after the wake" : "died while it watched");
    uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    if (woken) {
      ASSERT_TRUE(chan_word_wake(&word, kA));
    }
    EXPECT_FALSE(chan_word_claim(&word, kB));
    EXPECT_TRUE(chan_word_release(&word, kA));
    EXPECT_EQ(word, kWordIdle);
    EXPECT_FALSE(chan_word_release(&word, kA));
    EXPECT_TRUE(chan_word_claim(&word, kB));
  }
}

// The two peers race on one word from two threads: every wake the poster
// gives through the word is taken by the waiter exactly once, and every other
// wake was refused to the poster (it would have posted it): none is lost or
// taken twice, whoever wins each race.
TEST(ChanWakeWord, RacingPeersLoseNoWakeAndTakeNoneTwice) {
  alignas(64) uint64_t word = kWordIdle;
  constexpr int kRounds = 20000;
  std::atomic<int> round{-1};
  int by_word = 0, taken = 0;
  std::thread poster([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (round.load(std::memory_order_acquire) < i) std::this_thread::yield();
      if (chan_word_wake(&word, kA)) ++by_word;
      round.store(-2 - i, std::memory_order_release);  // done with round i
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(chan_word_claim(&word, kA)) << i;
    round.store(i, std::memory_order_release);
    // A short watch, so that both orders happen.
    for (int k = 0; k < (i % 7) * 8; ++k) {
      if (__atomic_load_n(&word, __ATOMIC_ACQUIRE) != chan_word_spinning(kA)) break;
    }
    if (chan_word_settle(&word, kA)) ++taken;
    while (round.load(std::memory_order_acquire) != -2 - i) std::this_thread::yield();
    // A wake refused to the poster while the waiter settled is the message
    // it would post: the word must be idle for the next round whatever won.
    ASSERT_EQ(__atomic_load_n(&word, __ATOMIC_ACQUIRE), kWordIdle) << i;
  }
  poster.join();
  EXPECT_EQ(taken, by_word);
}

}  // namespace
