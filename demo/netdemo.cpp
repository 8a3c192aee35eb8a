// netdemo: an example host of the .NET bridge. On its first conversion it
// loads the bridge library by file name, hands it a minimal set of
// interpreter interfaces of its own (two interface objects, most slots left
// null) and keeps the call-in table that InitBridge returns; it builds APL
// arrays with its own copy of the array-block module (no error call-back is
// installed, so a failed allocation gives null) and converts them through
// call-in 60. A failed load is not retried.
//
// Blocks handed to the bridge are never freed by the interfaces (the
// local-reference slots track nothing); ConvertToArray frees its own blocks
// and the handle once it has the object. The load is not guarded against two threads converting for
// the first time at once. Tested by tests/demo (a program run by `mono`).
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/pocket.h"
#include "bridge/callin_ids.h"
#include "bridge/host_interfaces.h"

#define NETDEMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kCallIns = 82;

sKelvroInterfaces g_interfaces{};
void* g_bridge = nullptr;                  // the loaded bridge library
const CallInTable* g_table = nullptr;      // what InitBridge returned
bool g_tried = false;                      // the first load attempt happened
std::atomic<int> g_load_attempts{0};       // diagnostic: library loads tried

// IKelvro slot 6: the 82 entry points in order, then a null (ignored).
void* collect_thunks(IKelvro* self, ...) {
  void** table = new void*[kCallIns];
  va_list args;
  va_start(args, self);
  for (int i = 0; i < kCallIns; ++i) table[i] = va_arg(args, void*);
  va_end(args);
  return table;
}

// IKelvroMemoryManager slot 4: a block whose first axis is the count and
// every other axis 1; null when mkarray refuses (rank 16 or more included).
Pocket* alloc_array_cb(IKelvroMemoryManager*, int32_t type, int32_t rank, int64_t count) {
  if (type < 0 || rank < 0 || count < 0) return nullptr;
  uint64_t shape[16];
  for (int32_t i = 0; i < rank && i < 16; ++i) shape[i] = i == 0 ? uint64_t(count) : 1;
  return mkarray(uint32_t(type), uint32_t(rank), shape);
}

void local_link_noop(IKelvroMemoryManager*, LOCALP*) {}
void local_unlink_noop(IKelvroMemoryManager*, LOCALP*) {}
int32_t demo_mem_release_result(IKelvroMemoryManager*, LOCALP*) { return 1; }
int32_t demo_mem_unregister(IKelvroMemoryManager*, LOCALP*) { return 1; }

// IKelvroMemoryManager slot 17: a vector of four-byte characters, each the
// zero-extended UTF-16 unit (no surrogate pairing).
Pocket* make_char32_vector_cb(IKelvroMemoryManager*, const char16_t* units, int64_t count) {
  if (count < 0 || (count > 0 && units == nullptr)) return nullptr;
  uint64_t shape[1] = {uint64_t(count)};
  Pocket* p = mkarray(ET_CHAR32, 1, shape);
  if (p == nullptr) return nullptr;
  uint32_t* d = static_cast<uint32_t*>(arraystart(p));
  for (int64_t i = 0; i < count; ++i) d[i] = units[i];
  return p;
}

// The two example interface objects, built on the heap and never freed.
void build_objects(sKelvroInterfaces* record) {
  auto* kelvro_vtbl = new IKelvroVtbl{};
  kelvro_vtbl->RegisterCallIns = collect_thunks;
  auto* memory_vtbl = new IKelvroMemoryManagerVtbl{};
  memory_vtbl->NewArray = alloc_array_cb;
  memory_vtbl->PushLocal = local_link_noop;
  memory_vtbl->PopLocal = local_unlink_noop;
  memory_vtbl->PopLocalKeep = demo_mem_release_result;
  memory_vtbl->ReleaseLocal = demo_mem_unregister;
  memory_vtbl->NewCharVector = make_char32_vector_cb;
  record->kelvro = new IKelvro{kelvro_vtbl};
  record->memory = new IKelvroMemoryManager{memory_vtbl};
}

}  // namespace

NETDEMO_EXPORT void bind_bridge() {
  if (g_bridge == nullptr) return;
  build_objects(&g_interfaces);
  auto init = reinterpret_cast<InitBridge_fn>(dlsym(g_bridge, "InitBridge"));
  if (init == nullptr) return;
  g_table = static_cast<const CallInTable*>(init(&g_interfaces, nullptr, nullptr));
}

NETDEMO_EXPORT void load_bridge() {
  if (g_tried) return;
  g_tried = true;
  // The bridge's file name: "netgate%i%i" with 13 and 0, then "-64",
  // "_unicode" and the library ending of this platform.
  char name[256];
  std::snprintf(name, sizeof name, "netgate%i%i", 13, 0);
  std::strncat(name, "-64", sizeof name - std::strlen(name) - 1);
  std::strncat(name, "_unicode", sizeof name - std::strlen(name) - 1);
  std::strncat(name, "_ap.so", sizeof name - std::strlen(name) - 1);
  ++g_load_attempts;
  // The platform's search order first, then the folder of this library
  // (where the bridge's files normally lie beside it).
  g_bridge = dlopen(name, RTLD_NOW);
  if (g_bridge == nullptr) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&load_bridge), &info) != 0 && info.dli_fname != nullptr) {
      const char* slash = std::strrchr(info.dli_fname, '/');
      if (slash != nullptr && size_t(slash - info.dli_fname) + 1 + std::strlen(name) < 1024) {
        char path[1024];
        std::snprintf(path, sizeof path, "%.*s/%s", int(slash - info.dli_fname), info.dli_fname, name);
        g_bridge = dlopen(path, RTLD_NOW);
      }
    }
  }
  bind_bridge();
}

NETDEMO_EXPORT void ensure_bridge() { load_bridge(); }

NETDEMO_EXPORT int32_t init_fake_interfaces(sKelvroInterfaces* record) {
  if (record != nullptr) build_objects(record);
  return 0;
}

NETDEMO_EXPORT sKelvroInterfaces* get_fake_interfaces() {
  if (g_interfaces.kelvro == nullptr) build_objects(&g_interfaces);
  return &g_interfaces;
}

NETDEMO_EXPORT int64_t dotnet_ArrayToNet(Pocket* block, int64_t type_handle) {
  load_bridge();
  if (g_table == nullptr) return 0;
  return g_table->delPockToType(&g_interfaces, block, type_handle);
}

NETDEMO_EXPORT Pocket* dotnet_NetToArray(int64_t handle, int32_t destroy) {
  if (g_table == nullptr) return nullptr;
  return static_cast<Pocket*>(g_table->delObjectToPock(&g_interfaces, handle, destroy));
}

// The array-block functions the managed half calls.
NETDEMO_EXPORT Pocket* netdemo_mkarray(uint32_t type, uint32_t rank, const uint64_t* shape) {
  return mkarray(type, rank, shape);
}
NETDEMO_EXPORT void* netdemo_arraystart(const Pocket* p) { return p == nullptr ? nullptr : arraystart(p); }
NETDEMO_EXPORT void netdemo_array_free(Pocket* p) { array_free(p); }

// Diagnostic: how many times a library load was tried (at most once).
NETDEMO_EXPORT int32_t netdemo_load_attempts() { return g_load_attempts.load(); }
