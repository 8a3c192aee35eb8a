// Cost of CallMethod on a trivial instance method (Int32 in, Int32 out)
// through the test host, beside the two references it is made of: a
// MethodInfo.Invoke of the same method (run in a managed loop, reported per
// call) and a call of a trivial delegate through its native entry point (the
// native-to-managed transition every call-in pays). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N so the
// three interleave; the ratios CallMethod / Invoke and CallMethod / delegate
// are the figures to watch.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_test::fixture;

struct Setup {
  bridge_host::TestHost host;
  const CallInTable* table = nullptr;
  int64_t counter = 0, echo = 0;
  int32_t (*delegate_entry)(int32_t) = nullptr;

  Setup() {
    host.free_on_release(true);  // memory is reused, as the interpreter's is
    table = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
    std::u16string path = u"", type = u"CallTargets.Counter", name = u"Echo";
    std::string dir = bridge_test::bridge_dir() + "/call_targets.dll";
    path.assign(dir.begin(), dir.end());
    int64_t t = fixture("CallFixtures::TypeIn", {reinterpret_cast<int64_t>(path.c_str()), reinterpret_cast<int64_t>(type.c_str())});
    counter = fixture("CallFixtures::NewObject", {t});
    echo = fixture("CallFixtures::Members", {t, reinterpret_cast<int64_t>(name.c_str()), 0});
    delegate_entry = reinterpret_cast<int32_t (*)(int32_t)>(fixture("CallFixtures::EchoEntry"));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_CallMethodEcho(benchmark::State& state) {
  Setup& s = setup();
  Pocket* arg = s.host.new_array(ET_INT32, 0, 1);
  *static_cast<int32_t*>(arraystart(arg)) = 7;
  for (auto _ : state) {
    arg->header += uint64_t(1) << 16;  // the call releases the argument: keep it for the next
    LOCALP local{};
    local.block = arg;
    int32_t rc = s.table->CallMethod(s.host.interfaces(), s.counter, s.echo, &local, 0);
    benchmark::DoNotOptimize(rc);
    s.host.release(local.block);
  }
  s.host.release(arg);
}
BENCHMARK(BM_CallMethodEcho);

constexpr int64_t kBatch = 1000;

// Per call: the managed loop's time divided by the batch.
void BM_MethodInfoInvokeEcho(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(fixture("CallFixtures::InvokeMany", {s.counter, kBatch}));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["ns_per_call"] = benchmark::Counter(double(state.iterations() * kBatch),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MethodInfoInvokeEcho);

void BM_DelegateEntryEcho(benchmark::State& state) {
  int32_t (*volatile fn)(int32_t) = setup().delegate_entry;
  for (auto _ : state) benchmark::DoNotOptimize(fn(7));
}
BENCHMARK(BM_DelegateEntryEcho);

}  // namespace

BENCHMARK_MAIN();
