// Speed of ltom and mtol on 64 MiB of text in 80-character lines, in
// process, interleaved with memcpy of the same number of bytes
// (bench/support/interleave.h): each round times the command, a memcpy into
// a buffer that stays allocated (warm pages) and a memcpy into a freshly
// mapped block (what a new result's page faults cost), in rotated order.
// The command's time includes allocating its result and freeing it, as in
// worbex. Printed: time per call as median (min-max) and each ratio to the
// two memcpys; "x" above 1 means slower than the reference.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "ap/ap_error.h"
#include "bench/support/interleave.h"
#include "commands/commands.h"
#include "core/pocket.h"

namespace {

namespace bi = bench_interleave;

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

void compare(benchmark::State& state, const char* name, Pocket* (*cmd)(Pocket*, Pocket*), Pocket* arg) {
  const size_t bytes = size_t(data_bytes(arg));
  std::vector<char> dst(bytes, 0);
  const char* src = static_cast<const char*>(arraystart(arg));
  const std::vector<bi::Variant> variants = {
      {name, [&] {
         Pocket* r = cmd(nullptr, arg);
         benchmark::DoNotOptimize(r);
         array_free(r);
       }},
      {"memcpy warm", [&] {
         std::memcpy(dst.data(), src, bytes);
         benchmark::DoNotOptimize(dst.data());
         benchmark::ClobberMemory();
       }},
      {"memcpy fresh", [&] {
         void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (p == MAP_FAILED) abort();
         std::memcpy(p, src, bytes);
         benchmark::DoNotOptimize(p);
         benchmark::ClobberMemory();
         munmap(p, bytes);
       }},
  };
  for (auto _ : state) {
    const bi::Result res = bi::run(variants, 11, 1);
    bi::report(state, std::string(name) + " of type " + std::to_string(pocket_type(arg)) + ", " +
                          std::to_string(bytes >> 20) + " MiB",
               res, {1, 2}, 1e3, "ms");
  }
}

void BM_ltom(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  Pocket* text = make_text(t);
  compare(state, "ltom", cmd_ltom, text);
  array_free(text);
}

void BM_mtol(benchmark::State& state) {
  const uint32_t t = uint32_t(state.range(0));
  Pocket* text = make_text(t);
  Pocket* matrix = cmd_ltom(nullptr, text);
  array_free(text);
  compare(state, "mtol", cmd_mtol, matrix);
  array_free(matrix);
}

BENCHMARK(BM_ltom)->Arg(ET_CHAR8)->Arg(ET_CHAR16)->Arg(ET_CHAR32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mtol)->Arg(ET_CHAR8)->Arg(ET_CHAR16)->Arg(ET_CHAR32)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ap_set_return_point();
  ap_install_error_handler();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
