// Cost of one trivial call-in (InUse(0): native to managed and back) beside
// the transition it is made of: a reverse P/Invoke, the native entry point of
// a trivial static delegate (Int32 in, Int32 out), called through a function
// pointer like the call-in. Interleaved in one run (bench/support/interleave.h):
// per call, median (min-max), and the ratio InUse / delegate entry, the
// figure to watch.
#include <benchmark/benchmark.h>

#include "bench/support/interleave.h"
#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

namespace bi = bench_interleave;

void BM_InUseAgainstReversePInvoke(benchmark::State& state) {
  bridge_host::TestHost host;
  const auto* table = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
  if (table == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  callin_InUse_fn volatile in_use = table->InUse;
  int32_t (*volatile entry)(int32_t) =
      reinterpret_cast<int32_t (*)(int32_t)>(bridge_test::fixture("CallFixtures::EchoEntry"));
  const std::vector<bi::Variant> variants = {
      {"InUse", [&] { benchmark::DoNotOptimize(in_use(0)); }},
      {"delegate entry", [&] { benchmark::DoNotOptimize(entry(7)); }},
  };
  for (auto _ : state) {
    const bi::Result res = bi::run(variants, 15, 20000);
    bi::report(state, "InUse against a reverse P/Invoke", res, {1}, 1e9, "ns");
  }
}
BENCHMARK(BM_InUseAgainstReversePInvoke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
