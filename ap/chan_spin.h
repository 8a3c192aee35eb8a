// The channel's watch of a wake word: a short busy watch, then a sleep in the
// kernel on the word itself, and the wake handshake on it.
//
// Each direction of the channel has a word in the shared mapping. A process
// about to wait for its peer's wake claims its word (IDLE -> SPINNING(tag),
// tag = its own window's handle) and watches it. A process about to wake its
// peer first tries to hand the wake over through the peer's word:
// SPINNING(peer's tag) -> WOKEN(peer's tag) needs no system call (the peer
// is checking the word); SLEEPING(peer's tag) -> WOKEN(peer's tag) is
// followed by a kernel wake of the word (the peer sleeps on it). When neither
// swap succeeds (the peer is not watching, its sibling holds the word, it
// was asked to look at its queue, or it does not know the words at all) the
// wake goes as the window message, as it always did. When its watch ends the
// waiter settles its word: any state of its tag -> IDLE; if that state was
// WOKEN(tag) the wake came through the word and the waiter takes it,
// otherwise the claim is withdrawn and the wake will come as a message (the
// waiter enters its blocking wait). Every step is one compare-and-swap, so a
// poster's swap and the waiter's settling cannot both succeed: each wake is
// taken exactly once, by one road. The tag keeps a parent's children, which
// share one word, from taking each other's wakes; a claim only succeeds on
// an IDLE word, so a sibling's state is never overwritten.
//
// The watch (chan_watch_word) goes in three steps, each ending as soon as
// the word changes:
//  1. busy checks, on more than one CPU only (on one CPU the peer cannot run
//     meanwhile): for up to kSpinBusyNs, but past kSpinPeerStartNs only once
//     the peer is seen running (it has taken the wake this process put in
//     its word); a peer that has not waits for a CPU, perhaps this one;
//  2. yields of the processor, up to kSpinYieldsNs after the watch began:
//     cheap when nothing else wants the CPU, and on one CPU they run the peer
//     at once; a yield that comes back late has handed a busy process a whole
//     time slice, so it ends the yields, and chan_yield_rule keeps them off
//     for a while;
//  3. a sleep in the kernel on the word itself: the waiter moves its claim
//     SPINNING -> SLEEPING by a swap (which fails when the wake has come
//     meanwhile: it takes it) and waits on a futex (the word's low half,
//     shared between processes) while the word still holds SLEEPING(tag).
//     The kernel compares and queues in one step, and a poster that swapped
//     SLEEPING -> WOKEN always wakes the word after its swap, so a wake that
//     lands before the sleep begins ends it at once and one that lands after
//     wakes it. Beside a busy process the woken waiter is scheduled like any
//     woken task.
//
// Codes travel as sent messages, never through the word; a process about to
// send one moves its peer's watching claim to ATTENDING(tag) (waking it when
// it sleeps), which ends the watch: the peer's blocking wait then serves the
// code at once.
//
// Bounded: the watch ends at its limit (probe_ns for a peer not yet known to
// use the words, which leaves no time to sleep; sleep_ns for one that is).
// The sleep goes in slices of kSpinLookEveryNs (never shorter than the
// kernel's tick, whose timer then costs nothing extra to arm); between
// slices the caller's look serves what came meanwhile (a wake message, the
// liveness tick, an interrupt); a look that ends the wait ends the watch.
// The last slice ends without a look: the caller's blocking wait follows at
// once.
// Adaptive (chan_spin_next): a few watches in a row that end without a wake
// through the word stop the watching for a number of waits that doubles with
// each further miss, so a peer that never wakes through the word (one that
// does not know it) costs one bounded watch now and then; a hit restores the
// rule at once.
//
// Tested by tests/ap/chan_spin_test.cpp (the rule, the handshake and the
// sleep against a second thread) and, through the channel,
// tests/channel/channel_unit_test.cpp and channel_process_test.cpp.
#pragma once

#include <cstdint>

