// Speed of ltom and mtol on 64 MiB of text in 80-character lines, in process,
// as a ratio to memcpy of the same number of bytes measured in the same run.
//
// Counters are speed ratios (reference time / command time) for the text's
// bytes: 1 means as fast as the reference, 0.33 a third of its speed.
//   vs_memcpy        memcpy into a buffer that stays allocated (warm pages)
//   vs_fresh_memcpy  allocate a block of the same size, memcpy into it, free
//                    it: what any command returning a new 64 MiB array pays
//                    for fresh pages as well
// The command's time includes allocating its result (a new block each call,
// as in worbex) and freeing it. A fresh 64 MiB block is mapped and zeroed by
// the kernel page by page, which costs several warm memcpys; running with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (transparent huge pages for large
// blocks) shows how much of the command's time that is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"
#include "commands/commands.h"

namespace {

constexpr uint64_t kTextBytes = uint64_t(64) << 20;
constexpr uint64_t kLine = 80;

unsigned width_of(uint32_t t) { return t == ET_CHAR32 ? 4 : t == ET_CHAR16 ? 2 : 1; }

void put(void* base, uint32_t t, uint64_t i, uint32_t v) {
  switch (width_of(t)) {
    case 1: static_cast<uint8_t*>(base)[i] = uint8_t(v); break;
    case 2: static_cast<uint16_t*>(base)[i] = uint16_t(v); break;
    default: static_cast<uint32_t*>(base)[i] = v; break;
  }
}

// A delimited text of about 64 MiB: lines of 80 letters, each followed by 133.
Pocket* make_text(uint32_t t) {
  const uint64_t chars = kTextBytes / width_of(t);
  const uint64_t lines = chars / (kLine + 1);
  const uint64_t n = lines * (kLine + 1);
  Pocket* p = mkarray(t, 1, &n);
  uint32_t seed = 12345;
  for (uint64_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    put(arraystart(p), t, i, (i % (kLine + 1) == kLine) ? 133u : 'a' + (seed >> 16) % 26);
  }
  return p;
}

// Bytes of the array's data.
uint64_t data_bytes(const Pocket* p) { return array_count(p) * width_of(pocket_type(p)); }

double seconds_of_memcpy(uint64_t bytes, int runs) {
  std::vector<char> src(bytes, 'x'), dst(bytes, 0);
  memcpy(dst.data(), src.data(), bytes);  // warm both buffers
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return total / runs;
}

double seconds_of_fresh_memcpy(uint64_t bytes, int runs) {
  std::vector<char> src(bytes, 'x');
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t words = bytes / 8 + 3;
    Pocket* dst = alloc_array_block(words, ET_CHAR8, 1);
    memcpy(reinterpret_cast<char*>(dst) + 24, src.data(), bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    dst->header = KIND_SIMPLE;
    array_free(dst);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return total / runs;
}

void run_command(benchmark::State& state, Pocket* (*cmd)(Pocket*, Pocket*), Pocket* arg, uint64_t bytes) {
  const double reference = seconds_of_memcpy(bytes, 8);
  const double fresh = seconds_of_fresh_memcpy(bytes, 8);
  double total = 0;
  int64_t iterations = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Pocket* r = cmd(nullptr, arg);
    benchmark::DoNotOptimize(r);
    array_free(r);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++iterations;
  }
  state.SetBytesProcessed(int64_t(bytes) * iterations);
  const double mean = total / double(iterations);
  state.counters["vs_memcpy"] = reference / mean;
  state.counters["vs_fresh_memcpy"] = fresh / mean;
}

void BM_ltom(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  Pocket* text = make_text(t);
  run_command(state, cmd_ltom, text, data_bytes(text));
  array_free(text);
}

void BM_mtol(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  Pocket* text = make_text(t);
  Pocket* matrix = cmd_ltom(nullptr, text);
  array_free(text);
  run_command(state, cmd_mtol, matrix, data_bytes(matrix));
  array_free(matrix);
}

BENCHMARK(BM_ltom)->Arg(ET_CHAR8)->Arg(ET_CHAR16)->Arg(ET_CHAR32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mtol)->Arg(ET_CHAR8)->Arg(ET_CHAR16)->Arg(ET_CHAR32)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ap_set_return_point();
  ap_install_error_handler();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
