// The interfaces a host (the interpreter, an auxiliary processor, an example
// host) supplies to the .NET bridge, and the records that cross between them.
//
// Each interface is an object whose first word points at a table of function
// pointers (slots 0-2: QueryInterface, AddRef, Release). Every slot takes the
// interface itself first, except ReleaseCallIns, which takes the call-in table
// alone. Texts are zero-terminated UTF-16; array blocks are `Pocket`s; locals
// are `LOCALP` records. A slot the bridge never calls is reserved (null is
// fine). The bridge calls slots only through its null-checking shims, so a host
// may leave any slot null; a null slot then answers 0 / does nothing.
//
// All records are standard layout with their sizes and offsets pinned below:
// they are shared byte for byte by C++ hosts and the bridge's managed half.
// Tested by tests/bridge (through the test host of hosts/bridge_host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/pocket.h"

extern "C" {

struct IKelvro;
struct IKelvroObjects;
struct IKelvroMemoryManager;
struct IKelvroTranslate;
struct IKelvroSync;
struct IKelvroMetaData;
struct ThreadMap;  // the synchronisation request record, laid out by its owner

// Interface identifier passed to QueryInterface.
struct KelvroIid {
  uint32_t d1;
  uint16_t d2;
  uint16_t d3;
  uint8_t d4[8];
};
static_assert(sizeof(KelvroIid) == 16);

// A local reference: word 0 is the protected block (or null); the other three
// words belong to the host's memory manager, which links registered locals.
struct LOCALP {
  Pocket* block;
  void* link[3];
};
static_assert(sizeof(LOCALP) == 32);
static_assert(offsetof(LOCALP, block) == 0);
static_assert(offsetof(LOCALP, link) == 8);

// The record of six pointers a host passes to InitBridge and to the call-ins.
// Owned by the host; the bridge only reads it.
struct sKelvroInterfaces {
  IKelvro* kelvro;
  IKelvroObjects* objects;
  IKelvroMemoryManager* memory;
  IKelvroTranslate* trans;  // carried only
  IKelvroSync* sync;
  void* semap;              // a critical section: carried, never entered
};
static_assert(sizeof(sKelvroInterfaces) == 48);
static_assert(offsetof(sKelvroInterfaces, kelvro) == 0);
static_assert(offsetof(sKelvroInterfaces, objects) == 8);
static_assert(offsetof(sKelvroInterfaces, memory) == 16);
static_assert(offsetof(sKelvroInterfaces, trans) == 24);
static_assert(offsetof(sKelvroInterfaces, sync) == 32);
static_assert(offsetof(sKelvroInterfaces, semap) == 40);

#define KELVRO_UNKNOWN_SLOTS(Self)                                        \
  int32_t (*QueryInterface)(Self * self, const KelvroIid* iid, void** out); \
  uint32_t (*AddRef)(Self * self);                                         \
  uint32_t (*Release)(Self * self)

struct IKelvroVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvro);                                           // 0-2
  void (*WriteInfo)(IKelvro* self, int32_t indent, const char16_t* text);   // 3
  void (*WriteWarning)(IKelvro* self, int32_t indent, const char16_t* text);  // 4
  void (*WriteError)(IKelvro* self, int32_t indent, const char16_t* text);  // 5
  // 6: receives the 82 entry points in call-in order, then one null; returns
  // the call-in table (owned by the host).
  void* (*RegisterCallIns)(IKelvro* self, ...);
  void* reserved7;
  int32_t (*KeepAbort)(IKelvro* self);                                     // 8: 0 cancels
  void (*ReleaseCallIns)(void* table);                                     // 9: no self
};
static_assert(sizeof(IKelvroVtbl) == 10 * 8);
static_assert(offsetof(IKelvroVtbl, WriteInfo) == 3 * 8);
static_assert(offsetof(IKelvroVtbl, WriteError) == 5 * 8);
static_assert(offsetof(IKelvroVtbl, RegisterCallIns) == 6 * 8);
static_assert(offsetof(IKelvroVtbl, KeepAbort) == 8 * 8);
static_assert(offsetof(IKelvroVtbl, ReleaseCallIns) == 9 * 8);

struct IKelvroObjectsVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvroObjects);                                            // 0-2
  int64_t (*ObjectOfRef)(IKelvroObjects* self, Pocket* reference);                  // 3
  int32_t (*StoreObject)(IKelvroObjects* self, int64_t handle, int64_t type, LOCALP* local);  // 4
  void (*TakeException)(IKelvroObjects* self, int64_t exception);                    // 5
  void* reserved6_12[7];
  int32_t (*ResolveTypeName)(IKelvroObjects* self, LOCALP* name);                    // 13
  void (*SetEventTable)(IKelvroObjects* self, int64_t objectNumber, int64_t table);  // 14
  int64_t (*InstanceObject)(IKelvroObjects* self, int64_t instanceNumber);           // 15
  Pocket* (*FindObject)(IKelvroObjects* self, int64_t handle, LOCALP* local);        // 16
  void* reserved17;
  int64_t (*TemplateNamespace)(IKelvroObjects* self, int64_t classNumber, const char16_t* name);  // 18
  void* reserved19_20[2];
  int32_t (*EngineReady)(IKelvroObjects* self);                                      // 21
  int64_t (*PerformRequest)(IKelvroObjects* self, ThreadMap* request);               // 22
  int64_t (*InterfaceTypeOf)(IKelvroObjects* self, void* interfaceRef);              // 23
  void (*WrapDispatch)(IKelvroObjects* self, void* dispatch, Pocket** slot);         // 24
};
static_assert(sizeof(IKelvroObjectsVtbl) == 25 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, ObjectOfRef) == 3 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, TakeException) == 5 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, ResolveTypeName) == 13 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, FindObject) == 16 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, TemplateNamespace) == 18 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, EngineReady) == 21 * 8);
static_assert(offsetof(IKelvroObjectsVtbl, WrapDispatch) == 24 * 8);

struct IKelvroMemoryManagerVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvroMemoryManager);  // 0-2; QueryInterface yields IKelvroMetaData
  void* reserved3;
  Pocket* (*NewArray)(IKelvroMemoryManager* self, int32_t type, int32_t rank, int64_t count);  // 4
  Pocket* (*NewRecord)(IKelvroMemoryManager* self, int32_t kind, int64_t words, int64_t pointerWords);  // 5
  void* reserved6;
  void (*PushLocal)(IKelvroMemoryManager* self, LOCALP* local);                    // 7
  void (*PopLocal)(IKelvroMemoryManager* self, LOCALP* local);                     // 8
  int32_t (*PopLocalKeep)(IKelvroMemoryManager* self, LOCALP* local);              // 9
  int32_t (*ReleaseLocal)(IKelvroMemoryManager* self, LOCALP* local);              // 10
  void* reserved11_12[2];
  Pocket* (*FunctionNameOf)(IKelvroMemoryManager* self, LOCALP* local, int64_t* instance, int64_t* klass);  // 13
  void (*PrepareArgList)(IKelvroMemoryManager* self, LOCALP* local, Pocket* simpleList);  // 14
  void* reserved15_16[2];
  Pocket* (*NewCharVector)(IKelvroMemoryManager* self, const char16_t* units, int64_t count);  // 17
  void (*PrepareSimple)(IKelvroMemoryManager* self, Pocket* block);                // 18
  void* reserved19;
};
static_assert(sizeof(IKelvroMemoryManagerVtbl) == 20 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, NewArray) == 4 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, NewRecord) == 5 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, PushLocal) == 7 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, ReleaseLocal) == 10 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, FunctionNameOf) == 13 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, NewCharVector) == 17 * 8);
static_assert(offsetof(IKelvroMemoryManagerVtbl, PrepareSimple) == 18 * 8);

struct IKelvroTranslateVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvroTranslate);  // never called by the bridge
};
static_assert(sizeof(IKelvroTranslateVtbl) == 3 * 8);

struct IKelvroSyncVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvroSync);
  ThreadMap* (*PostRequest)(IKelvroSync* self, uint32_t threadId, int32_t code, void* request);  // 3
};
static_assert(sizeof(IKelvroSyncVtbl) == 4 * 8);
static_assert(offsetof(IKelvroSyncVtbl, PostRequest) == 3 * 8);

struct IKelvroMetaDataVtbl {
  KELVRO_UNKNOWN_SLOTS(IKelvroMetaData);
  int32_t (*IsInstalled)(IKelvroMetaData* self, const char16_t* assemblyName);     // 3
  int32_t (*InstallAssembly)(IKelvroMetaData* self, LOCALP* assemblyRecord);       // 4
  int32_t (*NamespaceOf)(IKelvroMetaData* self, Pocket* moduleRecord, LOCALP* name);  // 5
};
static_assert(sizeof(IKelvroMetaDataVtbl) == 6 * 8);
static_assert(offsetof(IKelvroMetaDataVtbl, NamespaceOf) == 5 * 8);

#undef KELVRO_UNKNOWN_SLOTS

// The interface objects: one word pointing at the slot table. Hosts may derive
// from these to carry their own state after that word.
struct IKelvro { const IKelvroVtbl* vtbl; };
struct IKelvroObjects { const IKelvroObjectsVtbl* vtbl; };
struct IKelvroMemoryManager { const IKelvroMemoryManagerVtbl* vtbl; };
struct IKelvroTranslate { const IKelvroTranslateVtbl* vtbl; };
struct IKelvroSync { const IKelvroSyncVtbl* vtbl; };
struct IKelvroMetaData { const IKelvroMetaDataVtbl* vtbl; };
static_assert(sizeof(IKelvro) == 8 && std::is_standard_layout_v<IKelvro>);
static_assert(std::is_standard_layout_v<IKelvroVtbl>);
static_assert(std::is_standard_layout_v<IKelvroObjectsVtbl>);
static_assert(std::is_standard_layout_v<IKelvroMemoryManagerVtbl>);

// The bridge's exports.
typedef void* (*InitBridge_fn)(sKelvroInterfaces* interfaces, const char16_t* domainName,
                               int64_t* domainOut);
typedef int32_t (*BinAppDomain_fn)(sKelvroInterfaces* interfaces, int64_t* domain);
typedef void (*ExitApplication_fn)(int32_t code);

}  // extern "C"

// Identifiers answered by QueryInterface (IKelvro yields the other interfaces;
// the memory manager yields IKelvroMetaData).
inline constexpr KelvroIid IID_IKelvro = {0x4b6c7601, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr KelvroIid IID_IKelvroObjects = {0x4b6c7602, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr KelvroIid IID_IKelvroMemoryManager = {0x4b6c7603, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 3}};
inline constexpr KelvroIid IID_IKelvroTranslate = {0x4b6c7604, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 4}};
inline constexpr KelvroIid IID_IKelvroSync = {0x4b6c7605, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 5}};
inline constexpr KelvroIid IID_IKelvroMetaData = {0x4b6c7606, 0x6b76, 0x4e01, {0x80, 0, 0, 0, 0, 0, 0, 6}};

// The bridge's file names (native library and managed assembly side by side).
inline constexpr const char kBridgeLibraryName[] = "netgate130-64_unicode_ap.so";
inline constexpr const char kBridgeAssemblyName[] = "netgate130-64_unicode_ap";