enum class chan_spin_mode : uint8_t {
  off,        // never watch
  multi_cpu,  // watch when the thread may run on more than one CPU
  always,     // watch on one CPU too (sleeping on the word; the channel's default)
};

// Where a process stands with its peer's wakes through the word. Plain data:
// the rule below is a pure function of it.
struct chan_spin_rule {
  uint32_t misses = 0;   // watches in a row that ended without a wake through the word
  uint32_t skip = 0;     // waits left to go without watching
  uint32_t backoff = 0;  // waits to skip after the next miss past the limit (0: the first step)
};

enum class chan_spin_result : uint8_t { skipped, hit, miss };

constexpr uint32_t kSpinMissLimit = 4;       // misses in a row before skipping begins
constexpr uint32_t kSpinFirstBackoff = 16;   // waits skipped after that
constexpr uint32_t kSpinMaxBackoff = 1024;   // the skip never grows beyond this
constexpr uint64_t kSpinBusyNs = 10'000;      // busy checks for this long first
constexpr uint64_t kSpinPeerStartNs = 3'000;  // beyond this only while the peer runs (took its wake)
constexpr unsigned kSpinYields = 48;          // then at most this many yields
constexpr uint64_t kSpinYieldsNs = 50'000;    // until this long after the watch began
constexpr uint64_t kSpinYieldStolenNs = 200'000;  // a yield back this late gave away a time slice
constexpr uint32_t kSpinYieldForgetAfter = 1024;  // yielding waits back soon in a row that end a pause
constexpr uint64_t kSpinProbeNs = 50'000;    // a watch for a peer not known to use the words
constexpr uint64_t kSpinSleepNs = 20'000'000;   // a watch for a peer that uses them
constexpr uint64_t kSpinLookEveryNs = 5'000'000;  // a sleep looks at the queue this often

// Whether the rule asks for a watch at this wait.
inline bool chan_spin_wanted(const chan_spin_rule& r) { return r.skip == 0; }

// The rule after a wait with this result (skipped: the rule said no).
chan_spin_rule chan_spin_next(chan_spin_rule r, chan_spin_result result);

// Whether the watch yields the processor before it sleeps. A yield costs
// little and lets a peer waiting for this very CPU run at once, but beside a
// busy process it hands that process a whole time slice: a yield that comes
// back after kSpinYieldStolenNs or more stops the yields for a number of
// waits that doubles (16 up to 1024) while later probes find the same.
// A probe whose yields come back soon restores them until one comes back
// late, which resumes the doubled pause: beside a busy process yields come
// back soon too, whenever it has just had its turn, and each late one costs
// a time slice. The pause is forgotten only after kSpinYieldForgetAfter
// yielding waits in a row came back soon. Plain data, like the rule above.
struct chan_yield_rule {
  uint32_t skip = 0;     // waits left to go without yielding
  uint32_t backoff = 0;  // the last pause (0: none to remember)
  uint32_t soon = 0;     // yielding waits in a row whose yields came back soon
};
inline bool chan_yield_wanted(const chan_yield_rule& r) { return r.skip == 0; }
// The rule after a watch that yielded; `stolen`: a yield came back late.
chan_yield_rule chan_yield_next(chan_yield_rule r, bool stolen);
// The rule after a watch it let go without yields.
chan_yield_rule chan_yield_skipped(chan_yield_rule r);

// Whether the mode lets a thread that may run on `cpus` CPUs watch.
bool chan_spin_allowed(chan_spin_mode mode, unsigned cpus);

// How long a watch lasts (the defaults above; tests may widen them).
struct chan_spin_bounds {
  uint64_t probe_ns = kSpinProbeNs;
  uint64_t sleep_ns = kSpinSleepNs;
};

