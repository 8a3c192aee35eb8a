// Speed of the typed comparison and search kernels as time ratios against a
// reference measured in the same run, interleaved call by call, in thread
// CPU time.
//
//   BM_tstricmp/T   tstricmp over two equal 1 MiB strings of type T against
//                   tstrcmp over the same strings: counter "ratio" is
//                   tstricmp's time / tstrcmp's (aim: at most 1.2; folding
//                   happens only where characters differ, and here none do)
//   BM_tmemchr/T    tmemchr for a character found only at the end of 1 MiB
//                   of type T against memchr over the same bytes for a byte
//                   found only at their end: "ratio" is tmemchr's time /
//                   memchr's
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/paired_timer.h"
#include "ap/ap_error.h"
#include "strings/tcompare.h"

namespace {

constexpr size_t kBytes = size_t(1) << 20;

size_t width_of(uint32_t t) { return t == 9 ? 4 : t == 8 ? 2 : 1; }

// n characters of type t: letters (mixed case), then a terminator.
std::vector<uint8_t> letters(uint32_t t, size_t n) {
  const size_t w = width_of(t);
  std::vector<uint8_t> v((n + 1) * w, 0);
  uint32_t seed = 7;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t c = ((seed >> 16) & 1 ? 'a' : 'A') + (seed >> 17) % 26;
    memcpy(&v[i * w], &c, w);  // little-endian: the low bytes
  }
  return v;
}

// Both sides process kBytes per call.
template <class Measured, class Reference>
void interleaved(benchmark::State& state, Measured measured, Reference reference) {
  bench_support::interleaved(state, kBytes, measured, reference);
}

void BM_tstricmp(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  const size_t n = kBytes / width_of(t);
  const auto a = letters(t, n), b = letters(t, n);
  interleaved(
      state, [&] { return tstricmp(a.data(), t, b.data(), t); }, [&] { return tstrcmp(a.data(), t, b.data(), t); });
}

void BM_tmemchr(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  const size_t n = kBytes / width_of(t);
  auto s = letters(t, n);
  const uint32_t wanted = '#';
  memcpy(&s[(n - 1) * width_of(t)], &wanted, width_of(t));
  std::vector<uint8_t> bytes(kBytes, 'a');
  bytes[kBytes - 1] = '#';
  interleaved(
      state, [&] { return tmemchr(s.data(), t, wanted, n); }, [&] { return memchr(bytes.data(), '#', kBytes); });
}

BENCHMARK(BM_tstricmp)->Arg(0)->Arg(8)->Arg(9)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tmemchr)->Arg(0)->Arg(8)->Arg(9)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ap_set_return_point();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
