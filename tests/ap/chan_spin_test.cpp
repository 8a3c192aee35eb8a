// The channel's adaptive spin rule, as a pure function of what the spins
// found, the bounded watch of a word, and the wake handshake on a word as a
// state machine (only outcomes that do not depend on timing).
#include "ap/chan_spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <mutex>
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

// Yields stop after one comes back late (beside a busy process it gave away
// a time slice), for 16 waits, then a probe; each probe that finds the same
// doubles the pause up to 1024 waits. A probe that comes back soon lets the
// following waits yield, but a late yield among them resumes the doubled
// pause: beside a busy process most yields come back soon, and each late one
// costs a time slice. Only a long run of soon ones forgets the pause.
TEST(ChanYieldRule, ALateYieldStopsTheYieldsForLongerAndLongerUntilALongRunComesBackSoon) {
  // `late(i)`: whether the i-th wait that yields finds a yield late; the
  // waits (of `waits`) at which the watch yielded.
  auto yielded_at = [](unsigned waits, auto late) {
    chan_yield_rule r;
    std::vector<unsigned> yielded;
    for (unsigned i = 0; i < waits; ++i) {
      if (!chan_yield_wanted(r)) {
        r = chan_yield_skipped(r);
        continue;
      }
      r = chan_yield_next(r, late(unsigned(yielded.size())));
      yielded.push_back(i);
    }
    return yielded;
  };
  EXPECT_EQ(yielded_at(3000, [](unsigned) { return true; }),
            (std::vector<unsigned>{0, 17, 50, 115, 244, 501, 1014, 2039}))
      << "always late";
  EXPECT_EQ(yielded_at(1500, [](unsigned k) { return k % 2 == 0; }),
            (std::vector<unsigned>{0, 17, 18, 51, 52, 117, 118, 247, 248, 505, 506, 1019, 1020}))
      << "late, soon, late, ...";
  // One yielding wait in eight late: the late ones (the 1st, 9th, ... wait
  // that yields) come ever further apart, and the pause never starts short
  // again.
  const std::vector<unsigned> one_in_eight = yielded_at(6000, [](unsigned k) { return k % 8 == 0; });
  std::vector<unsigned> late_at;
  for (size_t k = 0; k < one_in_eight.size(); k += 8) late_at.push_back(one_in_eight[k]);
  // Each late one at wait w: a pause of p, seven soon ones, the next late one
  // at w + 1 + p + 7, p doubling from 16 to 1024.
  EXPECT_EQ(late_at, (std::vector<unsigned>{0, 24, 64, 136, 272, 536, 1056, 2088, 3120, 4152, 5184}));

  // Once the busy process has gone, yields come back soon: after a long run
  // of them the pause is forgotten, and the next late one pauses 16 waits.
  for (const uint32_t run : {kSpinYieldForgetAfter - 1, kSpinYieldForgetAfter}) {
    chan_yield_rule r;
    for (int i = 0; i < 3; ++i) r = chan_yield_next(r, true);
    for (unsigned k = 0; k < run; ++k) {
      while (!chan_yield_wanted(r)) r = chan_yield_skipped(r);
      r = chan_yield_next(r, false);
    }
    EXPECT_TRUE(chan_yield_wanted(r));
    r = chan_yield_next(r, true);
    EXPECT_EQ(r.skip, run < kSpinYieldForgetAfter ? 8 * kSpinFirstBackoff : kSpinFirstBackoff) << run;
  }
}

constexpr uint32_t kA = 0x1234, kB = 0xFFFFFF00;  // two windows' tags (one as a negative handle's)
using Road = chan_word_road;

uint64_t read(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

// A plan with no busy checks, for `limit_ns`, and a look that counts.
struct Plan {
  chan_watch_plan plan;
  unsigned looks = 0;
  bool end_at_look = false;
  explicit Plan(uint64_t limit_ns, bool busy_first = false) {
    plan.busy_first = busy_first;
    plan.limit_ns = limit_ns;
    plan.context = this;
    plan.look = [](void* c) {
      auto* self = static_cast<Plan*>(c);
      ++self->looks;
      return self->end_at_look;
    };
  }
};

uint64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1'000'000;
}

// A wake already in the word is taken at once, with or without busy checks
// first, and without sleeping.
TEST(ChanWatch, AWakeAlreadyInTheWordIsTakenAtOnce) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy checks first" : "sleeping at once");
    uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    ASSERT_EQ(chan_word_wake(&word, kA), Road::watching);
    Plan p(10'000'000'000u, busy);
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    EXPECT_TRUE(o.hit);
    EXPECT_FALSE(o.slept);
    EXPECT_EQ(p.looks, 0u);
    EXPECT_EQ(word, kWordIdle);
  }
}

