// IsMember of a method name from native code beside Type.GetMember in C#
// (run in a managed loop, reported per call), and SortRefArray of 100,000
// objects beside Array.Sort with a comparison calling the operators
// directly. Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=N so they interleave; the ratios are the figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

using bridge_test::fixture;

constexpr int64_t kObjects = 100000;

// Members initialise in declaration order, so host exists and handles already has room for
// kObjects entries before the constructor body passes them to native and managed code.
struct Setup {
  bridge_host::TestHost host;
  const CallInTable* table = nullptr;
  int64_t widget = 0, widget_type = 0;
  std::u16string echo = u"Echo";
  std::vector<int64_t> handles = std::vector<int64_t>(size_t(kObjects));

  Setup() {
    host.free_on_release(true);
    // The host is configured before init receives its interfaces, and the fixture calls below come
    // after init.
    table = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
    std::string dir = bridge_test::bridge_dir() + "/inquiry_targets.dll";
    // Each char is widened to one UTF-16 unit, which is right only for an ASCII directory. Both
    // strings must outlive the call below, which receives bare pointers.
    std::u16string path(dir.begin(), dir.end()), type = u"InquiryTargets.Widget";
    widget_type = fixture("CallFixtures::TypeIn", {reinterpret_cast<int64_t>(path.c_str()), reinterpret_cast<int64_t>(type.c_str())});
    widget = fixture("CallFixtures::NewObject", {widget_type});
    fixture("InquiryBenchFixtures::MakeMoney", {kObjects, reinterpret_cast<int64_t>(handles.data())});
  }
};

Setup& setup() {
  // Built on the first call and then shared. Callers ask for it before their timed loop, so bridge
  // start-up and object creation are not measured.
  static Setup s;
  return s;
}

void BM_IsMemberMethod(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    int32_t syntax = 0;
    int32_t cls = s.table->IsMember(s.host.interfaces(), s.widget, 0, s.echo.data(), &syntax, nullptr, 0);
    benchmark::DoNotOptimize(cls);
  }
}
BENCHMARK(BM_IsMemberMethod);

// One fixture call runs this many lookups, spreading the cost of entering managed code over the
// batch.
constexpr int64_t kBatch = 1000;

void BM_TypeGetMember(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture("InquiryBenchFixtures::GetMemberMany",
                                     {s.widget_type, reinterpret_cast<int64_t>(s.echo.c_str()), kBatch}));
  }
  // The inverted rate is elapsed seconds divided by calls: 10 iterations taking 2.5 ms give 0.0025
  // / 10000, or 250 ns.
  state.counters["ns_per_call"] = benchmark::Counter(double(state.iterations() * kBatch),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeGetMember);

void BM_SortRefArray100k(benchmark::State& state) {
  Setup& s = setup();
  std::vector<int64_t> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    // Every pass starts from the handles in their set-up order, whatever the previous sort left in
    // the buffer. The copy is made with the clock stopped.
    buffer = s.handles;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.table->SortRefArray(s.host.interfaces(), buffer.data(), kObjects, 1));
  }
}
BENCHMARK(BM_SortRefArray100k)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ArraySortDirect100k(benchmark::State& state) {
  // SortDirect receives no handles, so this call is what ensures that the bridge is running and
  // MakeMoney has been called.
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(fixture("InquiryBenchFixtures::SortDirect"));
}
BENCHMARK(BM_ArraySortDirect100k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
