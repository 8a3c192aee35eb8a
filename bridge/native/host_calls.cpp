// Native shims of the host interface slots (see host_calls.h).
//
// Every slot gets its shim from one template: the slot is named by a pointer
// to the member of the slot table, from which the shim's signature follows.
// RegisterCallIns, which takes 82 entry points and a terminating null as
// separate arguments, receives them from the managed side as one array and
// passes them on one by one. Tested by tests/bridge.
#include "bridge/native/host_calls.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

#include "bridge/host_interfaces.h"

namespace netgate {
namespace {

template <auto Member>
struct SlotShim;

// A slot of the form R (*)(Iface* self, A...) in the table V.
template <typename V, typename Iface, typename R, typename... A, R (*V::*Member)(Iface*, A...)>
struct SlotShim<Member> {
  static R call(Iface* self, A... args) {
    if (self == nullptr || self->vtbl == nullptr || self->vtbl->*Member == nullptr) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return (self->vtbl->*Member)(self, args...);
  }
};

// ReleaseCallIns takes the table alone; the interface only says where the
// slot lives.
void release_call_ins(IKelvro* self, void* table) {
  if (self != nullptr && self->vtbl != nullptr && self->vtbl->ReleaseCallIns != nullptr)
    self->vtbl->ReleaseCallIns(table);
}

constexpr size_t kRegisterArgs = 83;  // 82 entry points and the null

template <size_t... I>
void* register_expanded(IKelvro* self, void* const* entries, std::index_sequence<I...>) {
  return self->vtbl->RegisterCallIns(self, entries[I]...);
}

// `entries` holds 83 pointers (the last one null); `count` guards the length.
void* register_call_ins(IKelvro* self, void* const* entries, int32_t count) {
  if (self == nullptr || self->vtbl == nullptr || self->vtbl->RegisterCallIns == nullptr ||
      entries == nullptr || count != int32_t(kRegisterArgs))
    return nullptr;
  return register_expanded(self, entries, std::make_index_sequence<kRegisterArgs>{});
}

std::atomic<int32_t> g_last_call_in{-1};

// Address the managed entry wrappers write their number to.
void* trace_slot() { return &g_last_call_in; }
static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free);

struct Registration {
  const char* name;
  const void* fn;
};

#define SHIM(vtbl, slot) \
  Registration { "KelvroBridge.HostNative::" #vtbl "_" #slot, \
                 reinterpret_cast<const void*>(&SlotShim<&vtbl##Vtbl::slot>::call) }

const Registration kRegistrations[] = {
    SHIM(IKelvro, QueryInterface),
    SHIM(IKelvro, AddRef),
    SHIM(IKelvro, Release),
    SHIM(IKelvro, WriteInfo),
    SHIM(IKelvro, WriteWarning),
    SHIM(IKelvro, WriteError),
    SHIM(IKelvro, KeepAbort),
    {"KelvroBridge.HostNative::IKelvro_RegisterCallIns", reinterpret_cast<const void*>(&register_call_ins)},
    {"KelvroBridge.HostNative::IKelvro_ReleaseCallIns", reinterpret_cast<const void*>(&release_call_ins)},
    SHIM(IKelvroObjects, ObjectOfRef),
    SHIM(IKelvroObjects, StoreObject),
    SHIM(IKelvroObjects, TakeException),
    SHIM(IKelvroObjects, ResolveTypeName),
    SHIM(IKelvroObjects, SetEventTable),
    SHIM(IKelvroObjects, InstanceObject),
    SHIM(IKelvroObjects, FindObject),
    SHIM(IKelvroObjects, TemplateNamespace),
    SHIM(IKelvroObjects, EngineReady),
    SHIM(IKelvroObjects, PerformRequest),
    SHIM(IKelvroObjects, InterfaceTypeOf),
    SHIM(IKelvroObjects, WrapDispatch),
    SHIM(IKelvroMemoryManager, QueryInterface),
    SHIM(IKelvroMemoryManager, NewArray),
    SHIM(IKelvroMemoryManager, NewRecord),
    SHIM(IKelvroMemoryManager, PushLocal),
    SHIM(IKelvroMemoryManager, PopLocal),
    SHIM(IKelvroMemoryManager, PopLocalKeep),
    SHIM(IKelvroMemoryManager, ReleaseLocal),
    SHIM(IKelvroMemoryManager, FunctionNameOf),
    SHIM(IKelvroMemoryManager, PrepareArgList),
    SHIM(IKelvroMemoryManager, NewCharVector),
    SHIM(IKelvroMemoryManager, PrepareSimple),
    SHIM(IKelvroSync, PostRequest),
    SHIM(IKelvroMetaData, Release),
    SHIM(IKelvroMetaData, IsInstalled),
    SHIM(IKelvroMetaData, InstallAssembly),
    SHIM(IKelvroMetaData, NamespaceOf),
    {"KelvroBridge.HostNative::TraceSlot", reinterpret_cast<const void*>(&trace_slot)},
};
#undef SHIM

}  // namespace

void register_host_calls(const MonoApi& api) {
  static std::once_flag once;
  std::call_once(once, [&api] {
    for (const Registration& r : kRegistrations) api.add_internal_call(r.name, r.fn);
  });
}

int last_call_in() { return g_last_call_in.load(std::memory_order_relaxed); }

}  // namespace netgate
