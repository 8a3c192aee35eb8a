// Where a benchmark runs, named once for every benchmark that measures
// beside other work: unpinned, pinned to the CPU it runs on, there beside a
// CPU-bound process, or on that CPU and one more with such a process on
// each. A spin that wins on an idle machine can lose many times over beside
// a busy process, so benchmarks of waits and wake-ups report every place.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace bench_places {

// Where a configuration runs: unpinned, on the benchmark's CPU alone, on it
// beside a busy process, or on it and one more CPU with a busy process on
// each.
enum class Place : int64_t { unpinned, one_cpu, one_cpu_busy, two_cpus_busy };

inline const char* place_name(Place p) {
  switch (p) {
    case Place::unpinned:
      return "unpinned";
    case Place::one_cpu:
      return "pinned to one CPU";
    case Place::one_cpu_busy:
      return "one CPU beside a busy process";
    case Place::two_cpus_busy:
      return "two CPUs, a busy process on each";
  }
  return "";
}

// Restricts this process (and the children it starts meanwhile) to the CPU
// it runs on, or to it and another allowed one; restores the old mask when
// it goes. `cpus` holds the CPUs chosen.
struct Pin {
  cpu_set_t saved;
  bool active;
  std::vector<int> cpus;
  Pin(bool pin, int count) : active(pin) {
    if (!pin) return;
    sched_getaffinity(0, sizeof saved, &saved);
    const int here = sched_getcpu();
    cpus.push_back(here);
    for (int c = 0; c < CPU_SETSIZE && int(cpus.size()) < count; ++c)
      if (c != here && CPU_ISSET(c, &saved)) cpus.push_back(c);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  ~Pin() {
    if (active) sched_setaffinity(0, sizeof saved, &saved);
  }
};

// A CPU-bound process pinned on each of the CPUs given, for as long as this
// lives.
class Busy {
 public:
  explicit Busy(const std::vector<int>& cpus) {
    for (int c : cpus) {
      const pid_t pid = fork();
      if (pid < 0) abort();
      if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        sched_setaffinity(0, sizeof one, &one);
        for (;;) asm volatile("");
      }
      pids_.push_back(pid);
    }
  }
  ~Busy() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// The busy processes a configuration has beside it (none for the first two).
inline std::unique_ptr<Busy> busy_for(Place place, const Pin& pin) {
  if (place == Place::one_cpu_busy || place == Place::two_cpus_busy) return std::make_unique<Busy>(pin.cpus);
  return nullptr;
}

// Each benchmark once in every place, timed by the clock on the wall.
inline void every_place(benchmark::internal::Benchmark* b) {
  for (Place p : {Place::one_cpu, Place::unpinned, Place::one_cpu_busy, Place::two_cpus_busy}) b->Arg(int64_t(p));
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench_places
