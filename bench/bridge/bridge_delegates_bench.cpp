// Delegates and events, each beside its reference in the same run (use
// --benchmark_enable_random_interleaving and repetitions; the ratio is the
// figure to watch):
// - an event whose handler is an interpreter function (the test host's
//   interpreter thread runs the callback through PerformRequest) against the
//   same event with a C# handler;
// - making a delegate of a type whose target class is already emitted
//   against making the first delegate of a new type (the class emitted then);
// - the memory a process keeps for good (resident set, after a full
//   collection) for each delegate made and dropped, and for each event
//   handler attached and detached on an object then destroyed, against a C#
//   delegate made and dropped: the counter retained_bytes_per_item.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

bridge_host::TestHost& host() {
  static bridge_host::TestHost h;
  return h;
}

void* table() {
  static void* t = bridge_test::exports().init(host().interfaces(), nullptr, nullptr);
  return t;
}

int64_t skelvro() { return reinterpret_cast<int64_t>(host().interfaces()); }

constexpr int64_t kRaisesPerIteration = 100;

void BM_EventWithAplHandler(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  static bridge_host::InterpreterThread interp(host(), table(), 1);
  host().perform_callbacks(true);
  static int64_t widget = [] {
    int64_t w = bridge_test::fixture("DelegateFixtures::NewWidget");
    std::u16string event = u"Click", function = u"OnClick";
    using SetEventHandler = int32_t (*)(sKelvroInterfaces*, int64_t, int64_t, int64_t, int64_t, int64_t,
                                        const char16_t*, const char16_t*);
    reinterpret_cast<SetEventHandler>(static_cast<void**>(table())[CI_SetEventHandler])(
        host().interfaces(), w, 1, 0, 0, 3, event.c_str(), function.c_str());
    return w;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("DelegateBench::FireLoop", {widget, kRaisesPerIteration}));
  state.SetItemsProcessed(state.iterations() * kRaisesPerIteration);
}
BENCHMARK(BM_EventWithAplHandler)->UseRealTime();

void BM_EventWithCSharpHandler(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  static int64_t widget = bridge_test::fixture("DelegateBench::NewWidgetWithCSharpHandler");
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("DelegateBench::FireLoop", {widget, kRaisesPerIteration}));
  state.SetItemsProcessed(state.iterations() * kRaisesPerIteration);
}
BENCHMARK(BM_EventWithCSharpHandler)->UseRealTime();

void BM_DelegateOfEmittedType(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  static int64_t type = [] {
    int64_t t = bridge_test::fixture("DelegateBench::NewDelegateType");
    bridge_test::fixture("DelegateBench::MakeOne", {skelvro(), t});  // emits its class
    return t;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("DelegateBench::MakeOne", {skelvro(), type}));
}
BENCHMARK(BM_DelegateOfEmittedType)->UseRealTime();

void BM_FirstDelegateOfType(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    int64_t type = bridge_test::fixture("DelegateBench::NewDelegateType");
    state.ResumeTiming();
    benchmark::DoNotOptimize(bridge_test::fixture("DelegateBench::MakeOne", {skelvro(), type}));
  }
}
BENCHMARK(BM_FirstDelegateOfType)->UseRealTime();

// The process's resident set in bytes.
int64_t resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * 4096;
}

// Runs `one` once per iteration and reports what the process keeps of it:
// the growth of the resident set over the run, after a full collection at
// each end, per item. A warm-up of 50 items first, so that what is made once
// (an emitted class, the runtime's first code) is not counted.
template <typename One>
void retained_per_item(benchmark::State& state, One one) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  for (int i = 0; i < 50; ++i) one();
  bridge_test::fixture("Fixtures::Collect");
  const int64_t before = resident_bytes();
  for (auto _ : state) one();
  bridge_test::fixture("Fixtures::Collect");
  state.counters["retained_bytes_per_item"] =
      benchmark::Counter(double(resident_bytes() - before) / double(state.iterations()));
}

void BM_RetainedPerDelegate(benchmark::State& state) {
  retained_per_item(state, [] {
    static int64_t type = bridge_test::fixture("DelegateBench::NewDelegateType");
    bridge_test::fixture("DelegateBench::MakeOne", {skelvro(), type});
  });
}
BENCHMARK(BM_RetainedPerDelegate)->Iterations(2000)->UseRealTime();

// An object made, a handler attached and detached, the object destroyed.
void BM_RetainedPerEventHandler(benchmark::State& state) {
  using SetEventHandler = int32_t (*)(sKelvroInterfaces*, int64_t, int64_t, int64_t, int64_t, int64_t,
                                      const char16_t*, const char16_t*);
  using Destroy = int32_t (*)(sKelvroInterfaces*, int64_t, int32_t);
  retained_per_item(state, [] {
    void** t = static_cast<void**>(table());
    const std::u16string event = u"Click", function = u"OnClick";
    const int64_t w = bridge_test::fixture("DelegateFixtures::NewWidget");
    auto set = reinterpret_cast<SetEventHandler>(t[CI_SetEventHandler]);
    set(host().interfaces(), w, 9, host().event_table(9), 0, 3, event.c_str(), function.c_str());
    set(host().interfaces(), w, 9, host().event_table(9), 0, 3, event.c_str(), nullptr);
    reinterpret_cast<Destroy>(t[CI_Destroy])(host().interfaces(), w, 1);
  });
}
BENCHMARK(BM_RetainedPerEventHandler)->Iterations(2000)->UseRealTime();

void BM_RetainedPerCSharpDelegate(benchmark::State& state) {
  retained_per_item(state, [] { bridge_test::fixture("DelegateBench::MakeCSharpOne"); });
}
BENCHMARK(BM_RetainedPerCSharpDelegate)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
