// An exported method against a P/Invoke of a native add, in one process and
// one runtime (use --benchmark_enable_random_interleaving and repetitions;
// the ratio is the figure to watch):
// - Calc.Add(Int32, Int32) of an assembly the export call-ins save at start
//   (records from hosts/bridge_host/export_records.h), its class loading the
//   stand-in engine, which answers the call through PerformRequest;
// - a P/Invoke of export_bench_add (this program's own native add);
// - what the process keeps for good (counters retained_bytes_per_item and
//   mapped_bytes_per_item) of each saved export, and of each application
//   domain name under which a class isolated per domain binds the engine,
//   against a domain that loads nothing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// The benchmark's folder (the process's own, in the temporary folder); the
// release stand-in engine is loaded globally once, so that a class's load by
// bare name finds it, and copied into the folder, so that classes isolated
// per domain copy it from beside their assembly. Empty when that fails.
std::filesystem::path folder() {
  static std::filesystem::path made = []() -> std::filesystem::path {
    if (bridge_test::exports().init(host().interfaces(), nullptr, nullptr) == nullptr) return {};
    const std::string engine = KELVRO_ENGINE_DIR "/release/kelvro130_64rt_unicode.so";
    if (dlopen(engine.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) return {};
    std::filesystem::path f = std::filesystem::temp_directory_path() / ("bridge_export_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(f);
    std::filesystem::copy_file(engine, f / "kelvro130_64rt_unicode.so", std::filesystem::copy_options::overwrite_existing);
    // The engine loader reads the program's settings: an embedding host
    // names its configuration file (none exists; the settings are empty).
    auto root_domain = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "mono_get_root_domain"));
    auto set_config = reinterpret_cast<void (*)(void*, const char*, const char*)>(dlsym(RTLD_DEFAULT, "mono_domain_set_config"));
    if (root_domain == nullptr || set_config == nullptr) return {};
    set_config(root_domain(), f.c_str(), "bench.config");
    std::ofstream(f / "calc.ws") << "class Calc 1\ninstance 1 7\nfn 1 Add return 7\n";
    return f;
  }();
  return made;
}

// Saves `name`.dll (class Calc with Add) carrying the engine's workspace,
// with the isolation mode given, through the export call-ins (records from
// hosts/bridge_host/export_records.h). Answers the file's path, empty on
// failure.
std::u16string save_export(const std::string& name, int64_t isolation) {
  if (folder().empty()) return std::u16string();
  void** t = static_cast<void**>(bridge_test::exports().init(host().interfaces(), nullptr, nullptr));
  std::u16string file = std::filesystem::path(folder() / (name + ".dll")).u16string(),
                 wsfile = std::filesystem::path(folder() / "calc.ws").u16string();
  auto call = [t](int k, std::vector<int64_t> a) {
    a.insert(a.begin(), reinterpret_cast<int64_t>(host().interfaces()));
    a.resize(11, 0);
    return reinterpret_cast<Entry11>(t[k])(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
  };
  ExportRecordBuilder b(host());
  std::u16string assembly = std::filesystem::path(name).u16string(), id = u"ws", none, klass = u"Calc";
  int64_t w = call(CallInId(17), {text(assembly), text(id), text(file), 8, 0, isolation});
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
  const int64_t done = call(CallInId(25), {w, text(assembly), text(none), text(wsfile)});
  call(CallInId(48), {ns});
  call(CallInId(48), {w});
  if (done == 0) return std::u16string();
  call(CallInId(48), {done});
  return file;
}

std::u16string exported() {
  static std::u16string path = save_export("Calc", 0);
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

// The process's resident set and address space in bytes.
void memory_bytes(int64_t* resident, int64_t* mapped) {
  long pages = 0, in_memory = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &in_memory) != 2) pages = in_memory = 0;
    std::fclose(f);
  }
  *resident = int64_t(in_memory) * 4096;
  *mapped = int64_t(pages) * 4096;
}

int64_t threads() {
  int64_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// Runs `one` once per iteration and reports what the process keeps of it
// (after a full collection at each end), per item: the growth of the
// resident set and of the address space. Two items first, so that what is
// made once is not counted.
template <typename One>
void retained_per_item(benchmark::State& state, One one) {
  if (exported().empty()) {
    state.SkipWithError("export failed");
    return;
  }
  for (int i = 0; i < 2; ++i) one();
  bridge_test::fixture("Fixtures::Collect");
  int64_t resident = 0, mapped = 0;
  memory_bytes(&resident, &mapped);
  const int64_t threads_before = threads();
  for (auto _ : state) one();
  bridge_test::fixture("Fixtures::Collect");
  int64_t resident_after = 0, mapped_after = 0;
  memory_bytes(&resident_after, &mapped_after);
  const double n = double(state.iterations());
  state.counters["retained_bytes_per_item"] = benchmark::Counter(double(resident_after - resident) / n);
  state.counters["mapped_bytes_per_item"] = benchmark::Counter(double(mapped_after - mapped) / n);
  state.counters["threads_per_item"] = benchmark::Counter(double(threads() - threads_before) / n);
}

// A saved export (a new file each time): the runtime keeps each generated
// assembly for the life of the process.
void BM_RetainedPerSavedExport(benchmark::State& state) {
  static int saved = 0;
  retained_per_item(state, [] { save_export("Calc" + std::to_string(++saved), 0); });
}
BENCHMARK(BM_RetainedPerSavedExport)->Iterations(200)->UseRealTime();

// A class isolated per application domain bound in a domain of a new name,
// called once, the domain then unloaded: the engine's copy made for that
// name stays loaded.
void BM_RetainedPerDomainName(benchmark::State& state) {
  static std::u16string isolated = save_export("CalcPerDomain", 1);
  retained_per_item(state, [] {
    if (bridge_test::fixture("ExportBenchFixtures::AddInNewDomain", {text(isolated)}) != 7)
      throw std::runtime_error("the class did not answer in a new domain");
  });
}
BENCHMARK(BM_RetainedPerDomainName)->Iterations(20)->UseRealTime();

// The reference: a domain of a new name that loads nothing, unloaded.
void BM_RetainedPerEmptyDomain(benchmark::State& state) {
  retained_per_item(state, [] {
    if (bridge_test::fixture("ExportBenchFixtures::SevenInNewDomain") != 7)
      throw std::runtime_error("a new domain did not answer");
  });
}
BENCHMARK(BM_RetainedPerEmptyDomain)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
