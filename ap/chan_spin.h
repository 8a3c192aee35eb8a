// The channel's short adaptive spin and the wake through a shared word.
//
// Each direction of the channel has a word in the shared mapping. A process
// about to wait for its peer's wake claims its word (IDLE -> SPINNING(tag),
// tag = its own window's handle) and watches it for a bounded moment. A
// process about to wake its peer first tries SPINNING(peer's tag) ->
// WOKEN(peer's tag) on the peer's word: when that succeeds the peer is
// watching and will see it, so no message is posted and neither side makes a
// system call; when it fails (the peer is not watching, its sibling holds the
// word, or it does not know the words at all) the wake goes as the window
// message, as it always did. When the watch runs out the waiter settles its
// word: SPINNING(tag) -> IDLE succeeding means no wake came through the word
// (it will come as a message: the waiter enters its blocking wait); failing
// means the word holds WOKEN(tag): the wake came, and the waiter takes it.
// Every step is one compare-and-swap, so the poster's swap and the waiter's
// settling cannot both succeed: each wake is taken exactly once, by one road.
// The tag keeps a parent's children, which share one word, from taking each
// other's wakes; a claim only succeeds on an IDLE word, so a sibling's state
// is never overwritten.
//
// Bounded: busy checks for about kSpinBusyNs (more than one CPU only: on one
// CPU the peer cannot run meanwhile), then at most kSpinYields checks with a
// yield of the processor between them, all within about kSpinBudgetNs; then
// the caller settles and falls through to its blocking wait (which keeps its
// liveness check). On one CPU the yields let the peer run and answer through
// the word without a system call.
// Adaptive (chan_spin_next): a few spins in a row that end without a wake
// through the word stop the spinning for a number of waits that doubles with
// each further miss, so a peer that never wakes through the word (one that
// does not know it) costs one bounded spin now and then; a hit restores the
// rule at once.
//
// Tested by tests/ap/chan_spin_test.cpp (the rule and the handshake) and,
// through the channel, tests/channel/channel_unit_test.cpp and
// channel_process_test.cpp.
#pragma once

#include <cstdint>

enum class chan_spin_mode : uint8_t {
  off,        // never spin
  multi_cpu,  // spin when the thread may run on more than one CPU
  always,     // spin on one CPU too, yielding to the peer (the channel's default)
};

// Where a process stands with its peer's wakes through the word. Plain data:
// the rule below is a pure function of it.
struct chan_spin_rule {
  uint32_t misses = 0;   // spins in a row that ended without a wake through the word
  uint32_t skip = 0;     // waits left to go without spinning
  uint32_t backoff = 0;  // waits to skip after the next miss past the limit (0: the first step)
};

enum class chan_spin_result : uint8_t { skipped, hit, miss };

constexpr uint32_t kSpinMissLimit = 4;       // misses in a row before skipping begins
constexpr uint32_t kSpinFirstBackoff = 16;   // waits skipped after that
constexpr uint32_t kSpinMaxBackoff = 1024;   // the skip never grows beyond this
constexpr uint64_t kSpinBusyNs = 10'000;     // busy checks for this long first
constexpr unsigned kSpinYields = 48;         // then at most this many yields
constexpr uint64_t kSpinBudgetNs = 50'000;   // a spin's wall-time bound

// Whether the rule asks for a spin at this wait.
inline bool chan_spin_wanted(const chan_spin_rule& r) { return r.skip == 0; }

// The rule after a wait with this result (skipped: the rule said no).
chan_spin_rule chan_spin_next(chan_spin_rule r, chan_spin_result result);

// Whether the mode lets a thread that may run on `cpus` CPUs spin.
bool chan_spin_allowed(chan_spin_mode mode, unsigned cpus);

// How long a watch lasts (the defaults above; tests may widen them).
struct chan_spin_bounds {
  uint64_t busy_ns = kSpinBusyNs;
  unsigned yields = kSpinYields;
  uint64_t budget_ns = kSpinBudgetNs;
};

// Watches `word` until it differs from `seen`: busy checks first when
// `busy_first`, then a yield of the processor between checks, within
// `bounds`. True when it changed. No system call other than sched_yield (the
// clock is read through the vDSO).
bool chan_spin_until_changed(const uint64_t* word, uint64_t seen, bool busy_first,
                             const chan_spin_bounds& bounds = {});

// The states of a wake word. A tag is a window handle's 32-bit value.
constexpr uint64_t kWordIdle = 0;
constexpr uint64_t chan_word_spinning(uint32_t tag) { return (uint64_t(tag) << 2) | 1; }
constexpr uint64_t chan_word_woken(uint32_t tag) { return (uint64_t(tag) << 2) | 2; }

// The waiter: claims an idle word for `tag` before it watches it; false when
// the word is not idle (a sibling holds it): then it does not watch.
bool chan_word_claim(uint64_t* word, uint32_t tag);
// The poster: wakes `tag` through the word if it is watching; false when it
// is not (the wake must go as a message).
bool chan_word_wake(uint64_t* word, uint32_t tag);
// The waiter, after its watch: true when the wake came through the word
// (taken: the word is idle again); false when it did not (the claim is
// withdrawn, so no poster can wake through the word any more).
bool chan_word_settle(uint64_t* word, uint32_t tag);
// For a peer that has gone: frees the word when it still holds that peer's
// state (a claim or a wake it never took); true when it did.
bool chan_word_release(uint64_t* word, uint32_t tag);

// The number of CPUs the calling thread may run on (1 when unknown).
unsigned chan_spin_cpus();
