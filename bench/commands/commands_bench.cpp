// avx's test of one-byte text for a code of 128 or more (first_high_byte, a
// word at a time) beside a loop that looks at one byte at a time and beside
// memchr over the same bytes (the C library's vector scan, an anchor for
// what reading them costs), interleaved in one run (bench/support/
// interleave.h): 64 MiB with no such code, so every byte is looked at, and
// 64 bytes, the size of a short name.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/interleave.h"
#include "commands/byte_scan.h"

namespace {

namespace bi = bench_interleave;

// The reference: one byte at a time. The compiler does not turn a loop
// that leaves early into a vector one, so this is the plain scan.
uint64_t first_high_byte_bytewise(const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] & 0x80) return i;
  return n;
}

void FirstHighByte(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    std::vector<uint8_t> text(n, 'A');
    uint64_t sink = 0;
    const std::vector<bi::Variant> variants = {
        {"word at a time", [&] { sink += first_high_byte(text.data(), n); }},
        {"byte at a time", [&] { sink += first_high_byte_bytewise(text.data(), n); }},
        {"memchr", [&] { sink += memchr(text.data(), 0x80, n) ? 1 : n; }},
    };
    const bool big = n > (size_t(1) << 20);
    const bi::Result res = bi::run(variants, 15, big ? 3 : 200000);
    benchmark::DoNotOptimize(sink);
    if (sink % n != 0) state.SkipWithError("a high byte was found where there is none");
    bi::report(state, "First code of 128 or more, " + std::to_string(n) + " bytes", res, {1, 2},
               big ? 1e3 : 1e9, big ? "ms" : "ns");
  }
}
BENCHMARK(FirstHighByte)
    ->Arg(int64_t(64) << 20)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
