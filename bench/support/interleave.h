// Comparisons that share the machine fairly: every round times each variant
// over one batch, in an order rotated by one place per round, so drift in the
// machine's load falls on all variants alike. Results are per-operation
// medians with min-max over the rounds, and each variant's ratio to an anchor
// as the median (min-max) of the per-round ratios. Header only; used by the
// benchmarks of several folders.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench_interleave {

struct Variant {
  std::string name;
  std::function<void()> op;  // one operation
};

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double mid = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {mid, v.front(), v.back()};
}

struct Result {
  std::vector<std::string> names;
  std::vector<std::vector<double>> seconds;  // [variant][round]: seconds per operation

  Spread per_op(size_t v) const { return spread(seconds[v]); }
  Spread ratio(size_t v, size_t anchor) const {
    std::vector<double> r;
    for (size_t i = 0; i < seconds[v].size(); ++i) r.push_back(seconds[v][i] / seconds[anchor][i]);
    return spread(r);
  }
};

// Runs `rounds` rounds of `batch` operations of every variant; a warm-up
// batch of each goes first and is not counted.
inline Result run(const std::vector<Variant>& variants, int rounds, int batch) {
  using Clock = std::chrono::steady_clock;
  Result res;
  res.seconds.resize(variants.size());
  for (const Variant& v : variants) {
    res.names.push_back(v.name);
    for (int i = 0; i < batch; ++i) v.op();
  }
  const size_t n = variants.size();
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < n; ++k) {
      const size_t v = (k + size_t(r)) % n;
      const auto t0 = Clock::now();
      for (int i = 0; i < batch; ++i) variants[v].op();
      const auto t1 = Clock::now();
      res.seconds[v].push_back(std::chrono::duration<double>(t1 - t0).count() / batch);
    }
  }
  return res;
}

inline double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Prints one line per variant: time per operation and its ratio to each
// anchor (by index), as median (min-max); `scale` and `unit` give the time
// unit (1e6, "us"). Sets the benchmark's counters to the medians.
inline void report(benchmark::State& state, const std::string& title, const Result& res,
                   const std::vector<size_t>& anchors, double scale, const char* unit) {
  std::printf("\n%s (load average %.2f)\n", title.c_str(), load_average());
  for (size_t v = 0; v < res.names.size(); ++v) {
    const Spread t = res.per_op(v);
    std::printf("  %-28s %10.3f %s (%.3f-%.3f)", res.names[v].c_str(), t.median * scale, unit, t.min * scale,
                t.max * scale);
    state.counters[res.names[v] + "_" + unit] = t.median * scale;
    for (size_t a : anchors) {
      if (a == v) continue;
      const Spread q = res.ratio(v, a);
      std::printf("  /%s %.2fx (%.2f-%.2f)", res.names[a].c_str(), q.median, q.min, q.max);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace bench_interleave
