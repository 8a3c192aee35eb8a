// The channel's short adaptive spin: before a process sleeps in its message
// wait for the peer's wake, it watches a word that the peer bumps right after
// each wake it posts, for a bounded moment. Seeing the bump means the wake is
// already queued, so the message wait that follows returns at once instead of
// putting the process to sleep and making the peer pay for waking it (on a
// virtual machine a wake of a sleeping process on another CPU costs tens of
// microseconds). The wake message stays the only carrier: the spin decides
// nothing about the protocol, it only chooses when to enter the blocking wait.
//
// Bounded: busy checks for about kSpinBusyNs (more than one CPU only: on one
// CPU the peer cannot run meanwhile), then at most kSpinYields checks with a
// yield of the processor between them, all within about kSpinBudgetNs; then
// the caller falls through to its blocking wait (which keeps its liveness
// check). On one CPU the yields would let the peer run at once, but measured
// they cost more than the blocking wait saves, so the default mode does not
// spin there at all.
// Adaptive (chan_spin_next): a few spins in a row that see no bump stop the
// spinning for a number of waits that doubles with each further miss, so a
// peer that never bumps (one that does not know the word) costs one bounded
// spin now and then; a spin that sees the bump restores the rule at once.
// By default a process spins only when its affinity mask holds more than one
// CPU (chan_spin_allowed).
//
// Tested by tests/ap/chan_spin_test.cpp (the rule) and, through the channel,
// tests/channel/channel_unit_test.cpp and channel_process_test.cpp.
#pragma once

#include <cstdint>

enum class chan_spin_mode : uint8_t {
  off,        // never spin
  multi_cpu,  // spin when the thread may run on more than one CPU (default)
  always,     // spin on one CPU too (yielding to the peer)
};

// Where a process stands with its peer's bumps. Plain data: the rule below is
// a pure function of it.
struct chan_spin_rule {
  uint32_t misses = 0;   // spins in a row that ended without a bump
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

// Watches `word` until it differs from `seen`: busy checks first when
// `busy_first`, then a yield of the processor between checks, within the
// bounds above. True when it changed. No system call other than sched_yield
// (the clock is read through the vDSO).
bool chan_spin_until_changed(const uint64_t* word, uint64_t seen, bool busy_first);

// The number of CPUs the calling thread may run on (1 when unknown).
unsigned chan_spin_cpus();
