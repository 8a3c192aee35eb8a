// Cost of one trivial call-in (InUse(0): native to managed and back) beside a
// direct call of a native function with the same signature, both through a
// function pointer. The ratio is the figure to watch.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"

namespace {

extern "C" __attribute__((noinline)) int32_t native_in_use(int64_t handle) {
  benchmark::DoNotOptimize(handle);
  return handle == 0 ? 1 : -1;
}

const CallInTable* table() {
  static bridge_host::TestHost host;
  static const CallInTable* t = [] {
    std::string path = std::string(NETGATE_DIR) + "/" + kBridgeLibraryName;
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (lib == nullptr) return static_cast<const CallInTable*>(nullptr);
    auto init = reinterpret_cast<InitBridge_fn>(dlsym(lib, "InitBridge"));
    return static_cast<const CallInTable*>(init(host.interfaces(), nullptr, nullptr));
  }();
  return t;
}

void BM_DirectNativeCall(benchmark::State& state) {
  int32_t (*volatile fn)(int64_t) = native_in_use;
  for (auto _ : state) benchmark::DoNotOptimize(fn(0));
}
BENCHMARK(BM_DirectNativeCall);

void BM_CallInInUse(benchmark::State& state) {
  const CallInTable* t = table();
  if (t == nullptr) {
    state.SkipWithError("bridge did not start");
    return;
  }
  callin_InUse_fn volatile fn = t->InUse;
  for (auto _ : state) benchmark::DoNotOptimize(fn(0));
}
BENCHMARK(BM_CallInInUse);

}  // namespace

BENCHMARK_MAIN();