// The states of a wake word. A tag is a window handle's 32-bit value.
constexpr uint64_t kWordIdle = 0;
constexpr uint64_t chan_word_spinning(uint32_t tag) { return (uint64_t(tag) << 2) | 1; }
constexpr uint64_t chan_word_woken(uint32_t tag) { return (uint64_t(tag) << 2) | 2; }
constexpr uint64_t chan_word_sleeping(uint32_t tag) { return (uint64_t(tag) << 2) | 3; }
// Asked to look at its queue; never IDLE: no window's tag is 0.
constexpr uint64_t chan_word_attending(uint32_t tag) { return uint64_t(tag) << 2; }

// The waiter: claims an idle word for `tag` before it watches it; false when
// the word is not idle (a sibling holds it): then it does not watch.
bool chan_word_claim(uint64_t* word, uint32_t tag);
// How a poster's wake through the word went.
enum class chan_word_road : uint8_t {
  none,      // the peer is not watching: the wake must go as a message
  watching,  // taken over while the peer checks the word: nothing more to do
  sleeping,  // taken over while the peer sleeps on it: wake the word (chan_word_rouse)
};
// The poster: wakes `tag` through the word if it is watching or sleeping on it.
chan_word_road chan_word_wake(uint64_t* word, uint32_t tag);
// A process about to send its peer a code: when the peer watches its word
// (checking or asleep) it is told to look at its queue instead (ATTENDING),
// woken from its sleep if need be, so the code is served at once. True when
// it was watching. A wake cannot go through a word that asks its holder to
// look: it goes as a message, which that holder's blocking wait takes.
bool chan_word_attend(uint64_t* word, uint32_t tag);
// The poster, after a wake that found the peer sleeping: wakes the sleepers
// of the word in the kernel; the number woken (0: none was asleep in the
// kernel at that moment: the peer is between two steps, or gone).
int chan_word_rouse(uint64_t* word);
// The waiter, when its watch has ended: true when the wake came through the
// word (taken: the word is idle again); false when it did not (the claim is
// withdrawn, so no poster can wake through the word any more).
bool chan_word_settle(uint64_t* word, uint32_t tag);
// For a peer that has gone: frees the word when it still holds that peer's
// state (a claim, asleep or not, a request to look, or a wake it never
// took); true when it did.
bool chan_word_release(uint64_t* word, uint32_t tag);

// The watch of a claimed word. `look(context)` is called between sleeps with
// the word still claimed; it returns true when the wait has ended some other
// way (a message wake, a code, the peer found gone), which ends the watch. It
// may also raise: the word is then settled on the way out (a wake through it
// taken), as it is on return.
struct chan_watch_plan {
  bool busy_first = false;   // busy checks first (more than one CPU)
  uint64_t busy_ns = kSpinBusyNs;
  bool yields = false;       // then yields (chan_yield_rule)
  // The peer's word and the wake this process put there (null: the wake
  // went as a message): busy checks go on past kSpinPeerStartNs only once
  // the peer has taken that wake, that is, once it runs. A peer that has not
  // waits for a CPU, perhaps for this one: checking on would only delay it.
  const uint64_t* peer_word = nullptr;
  uint64_t peer_woken = 0;
  uint64_t limit_ns = kSpinProbeNs;  // the whole watch ends this long after it began
  bool (*look)(void* context) = nullptr;
  void* context = nullptr;
};
struct chan_watch_outcome {
  bool hit = false;             // the wake came through the word (taken; the word is idle)
  bool asked_to_look = false;   // the peer asked it to look at its queue (a code is coming)
  bool slept = false;           // the watch slept in the kernel
  unsigned looks = 0;           // looks made between sleeps
  bool yield_stolen = false;    // a yield came back late (chan_yield_rule)
};
// Watches the word that `tag` has claimed until the wake comes through it,
// the plan's limit passes or a look ends it; then settles it. No system call
// other than the futex (the clock is read through the vDSO).
chan_watch_outcome chan_watch_word(uint64_t* word, uint32_t tag, const chan_watch_plan& plan);

// The number of CPUs the calling thread may run on (1 when unknown).
unsigned chan_spin_cpus();
