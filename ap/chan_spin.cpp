// The channel's adaptive spin: the rule, the bounded watch of a word and the
// wake handshake on it. See chan_spin.h.
#include "ap/chan_spin.h"

#include <algorithm>
#include <sched.h>

#include "winapi/window.h"  // winapi_message_clock_ns: CLOCK_MONOTONIC

chan_spin_rule chan_spin_next(chan_spin_rule r, chan_spin_result result) {
  switch (result) {
    case chan_spin_result::skipped:
      if (r.skip > 0) --r.skip;
      return r;
    case chan_spin_result::hit:
      return chan_spin_rule{};
    case chan_spin_result::miss:
      if (r.misses < kSpinMissLimit) ++r.misses;
      if (r.misses < kSpinMissLimit) return r;
      // Past the limit every miss (the probe after a skip) skips again,
      // twice as long as the time before.
      r.backoff = r.backoff == 0 ? kSpinFirstBackoff : std::min(r.backoff * 2, kSpinMaxBackoff);
      r.skip = r.backoff;
      return r;
  }
  return r;
}

bool chan_spin_allowed(chan_spin_mode mode, unsigned cpus) {
  switch (mode) {
    case chan_spin_mode::off:
      return false;
    case chan_spin_mode::multi_cpu:
      return cpus > 1;
    case chan_spin_mode::always:
      return true;
  }
  return false;
}

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool chan_spin_until_changed(const uint64_t* word, uint64_t seen, bool busy_first, const chan_spin_bounds& bounds) {
  auto changed = [&] { return __atomic_load_n(word, __ATOMIC_ACQUIRE) != seen; };
  // The clock is read through the vDSO: no system call.
  const uint64_t start = winapi_message_clock_ns();
  if (busy_first) {
    // A quick peer answers within microseconds: checks that cost no system
    // call catch it sooner and spare the yields.
    for (unsigned i = 0;; ++i) {
      if (changed()) return true;
      relax();
      if (i % 16 == 15 && winapi_message_clock_ns() - start >= bounds.busy_ns) break;
    }
  }
  for (unsigned i = 0; i < bounds.yields; ++i) {
    if (changed()) return true;
    sched_yield();
    if (winapi_message_clock_ns() - start >= bounds.budget_ns) break;
  }
  return changed();
}

unsigned chan_spin_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

namespace {

bool swap_word(uint64_t* word, uint64_t from, uint64_t to) {
  return __atomic_compare_exchange_n(word, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace

bool chan_word_claim(uint64_t* word, uint32_t tag) { return swap_word(word, kWordIdle, chan_word_spinning(tag)); }

bool chan_word_wake(uint64_t* word, uint32_t tag) {
  return swap_word(word, chan_word_spinning(tag), chan_word_woken(tag));
}

bool chan_word_settle(uint64_t* word, uint32_t tag) {
  if (swap_word(word, chan_word_spinning(tag), kWordIdle)) return false;
  // Only this waiter's claim can have become WOKEN(tag); nobody else moves a
  // word away from it, so taking it cannot fail.
  return swap_word(word, chan_word_woken(tag), kWordIdle);
}

bool chan_word_release(uint64_t* word, uint32_t tag) {
  return swap_word(word, chan_word_spinning(tag), kWordIdle) || swap_word(word, chan_word_woken(tag), kWordIdle);
}
