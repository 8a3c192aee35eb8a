// Synchronisation requests and calls into the interpreter, each beside its
// reference in the same run (use --benchmark_enable_random_interleaving and
// repetitions; the ratio is the figure to watch):
// - a request served by a synchronisation thread (code 27 of no handle: write
//   the code, release net_wait, wait for net_done) against a ping-pong of two
//   native threads on two semaphores of the same kind;
// - ToKelvro.Call through PerformRequest (the test host's interpreter thread
//   runs the callback on the calling thread) against a C# delegate call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bridge/callin_ids.h"
#include "bridge/thread_map.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"
#include "winapi/process.h"
#include "winapi/synch.h"

namespace {

bridge_host::TestHost& host() {
  static bridge_host::TestHost h;
  return h;
}

void* table() {
  static void* t = bridge_test::exports().init(host().interfaces(), nullptr, nullptr);
  return t;
}

void BM_NativePingPong(benchmark::State& state) {
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr), pong = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      if (stop.load()) return;
      ReleaseSemaphore(pong, 1, nullptr);
    }
  });
  for (auto _ : state) {
    ReleaseSemaphore(ping, 1, nullptr);
    WaitForSingleObject(pong, INFINITE);
  }
  stop = true;
  ReleaseSemaphore(ping, 1, nullptr);
  peer.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_NativePingPong)->UseRealTime();

void BM_ServedRequest(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  auto map = std::make_unique<ThreadMap>();
  std::memset(map.get(), 0, sizeof(ThreadMap));
  map->thread_number = 7;
  map->net_wait = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
  map->net_done = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);
  void** t = static_cast<void**>(table());
  reinterpret_cast<int32_t (*)(sKelvroInterfaces*, ThreadMap*)>(t[61])(host().interfaces(), map.get());
  for (auto _ : state) {
    map->target = 0;
    map->code = TM_DESTROY;
    ReleaseSemaphore(map->net_wait, 1, nullptr);
    WaitForSingleObject(map->net_done, INFINITE);
  }
  reinterpret_cast<int32_t (*)(ThreadMap*)>(t[62])(map.get());
  CloseHandle(map->net_wait);
  CloseHandle(map->net_done);
}
BENCHMARK(BM_ServedRequest)->UseRealTime();

constexpr int64_t kCallsPerIteration = 100;

void BM_ToKelvroCallPerformed(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  static bridge_host::InterpreterThread interp(host(), table(), 1);
  host().perform_callbacks(true);
  int64_t s = reinterpret_cast<int64_t>(host().interfaces()), t = reinterpret_cast<int64_t>(table());
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("SyncBenchFixtures::CallLoop", {s, t, kCallsPerIteration}));
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_ToKelvroCallPerformed)->UseRealTime();

void BM_CSharpDelegateCall(benchmark::State& state) {
  if (table() == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("SyncBenchFixtures::DelegateLoop", {kCallsPerIteration}));
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_CSharpDelegateCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
