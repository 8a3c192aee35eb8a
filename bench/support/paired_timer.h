// Times a measured call and its reference back to back in every iteration of
// a Google Benchmark loop, so both see the same machine state, and reports
// their ratio as the "ratio" counter. Time is the thread's CPU time: on a
// shared, loaded machine wall time mostly measures preemption.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace bench_support {

inline double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// `bytes`: what one call of either processes, for the throughput column.
template <class Measured, class Reference>
void interleaved(benchmark::State& state, size_t bytes, Measured measured, Reference reference) {
  double mine = 0, ref = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    benchmark::DoNotOptimize(reference());
    const double t1 = thread_cpu_seconds();
    benchmark::DoNotOptimize(measured());
    const double t2 = thread_cpu_seconds();
    ref += t1 - t0;
    mine += t2 - t1;
    state.SetIterationTime(t2 - t1);
  }
  state.counters["ratio"] = mine / ref;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace bench_support