// Nobody wakes: the watch sleeps until its limit, looking at the queue
// between sleeps but not at the end (the caller's blocking wait follows),
// and withdraws the claim. A probe as short as the first look never looks.
TEST(ChanWatch, AWatchNobodyWakesEndsAtItsLimitAndWithdrawsTheClaim) {
  const struct {
    uint64_t limit_ns;
    bool looks;
  } cases[] = {{kSpinProbeNs, false}, {20'000'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit_ns);
    uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    Plan p(c.limit_ns);
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    EXPECT_FALSE(o.hit);
    EXPECT_TRUE(o.slept);
    EXPECT_EQ(o.looks, p.looks);
    EXPECT_EQ(p.looks > 0, c.looks);
    // One look every kSpinLookEveryNs: 20 ms hold three at most.
    EXPECT_LE(p.looks, 3u);
    EXPECT_EQ(word, kWordIdle);
    EXPECT_EQ(chan_word_wake(&word, kA), Road::none) << "a later poster must post its message";
  }
}

// Steps before the sleep that outlast the first look's time (here busy
// checks of 6 ms; beside a busy process, a yield that came back late) leave
// the sleep no time before that look: the watch looks at once and sleeps on
// to its limit. A watchdog wakes the word after 2 s, so a watch that slept
// past its limit shows as a wake taken, not as a hang. The limit, 400 ms, is
// far beyond the busy checks, so that a loaded machine that holds this thread
// off the processor for a while still leaves the watch time to sleep.
TEST(ChanWatch, StepsThatOutlastTheFirstLookLeaveTheWatchBounded) {
  alignas(64) uint64_t word = kWordIdle;
  ASSERT_TRUE(chan_word_claim(&word, kA));
  const uint64_t peer_woken = chan_word_woken(kB);
  const uint64_t peer_word = kWordIdle;  // the peer has taken its wake: it runs
  Plan p(400'000'000, true);
  p.plan.busy_ns = kSpinLookEveryNs + 1'000'000;
  p.plan.peer_word = &peer_word;
  p.plan.peer_woken = peer_woken;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; })) return;
    if (chan_word_wake(&word, kA) == Road::sleeping) chan_word_rouse(&word);
  });
  const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  EXPECT_FALSE(o.hit) << "the watch slept past its limit until the watchdog woke it";
  EXPECT_TRUE(o.slept);
  EXPECT_GE(o.looks, 1u);
  EXPECT_EQ(o.looks, p.looks);
  EXPECT_EQ(word, kWordIdle);
}

