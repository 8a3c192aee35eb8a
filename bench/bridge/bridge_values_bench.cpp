// Cost of the value call-ins on large arrays, against Marshal.Copy of the same
// bytes into a managed array (the floor any conversion into .NET pays):
// call-in 60 on a 12,288,000-byte int8 vector (to an Int16 array) and on a
// 1000 x 1000 float matrix (to Double[1000,1000]); call-in 57 on an SByte
// array of 12,288,000 elements and on a Double[1000,1000]. The ratios to the
// reference are the figures to watch.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {

constexpr int64_t kBytes = 12288000;
constexpr int64_t kSide = 1000;

bridge_host::TestHost& host() {
  static bridge_host::TestHost h;
  return h;
}

const CallInTable* table() {
  static const CallInTable* t = static_cast<const CallInTable*>(
      bridge_test::exports().init(host().interfaces(), nullptr, nullptr));
  return t;
}

// Makes an array whose element count is the product of the shape, 1000 x 1000 giving 1,000,000; an
// empty shape gives 1. The caller works out bytes separately, and it must equal that count times
// the element size, since the fill below relies on it.
Pocket* block(unsigned type, std::vector<uint64_t> shape, size_t bytes) {
  uint64_t n = 1;
  for (uint64_t d : shape) n *= d;
  Pocket* p = host().new_array(int32_t(type), int32_t(shape.size()), int64_t(n));
  for (size_t i = 0; i < shape.size(); ++i) pocket_dims(p)[i] = shape[i];
  // Writing every byte also touches the memory before timing starts. An int8 element reads as 7,
  // and a double made of such bytes is an ordinary finite number.
  std::memset(arraystart(p), 7, bytes);
  return p;
}

// The source is native memory filled before the loop. The table check comes first because the
// fixture call needs a running bridge.
void copy_reference(benchmark::State& state, int64_t bytes) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  std::string data(size_t(bytes), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge_test::fixture("ValueFixtures::CopyBytes", {reinterpret_cast<int64_t>(data.data()), bytes}));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_MarshalCopy_12288000Bytes(benchmark::State& state) { copy_reference(state, kBytes); }
BENCHMARK(BM_MarshalCopy_12288000Bytes)->Unit(benchmark::kMillisecond);

// 1000 x 1000 doubles of 8 bytes are 8,000,000 bytes, the reference for both matrix benchmarks.
void BM_MarshalCopy_8000000Bytes(benchmark::State& state) { copy_reference(state, kSide * kSide * 8); }
BENCHMARK(BM_MarshalCopy_8000000Bytes)->Unit(benchmark::kMillisecond);

// Takes over b and releases it after the loop. table() is used here without a null test, so
// callers must check it before building the block.
void to_net(benchmark::State& state, Pocket* b, int64_t bytes) {
  const CallInTable* t = table();
  for (auto _ : state) {
    int64_t h = t->delPockToType(host().interfaces(), b, 0);
    if (h == 0) return state.SkipWithError("no conversion");
    // Each pass drops the handle it was given, so converted arrays do not accumulate. This cost is
    // included in the measured time.
    t->Destroy(h, 0);
  }
  // The rate counts bytes of the source block, whatever the size of the managed result.
  state.SetBytesProcessed(state.iterations() * bytes);
  host().release(b);
}

void BM_CallIn60_Int8Vector(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  to_net(state, block(ET_INT8, {uint64_t(kBytes)}, size_t(kBytes)), kBytes);
}
BENCHMARK(BM_CallIn60_Int8Vector)->Unit(benchmark::kMillisecond);

void BM_CallIn60_FloatMatrix1000x1000(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  to_net(state, block(ET_FLOAT, {kSide, kSide}, size_t(kSide * kSide * 8)), kSide * kSide * 8);
}
BENCHMARK(BM_CallIn60_FloatMatrix1000x1000)->Unit(benchmark::kMillisecond);

// The reverse direction: one managed object is converted again on each pass and every resulting
// block is released within the timing. The function takes over handle and destroys it after the
// loop, and callers check table() first.
void to_block(benchmark::State& state, int64_t handle, int64_t bytes) {
  const CallInTable* t = table();
  for (auto _ : state) {
    Pocket* b = static_cast<Pocket*>(t->delObjectToPock(host().interfaces(), handle, 0));
    if (b == nullptr) return state.SkipWithError("no block");
    host().release(b);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  t->Destroy(handle, 0);
}

void BM_CallIn57_SByteArray(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  // An SByte element is one byte, so kBytes serves as both the element count and the byte count.
  to_block(state, bridge_test::fixture("ValueFixtures::NewSByteArray", {kBytes}), kBytes);
}
BENCHMARK(BM_CallIn57_SByteArray)->Unit(benchmark::kMillisecond);

void BM_CallIn57_DoubleMatrix1000x1000(benchmark::State& state) {
  if (table() == nullptr) return state.SkipWithError("bridge did not start");
  to_block(state, bridge_test::fixture("ValueFixtures::NewDoubleMatrix", {kSide, kSide}), kSide * kSide * 8);
}
BENCHMARK(BM_CallIn57_DoubleMatrix1000x1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
