// The channel's watch of a wake word: the rule, the busy watch, the sleep on
// the word and the wake handshake on it. See chan_spin.h.
#include "ap/chan_spin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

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

chan_yield_rule chan_yield_next(chan_yield_rule r, bool stolen) {
  if (!stolen) {
    // Yields come back soon beside a busy process too, whenever it has just
    // had its turn: the pause is forgotten only after a long run of them.
    if (++r.soon >= kSpinYieldForgetAfter) r.backoff = 0;
    return r;
  }
  r.soon = 0;
  r.backoff = r.backoff == 0 ? kSpinFirstBackoff : std::min(r.backoff * 2, kSpinMaxBackoff);
  r.skip = r.backoff;
  return r;
}

chan_yield_rule chan_yield_skipped(chan_yield_rule r) {
  if (r.skip > 0) --r.skip;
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

unsigned chan_spin_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

uint64_t load(const uint64_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

bool swap_word(uint64_t* word, uint64_t from, uint64_t to) {
  return __atomic_compare_exchange_n(word, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE);
}

// The futex is the word's low half (the words are little-endian): every
// state of one tag differs there from every other state of that tag, which
// is all a sleeper compares. Not private: the word lies in a mapping shared
// between processes, and the kernel keys it by the mapping's page.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the futex is the word's low half");
uint32_t* futex_of(uint64_t* word) { return reinterpret_cast<uint32_t*>(word); }

// Sleeps while the word's low half holds `expected`, for at most `ns`; true
// when a signal ended the sleep.
bool futex_sleep(uint64_t* word, uint64_t expected, uint64_t ns) {
  timespec t{time_t(ns / 1'000'000'000u), long(ns % 1'000'000'000u)};
  return syscall(SYS_futex, futex_of(word), FUTEX_WAIT, uint32_t(expected), &t, nullptr, 0) == -1 && errno == EINTR;
}

}  // namespace

bool chan_word_claim(uint64_t* word, uint32_t tag) { return swap_word(word, kWordIdle, chan_word_spinning(tag)); }

chan_word_road chan_word_wake(uint64_t* word, uint32_t tag) {
  uint64_t seen = load(word);
  for (;;) {
    // The waiter may move from SPINNING to SLEEPING between the read and the
    // swap: a failed swap reads the word again (the waiter moves once).
    if (seen != chan_word_spinning(tag) && seen != chan_word_sleeping(tag)) return chan_word_road::none;
    if (__atomic_compare_exchange_n(word, &seen, chan_word_woken(tag), false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
      return seen == chan_word_sleeping(tag) ? chan_word_road::sleeping : chan_word_road::watching;
  }
}

bool chan_word_attend(uint64_t* word, uint32_t tag) {
  uint64_t seen = load(word);
  for (;;) {
    if (seen != chan_word_spinning(tag) && seen != chan_word_sleeping(tag)) return false;
    if (__atomic_compare_exchange_n(word, &seen, chan_word_attending(tag), false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_ACQUIRE)) {
      if (seen == chan_word_sleeping(tag)) chan_word_rouse(word);
      return true;
    }
  }
}

int chan_word_rouse(uint64_t* word) {
  const long n = syscall(SYS_futex, futex_of(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  return n > 0 ? int(n) : 0;
}

namespace {

// Frees the word from whatever state of `tag` it holds; that state, or
// kWordIdle when it held none of this tag's (idle, or a sibling's).
uint64_t take_word(uint64_t* word, uint32_t tag) {
  uint64_t seen = load(word);
  for (;;) {
    if (seen == kWordIdle || (seen >> 2) != tag) return kWordIdle;
    if (__atomic_compare_exchange_n(word, &seen, kWordIdle, false, __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) return seen;
  }
}

}  // namespace

bool chan_word_settle(uint64_t* word, uint32_t tag) { return take_word(word, tag) == chan_word_woken(tag); }

bool chan_word_release(uint64_t* word, uint32_t tag) { return take_word(word, tag) != kWordIdle; }

chan_watch_outcome chan_watch_word(uint64_t* word, uint32_t tag, const chan_watch_plan& plan) {
  chan_watch_outcome out;
  // The claim is settled on every way out, a raise from a look included.
  struct Settle {
    uint64_t* word;
    uint32_t tag;
    bool done = false;
    ~Settle() {
      if (!done) chan_word_settle(word, tag);
    }
  } settle{word, tag};
  // The clock is read through the vDSO: no system call.
  const uint64_t start = winapi_message_clock_ns();
  auto finish = [&] {
    settle.done = true;
    const uint64_t held = take_word(word, tag);
    out.hit = held == chan_word_woken(tag);
    out.asked_to_look = held == chan_word_attending(tag);
    return out;
  };
  const uint64_t spinning = chan_word_spinning(tag), sleeping = chan_word_sleeping(tag);
  const uint64_t end = start + plan.limit_ns;
  if (plan.busy_first) {
    // A quick peer answers within microseconds: checks that cost no system
    // call catch it sooner and spare the sleep and the poster's kernel wake.
    const uint64_t busy_end = start + std::min(plan.busy_ns, plan.limit_ns);
    const uint64_t start_end = start + std::min(kSpinPeerStartNs, plan.busy_ns);
    bool peer_runs = false;
    for (unsigned i = 0;; ++i) {
      if (load(word) != spinning) return finish();
      relax();
      if (i % 16 != 15) continue;
      const uint64_t now = winapi_message_clock_ns();
      if (now >= busy_end) break;
      if (!peer_runs && now >= start_end) {
        if (!plan.peer_word || load(plan.peer_word) == plan.peer_woken) break;
        peer_runs = true;
      }
    }
  }
  if (plan.yields) {
    // The processor handed over for a moment: to the peer when it waits for
    // it (on one CPU, always), else straight back. A yield that comes back
    // late gave it to some other process for a time slice: no more yields.
    const uint64_t yields_end = start + std::min(kSpinYieldsNs, plan.limit_ns);
    for (unsigned i = 0; i < kSpinYields; ++i) {
      const uint64_t before = winapi_message_clock_ns();
      if (before >= yields_end) break;
      sched_yield();
      // Late whether or not the wake came meanwhile: the peer may well have
      // answered at once, and the busy process run before this one came back.
      out.yield_stolen = winapi_message_clock_ns() - before >= kSpinYieldStolenNs;
      if (load(word) != spinning) return finish();
      if (out.yield_stolen) break;
    }
  }
  if (winapi_message_clock_ns() >= end) return finish();
  // Fails when the wake (or a request to look) has come meanwhile: the
  // settling below takes it.
  if (!swap_word(word, spinning, sleeping)) return finish();
  out.slept = true;
  uint64_t next_look = start + kSpinLookEveryNs;
  for (;;) {
    uint64_t now = winapi_message_clock_ns();
    if (now >= end) break;
    // The steps before the sleep may have outlasted the first look's time
    // (a yield that gave a busy process a long slice): look at once then.
    const uint64_t until = std::min(next_look, end);
    const bool interrupted = until > now && futex_sleep(word, sleeping, until - now);
    if (load(word) != sleeping) break;
    now = winapi_message_clock_ns();
    if (now >= end) break;
    // A signal (an interrupt) ends the sleep early: look at once.
    if (now >= next_look || interrupted) {
      ++out.looks;
      if (plan.look && plan.look(plan.context)) break;
      next_look = winapi_message_clock_ns() + kSpinLookEveryNs;
    }
  }
  return finish();
}
