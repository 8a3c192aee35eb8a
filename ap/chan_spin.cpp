// The channel's adaptive spin: the rule and the bounded watch of a word.
// See chan_spin.h.
#include "ap/chan_spin.h"

#include <algorithm>
#include <ctime>
#include <sched.h>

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

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool chan_spin_until_changed(const uint64_t* word, uint64_t seen, bool busy_first) {
  auto changed = [&] { return __atomic_load_n(word, __ATOMIC_ACQUIRE) != seen; };
  // The clock is read through the vDSO: no system call.
  const uint64_t start = now_ns();
  if (busy_first) {
    // A quick peer answers within microseconds: checks that cost no system
    // call catch it sooner and spare the yields.
    for (unsigned i = 0;; ++i) {
      if (changed()) return true;
      relax();
      if (i % 16 == 15 && now_ns() - start >= kSpinBusyNs) break;
    }
  }
  for (unsigned i = 0; i < kSpinYields; ++i) {
    if (changed()) return true;
    sched_yield();
    if (now_ns() - start >= kSpinBudgetNs) break;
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
