// Registry speed against raw SQLite with the same journal mode (a rollback
// journal deleted at commit, SQLite's default FULL synchronous), interleaved
// in one run (bench/support/interleave.h):
//  - Write: RegSetValueExW of a DWORD on an open key (finding the store, the
//    writer's turn, one IMMEDIATE transaction) beside a raw read-write
//    connection running a prepared upsert of the same row in its own
//    BEGIN IMMEDIATE ... COMMIT, on a store of the same tables.
//  - Read (open, query, close): RegOpenKeyExW of a two-level key,
//    RegQueryValueExW, RegCloseKey, beside a raw read-only connection's
//    prepared query of the same value by the same path (one statement).
// Each on the temporary folder's file system (TMPDIR, else /tmp), where a
// commit waits for the disk, and on /dev/shm, in memory, where the layer's
// own work shows; pinned to one CPU, and there beside a busy process.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/interleave.h"
#include "bench/support/places.h"
#include "winapi/registry.h"

namespace {

namespace bi = bench_interleave;
using namespace bench_places;

// A folder for the two stores, removed at the end.
struct Scratch {
  std::string dir;
  explicit Scratch(const std::string& base) {
    std::string pattern = base + "/kelvro-registry-bench-XXXXXX";
    dir = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

std::string temp_base() {
  const char* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

const BYTE* bytes(const void* p) { return static_cast<const BYTE*>(p); }

// UTF-16 bytes of an ASCII name, and the same folded to upper case, as the
// layer stores them.
std::string utf16(const char* s, bool upper) {
  std::string out;
  for (; *s; ++s) {
    char c = upper && *s >= 'a' && *s <= 'z' ? char(*s - 32) : *s;
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}

// The raw side: the layer's own tables in a file of their own, the key
// HKEY_CURRENT_USER\Software\Bench and its value v, a read-write connection
// with a prepared upsert and a read-only one with a prepared query.
class Raw {
 public:
  explicit Raw(const std::string& file) {
    // The layer makes the tables and the key; the raw side then works on
    // that file with connections of its own.
    setenv("KELVRO_REGISTRY_FILE", file.c_str(), 1);
    HKEY key = nullptr;
    uint32_t zero = 0;
    ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) == ERROR_SUCCESS &&
          RegSetValueExW(key, u"v", 0, REG_DWORD, bytes(&zero), 4) == ERROR_SUCCESS;
    RegCloseKey(key);
    ok_ = ok_ && sqlite3_open_v2(file.c_str(), &rw_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_exec(rw_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_open_v2(file.c_str(), &ro_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(rw_, 5000);
    sqlite3_busy_timeout(ro_, 500);
    ok_ = ok_ &&
          prepare(rw_,
                  "SELECT b.id FROM reg_keys a JOIN reg_keys b ON b.parent = a.id"
                  " WHERE a.parent = 2 AND a.fold = ?1 AND b.fold = ?2",
                  &id_) &&
          bind_path(id_) && sqlite3_step(id_) == SQLITE_ROW;
    key_ = ok_ ? sqlite3_column_int64(id_, 0) : 0;
    ok_ = ok_ && prepare(rw_, "BEGIN IMMEDIATE", &begin_) && prepare(rw_, "COMMIT", &commit_) &&
          prepare(rw_,
                  "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, 4, ?4)"
                  " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
                  &upsert_) &&
          prepare(ro_,
                  "SELECT v.data FROM reg_keys a JOIN reg_keys b ON b.parent = a.id JOIN reg_values v ON v.key = b.id"
                  " WHERE a.parent = 2 AND a.fold = ?1 AND b.fold = ?2 AND v.fold = ?3",
                  &query_) &&
          bind_path(query_) && bind_text(query_, 3, value_fold_);
    unsetenv("KELVRO_REGISTRY_FILE");
  }
  ~Raw() {
    for (sqlite3_stmt* s : {id_, begin_, commit_, upsert_, query_}) sqlite3_finalize(s);
    sqlite3_close(rw_);
    sqlite3_close(ro_);
  }
  bool ok() const { return ok_; }

  bool write(uint32_t value) {
    bool done = run(begin_);
    done = done && sqlite3_bind_int64(upsert_, 1, key_) == SQLITE_OK && bind_text(upsert_, 2, value_name_) &&
           bind_text(upsert_, 3, value_fold_) &&
           sqlite3_bind_blob(upsert_, 4, &value, 4, SQLITE_TRANSIENT) == SQLITE_OK && run(upsert_);
    return run(commit_) && done;
  }
  uint32_t read() {
    uint32_t value = 0;
    if (sqlite3_step(query_) == SQLITE_ROW && sqlite3_column_bytes(query_, 0) == 4)
      memcpy(&value, sqlite3_column_blob(query_, 0), 4);
    sqlite3_reset(query_);
    return value;
  }

 private:
  static bool prepare(sqlite3* db, const char* sql, sqlite3_stmt** s) {
    return sqlite3_prepare_v2(db, sql, -1, s, nullptr) == SQLITE_OK;
  }
  static bool run(sqlite3_stmt* s) {
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return done;
  }
  static bool bind_text(sqlite3_stmt* s, int i, const std::string& t) {
    return sqlite3_bind_blob(s, i, t.data(), int(t.size()), SQLITE_STATIC) == SQLITE_OK;
  }
  bool bind_path(sqlite3_stmt* s) { return bind_text(s, 1, software_) && bind_text(s, 2, bench_); }

  const std::string software_ = utf16("Software", true), bench_ = utf16("Bench", true);
  const std::string value_name_ = utf16("v", false), value_fold_ = utf16("v", true);
  sqlite3 *rw_ = nullptr, *ro_ = nullptr;
  sqlite3_stmt *id_ = nullptr, *begin_ = nullptr, *commit_ = nullptr, *upsert_ = nullptr, *query_ = nullptr;
  int64_t key_ = 0;
  bool ok_ = false;
};

// The layer's side: its own store file, the key open for writing.
class Layer {
 public:
  explicit Layer(const std::string& file) {
    setenv("KELVRO_REGISTRY_FILE", file.c_str(), 1);
    uint32_t zero = 0;
    ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr) == ERROR_SUCCESS &&
          RegSetValueExW(key_, u"v", 0, REG_DWORD, bytes(&zero), 4) == ERROR_SUCCESS;
  }
  ~Layer() {
    RegCloseKey(key_);
    unsetenv("KELVRO_REGISTRY_FILE");
  }
  bool ok() const { return ok_; }
  bool write(uint32_t value) { return RegSetValueExW(key_, u"v", 0, REG_DWORD, bytes(&value), 4) == ERROR_SUCCESS; }
  uint32_t read() {
    HKEY key = nullptr;
    uint32_t value = 0;
    DWORD size = 4;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
      RegCloseKey(key);
    }
    return value;
  }

 private:
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// Benchmark arguments: where the stores live, and the place.
enum Where : int64_t { on_disk, in_memory };

void places_and_folders(benchmark::internal::Benchmark* b) {
  for (int64_t where : {on_disk, in_memory})
    for (Place p : {Place::one_cpu, Place::one_cpu_busy}) b->Args({where, int64_t(p)});
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

template <class Body>
void with_stores(benchmark::State& state, Body body) {
  const bool disk = state.range(0) == on_disk;
  const Place place = Place(state.range(1));
  for (auto _ : state) {
    Scratch scratch(disk ? temp_base() : "/dev/shm");
    if (scratch.dir.empty()) {
      state.SkipWithError("no scratch folder");
      return;
    }
    Raw raw(scratch.dir + "/raw.sqlite");
    Layer layer(scratch.dir + "/layer.sqlite");
    if (!raw.ok() || !layer.ok()) {
      state.SkipWithError("the stores could not be made");
      return;
    }
    Pin pin(true, 1);
    const auto busy = busy_for(place, pin);
    body(raw, layer, std::string(disk ? "on " + temp_base() : "in /dev/shm") + ", " + place_name(place), disk);
  }
}

void Write(benchmark::State& state) {
  with_stores(state, [&](Raw& raw, Layer& layer, const std::string& where, bool disk) {
    uint32_t n = 0;
    bool failed = false;
    const std::vector<bi::Variant> variants = {
        {"layer RegSetValueExW", [&] { failed |= !layer.write(++n); }},
        {"raw upsert", [&] { failed |= !raw.write(++n); }},
    };
    const bi::Result res = bi::run(variants, disk ? 5 : 9, disk ? 20 : 300);
    if (failed) state.SkipWithError("a write failed");
    bi::report(state, "Writes, time per call, " + where, res, {1}, 1e6, "us");
  });
}
BENCHMARK(Write)->Apply(places_and_folders);

void Read(benchmark::State& state) {
  with_stores(state, [&](Raw& raw, Layer& layer, const std::string& where, bool) {
    uint32_t sum = 0;
    const std::vector<bi::Variant> variants = {
        {"layer open-query-close", [&] { sum += layer.read(); }},
        {"raw query", [&] { sum += raw.read(); }},
    };
    const bi::Result res = bi::run(variants, 9, 3000);
    benchmark::DoNotOptimize(sum);
    bi::report(state, "Reads, time per call, " + where, res, {1}, 1e6, "us");
  });
}
BENCHMARK(Read)->Apply(places_and_folders);

}  // namespace

BENCHMARK_MAIN();
