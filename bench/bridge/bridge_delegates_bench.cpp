// Delegates and events, each beside its reference in the same run (use
// --benchmark_enable_random_interleaving and repetitions; the ratio is the
// figure to watch):
// - an event whose handler is an interpreter function (the test host's
//   interpreter thread runs the callback through PerformRequest) against the
//   same event with a C# handler;
// - making a delegate of a type whose target class is already emitted
//   against making the first delegate of a new type (the class emitted then).
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