// A look that finds the wait ended (a message wake, a code) ends the watch,
// with the claim withdrawn; a look that raises leaves the word settled too,
// and a wake that came through it before is not left behind.
TEST(ChanWatch, ALookThatEndsTheWaitOrRaisesLeavesTheWordSettled) {
  uint64_t word = kWordIdle;
  ASSERT_TRUE(chan_word_claim(&word, kA));
  Plan p(10'000'000'000u);
  p.end_at_look = true;
  const uint64_t t0 = now_ms();
  const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
  EXPECT_LT(now_ms() - t0, 5'000u);
  EXPECT_FALSE(o.hit);
  EXPECT_EQ(p.looks, 1u);
  EXPECT_EQ(word, kWordIdle);

  struct Raised {};
  for (bool woken_first : {false, true}) {
    SCOPED_TRACE(woken_first ? "a wake came, then the look raised" : "the look raised");
    ASSERT_TRUE(chan_word_claim(&word, kA));
    chan_watch_plan plan;
    plan.limit_ns = 10'000'000'000u;
    plan.context = &word;
    plan.look = woken_first ? [](void* w) -> bool {
      // The poster's wake lands just before the raise (the sleeper will not
      // see it before it leaves).
      chan_word_wake(static_cast<uint64_t*>(w), kA);
      throw Raised{};
    }
                            : [](void*) -> bool { throw Raised{}; };
    EXPECT_THROW(chan_watch_word(&word, kA, plan), Raised);
    EXPECT_EQ(word, kWordIdle);
  }
}

// A sleeper is woken by the kernel as soon as a poster wakes it through the
// word, long before its limit; the poster learns that it had to rouse it.
TEST(ChanWatch, ASleeperIsWokenByThePostersKernelWake) {
  // The sleep goes in slices, between which the sleeper is briefly out of
  // the kernel (longer on a loaded machine): a wake that lands there is seen
  // at the next check instead, and the kernel finds nobody. A few attempts,
  // until one wake finds the sleeper in the kernel.
  bool found_asleep = false;
  for (int attempt = 0; attempt < 5 && !found_asleep; ++attempt) {
    SCOPED_TRACE(attempt);
    alignas(64) uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    std::atomic<int> rouse_result{-1};
    std::thread poster([&] {
      while (read(word) != chan_word_sleeping(kA)) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well asleep in the kernel
      if (chan_word_wake(&word, kA) == Road::sleeping) rouse_result = chan_word_rouse(&word);
    });
    Plan p(30'000'000'000u);
    p.plan.busy_first = true;
    const uint64_t t0 = now_ms();
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    const uint64_t took = now_ms() - t0;
    poster.join();
    EXPECT_TRUE(o.hit);
    EXPECT_TRUE(o.slept);
    EXPECT_GE(rouse_result.load(), 0) << "the wake found the word asleep";
    EXPECT_LT(took, 10'000u) << "woken, not timed out";
    EXPECT_EQ(word, kWordIdle);
    found_asleep = rouse_result.load() == 1;
  }
  EXPECT_TRUE(found_asleep) << "the sleeper was in the kernel";
}

// The busy checks outlast their first few microseconds only while the peer
// runs: once it has taken the wake this process put in its word. A peer
// that has not taken it (waiting for a CPU, perhaps this one) or whose wake
// went as a message (unseen) sends the watch to sleep at once, however long
// the busy checks could last.
TEST(ChanWatch, BusyChecksGoOnOnlyWhileThePeerRuns) {
  constexpr uint32_t kPeer = 0x5678;
  const struct {
    const char* what;
    bool message;         // the wake went as a message
    uint64_t peer_state;  // the peer's word while this process watches
    bool slept;
  } cases[] = {
      {"the peer took its wake", false, kWordIdle, false},
      {"the peer took its wake and watches again", false, chan_word_spinning(kPeer), false},
      {"the peer has not taken its wake", false, chan_word_woken(kPeer), true},
      {"the wake went as a message", true, kWordIdle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(64) uint64_t word = kWordIdle;
    alignas(64) uint64_t peer_word = c.peer_state;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    std::thread poster([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (chan_word_wake(&word, kA) == Road::sleeping) chan_word_rouse(&word);
    });
    Plan p(30'000'000'000u, true);
    p.plan.busy_ns = 30'000'000'000u;
    if (!c.message) {
      p.plan.peer_word = &peer_word;
      p.plan.peer_woken = chan_word_woken(kPeer);
    }
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    poster.join();
    EXPECT_TRUE(o.hit);
    EXPECT_EQ(o.slept, c.slept);
  }
}

// Yields on the CPU of a busy thread: soon one hands it a time slice and
// comes back late (at most a few watches: each yield pushes this thread
// behind the busy one), which ends the yields, and the watch sleeps on the
// word for the rest of its time.
TEST(ChanWatch, AYieldThatGivesAwayATimeSliceEndsTheYields) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<bool> stop{false}, running{false};
  std::thread busy([&] {  // inherits the one CPU
    running = true;
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  while (!running) std::this_thread::yield();
  bool stolen = false;
  for (int attempt = 0; attempt < 50 && !stolen; ++attempt) {
    uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    Plan p(20'000'000);
    p.plan.yields = true;
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    EXPECT_FALSE(o.hit);
    EXPECT_EQ(word, kWordIdle);
    if (!o.yield_stolen) continue;
    stolen = true;
    EXPECT_TRUE(o.slept) << "it slept once the yields had stopped";
  }
  EXPECT_TRUE(stolen) << "no yield ever gave the busy thread the CPU";

  // The peer (another CPU) answers 300 us into the watch: a watch that sees
  // the answer only a millisecond later came back from a yield that long
  // (there are no busy checks): that yield is reported late although the
  // wake came meanwhile.
  bool seen_late = false;
  for (int attempt = 0; attempt < 50 && !seen_late; ++attempt) {
    alignas(64) uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    std::thread poster([&] {
      sched_setaffinity(0, sizeof saved, &saved);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (chan_word_wake(&word, kA) == Road::sleeping) chan_word_rouse(&word);
    });
    Plan p(30'000'000'000u);
    p.plan.yields = true;
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    poster.join();
    EXPECT_TRUE(o.hit);
    const int64_t took_us = (t1.tv_sec - t0.tv_sec) * 1'000'000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
    if (o.slept || took_us < 1000) continue;
    seen_late = true;
    EXPECT_TRUE(o.yield_stolen);
  }
  stop = true;
  busy.join();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_TRUE(seen_late) << "no answer was seen late";
}

// A peer about to send a code asks a watcher to look at its queue: the
// watch ends at once, checking or asleep, without a wake through the word,
// and the word takes no wake until the watcher has settled it (the wake then
// goes as a message, which the watcher's blocking wait takes).
TEST(ChanWatch, AWatcherAskedToLookStopsWatching) {
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "asked while it checks the word" : "asked while it sleeps on it");
    alignas(64) uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    std::thread sender([&] {
      const uint64_t watching = busy ? chan_word_spinning(kA) : chan_word_sleeping(kA);
      while (read(word) != watching) std::this_thread::yield();
      if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // well asleep
      EXPECT_TRUE(chan_word_attend(&word, kA));
      EXPECT_EQ(chan_word_wake(&word, kA), Road::none) << "a later wake goes as a message";
      EXPECT_FALSE(chan_word_attend(&word, kB)) << "a sibling is never asked";
    });
    Plan p(30'000'000'000u, busy);
    p.plan.busy_ns = 30'000'000'000u;
    alignas(64) uint64_t peer_word = kWordIdle;  // the peer runs: the checks go on
    p.plan.peer_word = &peer_word;
    p.plan.peer_woken = chan_word_woken(kB);
    const uint64_t t0 = now_ms();
    const chan_watch_outcome o = chan_watch_word(&word, kA, p.plan);
    sender.join();
    EXPECT_LT(now_ms() - t0, 10'000u);
    EXPECT_FALSE(o.hit);
    EXPECT_TRUE(o.asked_to_look);
    EXPECT_EQ(o.slept, !busy);
    EXPECT_EQ(word, kWordIdle);
  }
  uint64_t idle = kWordIdle;
  EXPECT_FALSE(chan_word_attend(&idle, kA)) << "nobody watching: nothing to ask";
  EXPECT_EQ(idle, kWordIdle);
}

// Nobody asleep on the word (a sleeper between two steps, or one that has
// gone): the kernel wake finds no one, which tells the poster to look.
TEST(ChanWatch, ARouseOfAWordNobodySleepsOnWakesNoOne) {
  alignas(64) uint64_t word = chan_word_sleeping(kA);
  ASSERT_EQ(chan_word_wake(&word, kA), Road::sleeping);
  EXPECT_EQ(chan_word_rouse(&word), 0);
  EXPECT_TRUE(chan_word_release(&word, kA)) << "the wake a gone sleeper never took is freed";
  EXPECT_EQ(word, kWordIdle);
}

// The race between a waiter whose watch runs out and a poster, in both
// orders: each wake is taken by exactly one road, and the word is idle after.
TEST(ChanWakeWord, TheWakeIsTakenByExactlyOneRoadInEitherOrder) {
  // The poster swaps first: the waiter's watch finds the wake and takes it.
  uint64_t word = kWordIdle;
  ASSERT_TRUE(chan_word_claim(&word, kA));
  EXPECT_EQ(word, chan_word_spinning(kA));
  EXPECT_EQ(chan_word_wake(&word, kA), Road::watching) << "the poster posts nothing and wakes nobody";
  EXPECT_TRUE(chan_word_settle(&word, kA)) << "the waiter takes it";
  EXPECT_EQ(word, kWordIdle);

  // The same while the waiter sleeps on the word.
  word = chan_word_sleeping(kA);
  EXPECT_EQ(chan_word_wake(&word, kA), Road::sleeping) << "the poster must wake the sleeper";
  EXPECT_TRUE(chan_word_settle(&word, kA));
  EXPECT_EQ(word, kWordIdle);

  // The watch runs out first, awake or asleep: the settling withdraws the
  // claim, and the poster's swap then fails (it must post the message).
  for (uint64_t claim : {chan_word_spinning(kA), chan_word_sleeping(kA)}) {
    word = claim;
    EXPECT_FALSE(chan_word_settle(&word, kA)) << "no wake came through the word";
    EXPECT_EQ(word, kWordIdle);
    EXPECT_EQ(chan_word_wake(&word, kA), Road::none);
    EXPECT_EQ(word, kWordIdle) << "a failed wake leaves no trace for a later claim";
  }

  // A wake for nobody watching (a peer that does not know the word) fails.
  EXPECT_EQ(chan_word_wake(&word, kB), Road::none);
}

// Siblings share one word: a wake for one never reaches the other, and a
// claim never overwrites a sibling's claim or a wake it has not taken yet.
TEST(ChanWakeWord, SiblingsNeverTakeEachOthersWakes) {
  for (bool asleep : {false, true}) {
    SCOPED_TRACE(asleep ? "A sleeps on the word" : "A checks the word");
    uint64_t word = kWordIdle;
    ASSERT_TRUE(chan_word_claim(&word, kA));
    if (asleep) word = chan_word_sleeping(kA);
    const uint64_t held = word;
    EXPECT_FALSE(chan_word_claim(&word, kB)) << "B finds the word busy and does not watch";
    EXPECT_EQ(chan_word_wake(&word, kB), Road::none) << "the wake for B goes as a message";
    EXPECT_EQ(word, held);
    EXPECT_FALSE(chan_word_settle(&word, kB)) << "B never took anything";
    EXPECT_EQ(word, held);

    ASSERT_NE(chan_word_wake(&word, kA), Road::none);
    EXPECT_FALSE(chan_word_claim(&word, kB)) << "A's untaken wake is not overwritten";
    EXPECT_FALSE(chan_word_release(&word, kB)) << "nor freed for the wrong tag";
    EXPECT_TRUE(chan_word_settle(&word, kA));
    EXPECT_TRUE(chan_word_claim(&word, kB));
    EXPECT_EQ(chan_word_wake(&word, kB), Road::watching);
    EXPECT_TRUE(chan_word_settle(&word, kB));
  }
}

// A waiter that dies holds the word, claimed (awake or asleep) or woken:
// releasing it for the dead tag frees it for the siblings; a second release
// finds nothing.
TEST(ChanWakeWord, ADeadWaitersWordIsReleasedForItsSiblings) {
  const struct {
    const char* what;
    uint64_t state;
  } cases[] = {
      {"died while it checked the word", chan_word_spinning(kA)},
      {"died while it slept on the word", chan_word_sleeping(kA)},
      {"died asked to look at its queue", chan_word_attending(kA)},
      {"died after the wake", chan_word_woken(kA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t word = c.state;
    EXPECT_FALSE(chan_word_claim(&word, kB));
    EXPECT_FALSE(chan_word_release(&word, kB)) << "not for the sibling's tag";
    EXPECT_TRUE(chan_word_release(&word, kA));
    EXPECT_EQ(word, kWordIdle);
    EXPECT_FALSE(chan_word_release(&word, kA));
    EXPECT_TRUE(chan_word_claim(&word, kB));
  }
}

// The two peers race on one word from two threads, the waiter running the
// real watch (busy checks, then sleeping on the word; a long limit): every
// wake the poster gives through the word is taken by the waiter exactly
// once, a sleeping waiter is always woken (a lost wake would leave it asleep
// until its limit), and every other wake was refused to the poster (it would
// have posted it).
TEST(ChanWakeWord, RacingPeersLoseNoWakeAndTakeNoneTwice) {
  alignas(64) uint64_t word = kWordIdle;
  constexpr int kRounds = 4000;
  std::atomic<int> round{-1};
  int by_word = 0, roused = 0, taken = 0, slept = 0;
  std::thread poster([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (round.load(std::memory_order_acquire) < i) std::this_thread::yield();
      // Wake at once, after a few checks' worth, or after the waiter may
      // have gone to sleep.
      if (i % 3 == 1) {
        for (int k = 0; k < (i % 11) * 200; ++k) asm volatile("");
      } else if (i % 3 == 2) {
        std::this_thread::sleep_for(std::chrono::microseconds(i % 40));
      }
      const Road road = chan_word_wake(&word, kA);
      if (road != Road::none) ++by_word;
      if (road == Road::sleeping) {
        ++roused;
        chan_word_rouse(&word);
      }
      round.store(-2 - i, std::memory_order_release);  // done with round i
    }
  });
  const uint64_t t0 = now_ms();
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(chan_word_claim(&word, kA)) << i;
    round.store(i, std::memory_order_release);
    chan_watch_plan plan;
    plan.busy_first = i % 2 == 0;
    plan.busy_ns = 2'000;
    // Odd rounds end by their limit now and then (both orders of the race
    // with the poster's swap); even rounds only by the wake.
    plan.limit_ns = i % 2 ? uint64_t(i % 13) * 3'000 : 60'000'000'000u;
    const chan_watch_outcome o = chan_watch_word(&word, kA, plan);
    if (o.hit) ++taken;
    if (o.slept) ++slept;
    while (round.load(std::memory_order_acquire) != -2 - i) std::this_thread::yield();
    ASSERT_TRUE(o.hit || i % 2) << "round " << i << " lost its wake";
    ASSERT_EQ(read(word), kWordIdle) << i;
  }
  poster.join();
  EXPECT_EQ(taken, by_word);
  EXPECT_GT(slept, 0);
  EXPECT_GT(roused, 0) << "some wakes found the waiter asleep";
  EXPECT_LT(now_ms() - t0, 60'000u) << "no watch waited for its limit";
}

}  // namespace
