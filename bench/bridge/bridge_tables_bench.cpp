// The data-table and text-file call-ins against plain C# doing the same work
// in the same process (the ratios are the figures to watch):
// - call-in 81 on a 100,000 x 4 table (Int32, Double, String, Boolean) against
//   a C# loop copying every cell into an object[,];
// - call-in 80 adding those rows (from the matrix call-in 81 made) against a
//   C# loop adding them from typed values; the table is emptied between runs;
// - call-in 40 on a 64 MiB UTF-8 file against File.ReadAllText.
// Run with --benchmark_enable_random_interleaving=true to interleave.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_test::fixture;

constexpr int64_t kRows = 100000;
constexpr size_t kFileBytes = size_t(64) << 20;

bridge_host::TestHost& host() {
  static bridge_host::TestHost h;
  return h;
}

// init runs once, on the first call. A null result is kept as well, so after a failed start each
// benchmark here skips itself instead of trying again.
const CallInTable* table() {
  static const CallInTable* t = static_cast<const CallInTable*>(
      bridge_test::exports().init(host().interfaces(), nullptr, nullptr));
  return t;
}

// Calls into managed code, so callers check table() first. The one handle is shared by the C#
// copy, the call-in 81 run and the preparation for call-in 80, which therefore all read the same
// rows.
int64_t source_table() {
  static int64_t h = fixture("BenchFixtures::NewTable", {kRows});
  return h;
}

void BM_CSharpCopyCells_100000x4(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  int64_t h = source_table();
  for (auto _ : state) benchmark::DoNotOptimize(fixture("BenchFixtures::CopyCells", {h}));
}
BENCHMARK(BM_CSharpCopyCells_100000x4)->Unit(benchmark::kMillisecond);

void BM_CallIn81_GetDataTable_100000x4(benchmark::State& state) {
  const CallInTable* t = table();
  if (t == nullptr) return state.SkipWithError("bridge did not start");
  int64_t h = source_table();
  LOCALP result{}, flags{};
  // Both locals are registered with the host before the call-in writes to them, and are popped
  // below in reverse order.
  host().push_local(&result);
  host().push_local(&flags);
  for (auto _ : state) {
    if (t->GetDataTableContents(host().interfaces(), h, &result, &flags) != 0) return state.SkipWithError("81 failed");
  }
  host().pop_local(&flags, false);
  host().pop_local(&result, false);
}
BENCHMARK(BM_CallIn81_GetDataTable_100000x4)->Unit(benchmark::kMillisecond);

void BM_CSharpAddTypedRows_100000x4(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  int64_t h = fixture("BenchFixtures::NewEmptyTable");
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture("BenchFixtures::AddTypedRows", {h, kRows}));
    // Emptying the table is untimed, but it has to happen on every pass: without it the second
    // pass would add to 100,000 existing rows and end with 200,000.
    state.PauseTiming();
    fixture("BenchFixtures::ClearRows", {h});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CSharpAddTypedRows_100000x4)->Unit(benchmark::kMillisecond);

void BM_CallIn80_SetDataTable_100000x4(benchmark::State& state) {
  const CallInTable* t = table();
  if (t == nullptr) return state.SkipWithError("bridge did not start");
  LOCALP data{}, flags{};
  host().push_local(&data);
  host().push_local(&flags);
  // Fills data and flags once, outside the timed loop. Every pass below then adds rows from this
  // same matrix, so only call-in 80 is measured.
  if (t->GetDataTableContents(host().interfaces(), source_table(), &data, &flags) != 0)
    return state.SkipWithError("81 failed");
  int64_t h = fixture("BenchFixtures::NewEmptyTable");
  for (auto _ : state) {
    if (t->SetDataTableContents(host().interfaces(), h, &data, &flags) != 0) return state.SkipWithError("80 failed");
    state.PauseTiming();
    fixture("BenchFixtures::ClearRows", {h});
    state.ResumeTiming();
  }
  host().pop_local(&flags, false);
  host().pop_local(&data, false);
}
BENCHMARK(BM_CallIn80_SetDataTable_100000x4)->Unit(benchmark::kMillisecond);

// A 64 MiB UTF-8 file with its signature: mostly ASCII, some two- and
// three-byte characters.
const std::string& text_file() {
  static const std::string path = [] {
    // The process id keeps benchmark processes running at the same time from writing to each
    // other's file.
    std::string p = "/tmp/kelvro_bench_text_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::string line = "\xEF\xBB\xBF";
    std::fwrite(line.data(), 1, line.size(), f);
    const std::string chunk = "The quick brown fox \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 42, jumps over the lazy dog.\n";
    // Counting starts at 3 for the signature already written. Only whole 59-byte chunks are
    // written, so no multi-byte character is cut and the file ends slightly past the target:
    // 1,137,439 chunks make 67,108,904 bytes, 40 more than kFileBytes.
    for (size_t written = 3; written < kFileBytes; written += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    std::atexit([] { std::remove(text_file().c_str()); });
    return p;
  }();
  return path;
}

void BM_CSharpReadAllText_64MiB(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  // The first use of text_file() writes the file, here before the timed loop. Widening char by
  // char is enough because the path is plain ASCII.
  std::u16string p(text_file().begin(), text_file().end());
  for (auto _ : state) benchmark::DoNotOptimize(fixture("BenchFixtures::ReadAllText", {reinterpret_cast<int64_t>(p.c_str())}));
  // Counts the nominal 64 MiB; the few bytes beyond it do not matter to the rate.
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}
BENCHMARK(BM_CSharpReadAllText_64MiB)->Unit(benchmark::kMillisecond);

void BM_CallIn40_ReadUnicodeFile_64MiB(benchmark::State& state) {
  const CallInTable* t = table();
  if (t == nullptr) return state.SkipWithError("bridge did not start");
  std::u16string p(text_file().begin(), text_file().end());
  for (auto _ : state) {
    auto* b = static_cast<Pocket*>(t->ReadUnicodeFile(host().interfaces(), const_cast<char16_t*>(p.c_str()), -1));
    if (b == nullptr) return state.SkipWithError("40 failed");
    // Released on every pass, so results of this size do not pile up. The release is part of the
    // measured time.
    host().release(b);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}
BENCHMARK(BM_CallIn40_ReadUnicodeFile_64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
