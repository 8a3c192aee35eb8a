// An exported method against a P/Invoke of a native add, in one process and
// one runtime (use --benchmark_enable_random_interleaving and repetitions;
// the ratio is the figure to watch):
// - Calc.Add(Int32, Int32) of an assembly the export call-ins save at start
//   (records from hosts/bridge_host/export_records.h), its class loading the
//   stand-in engine, which answers the call through PerformRequest;
// - a P/Invoke of export_bench_add (this program's own native add).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/export_records.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

extern "C" __attribute__((visibility("default"))) int32_t export_bench_add(int32_t a, int32_t b) { return a + b; }

namespace {

using bridge_host::ExportClass;
using bridge_host::ExportFunction;
using bridge_host::ExportRecordBuilder;
using bridge_host::ExportSignature;

using Entry11 = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                            int64_t);

bridge_host::TestHost& host() {
  static bridge_host::TestHost h;
  return h;
}

int64_t text(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }

// Saves Calc.dll (class Calc with Add) carrying the engine's workspace, and
// loads the release stand-in engine so that the class's load by bare name
// finds it. Answers the file's path, empty on failure.
std::u16string exported() {
  static std::u16string path = [] {
    void** t = static_cast<void**>(bridge_test::exports().init(host().interfaces(), nullptr, nullptr));
    if (t == nullptr) return std::u16string();
    if (dlopen(KELVRO_ENGINE_DIR "/release/kelvro130_64rt_unicode.so", RTLD_NOW | RTLD_GLOBAL) == nullptr)
      return std::u16string();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("bridge_export_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The engine loader reads the program's settings: an embedding host
    // names its configuration file (none exists; the settings are empty).
    auto root_domain = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "mono_get_root_domain"));
    auto set_config = reinterpret_cast<void (*)(void*, const char*, const char*)>(dlsym(RTLD_DEFAULT, "mono_domain_set_config"));
    if (root_domain == nullptr || set_config == nullptr) return std::u16string();
    set_config(root_domain(), folder.c_str(), "bench.config");
    std::string ws = (folder / "calc.ws").string();
    std::ofstream(ws) << "class Calc 1\ninstance 1 7\nfn 1 Add return 7\n";
    std::u16string file = std::filesystem::path(folder / "Calc.dll").u16string(), wsfile = std::filesystem::path(ws).u16string();
    auto call = [t](int k, std::vector<int64_t> a) {
      a.insert(a.begin(), reinterpret_cast<int64_t>(host().interfaces()));
      a.resize(11, 0);
      return reinterpret_cast<Entry11>(t[k])(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    };
    ExportRecordBuilder b(host());
    std::u16string name = u"Calc", id = u"ws", none, klass = u"Calc";
    int64_t w = call(CallInId(17), {text(name), text(id), text(file), 8, 0, 0});
    LOCALP record{b.class_record(ExportClass{}), {}};
    int64_t ns = call(CallInId(18), {w, 0, reinterpret_cast<int64_t>(&record), 1, text(klass), text(none), text(none),
                                     text(none), 0, 0});
    ExportFunction add;
    add.name = u"Add";
    ExportSignature s;
    s.result = u"System.Int32";
    s.parameters = {{u"a", u"System.Int32", 0}, {u"b", u"System.Int32", 0}};
    add.signatures = {s};
    LOCALP f{b.function_symbol(add), {}};
    call(CallInId(19), {w, ns, reinterpret_cast<int64_t>(&f)});
    call(CallInId(24), {ns});
    if (call(CallInId(25), {w, text(name), text(none), text(wsfile)}) == 0) return std::u16string();
    return file;
  }();
  return path;
}

constexpr int64_t kCallsPerIteration = 100;

void BM_ExportedAdd(benchmark::State& state) {
  std::u16string file = exported();
  if (file.empty()) {
    state.SkipWithError("export failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge_test::fixture("ExportBenchFixtures::AddLoop", {text(file), kCallsPerIteration}));
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_ExportedAdd)->UseRealTime();

void BM_PInvokeAdd(benchmark::State& state) {
  if (exported().empty()) {
    state.SkipWithError("export failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bridge_test::fixture("ExportBenchFixtures::NativeAddLoop", {kCallsPerIteration}));
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(BM_PInvokeAdd)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
