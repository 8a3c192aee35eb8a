// ThreadMap: the record through which an interpreter thread and its .NET
// synchronisation thread (or a .NET thread calling into the interpreter) pass
// requests and replies, and the layout of the request records the bridge
// hands to PostRequest (zeroed, then filled as each request says).
//
// The interpreter owns the record and its two semaphores: the .NET side waits
// on `net_wait` and releases `net_done` when it has replied. Exactly two
// threads use a record at a time and alternate strictly. Bytes the bridge
// does not use belong to the interpreter.
//
// Codes at `code` (request; reply = request + 1):
//   3 end of a callback, 11 stack section, 13/15 get/set field, 17/19 get/set
//   property, 21 invoke a method (two-phase record at `call`), 23 create an
//   object, 25 text of an object, 27 destroy with dispose, 29 failed callback,
//   35/37 invoke a property accessor, 39 raise an event, 42 result of a
//   callback, 45 OLE operation, 47 base constructor, 49/51 enumerators;
//   31 the serving thread was aborted, 32 the reply was consumed (idle).
// Codes the bridge posts through PostRequest: 1 call a function, 5 create an
// instance, 7 load a workspace, 33 unload a domain, 41 access a field.
//
// Standard layout, little-endian, 280 bytes; the managed half mirrors the
// offsets (bridge/managed/ThreadMapLayout.cs). Tested by tests/bridge.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/host_interfaces.h"

extern "C" {

struct tagNET_FROM_APL;

struct ThreadMap {
  uint8_t interpreter0[16];
  int32_t code;                 // 16: request or reply code
  uint8_t interpreter20[4];
  uint32_t os_thread;           // 24: OS thread id of the synchronisation thread
  int32_t thread_number;        // 28: interpreter thread number; 0: the interpreter runs requests itself
  int64_t sync_handle;          // 32: handle of the ThreadSync object
  LOCALP value;                 // 40: argument or value local
  LOCALP result;                // 72: result local
  int64_t arguments;            // 104: arguments object, or base type (instance creation)
  int64_t result_object;        // 112
  int64_t result_type;          // 120: expected result type (calls into the interpreter)
  int64_t exception;            // 128
  const char16_t* name;         // 136
  int64_t instance;             // 144: assembly list (object creation) or instance number
  int64_t class_number;         // 152
  int64_t target;               // 160
  int64_t members;              // 168: member list or type
  uint8_t interpreter176[4];
  int32_t result_code;          // 180: result of the request; at code 3 nonzero: the callback failed
  int64_t parameter;            // 184: type handle, section number, OLE request or load parameters
  void* callins;                // 192: call-in table of the serving thread (requests: the caller's)
  int64_t delegates;            // 200: handle of the serving thread's ToKelvroDelegates
  uint8_t interpreter208[24];
  void* net_wait;               // 232: semaphore the .NET side waits on
  void* net_done;               // 240: semaphore the .NET side releases when it has replied
  int32_t status;               // 248: failed-callback status (-1, -2); delete flag of AbortNetThread
  int32_t indexable;            // 252
  uint8_t interpreter256[8];
  const char16_t* property;     // 264: property name
  tagNET_FROM_APL* call;        // 272: two-phase member-call record
};

}  // extern "C"

static_assert(sizeof(ThreadMap) == 280);
static_assert(std::is_standard_layout_v<ThreadMap>);
static_assert(offsetof(ThreadMap, code) == 16);
static_assert(offsetof(ThreadMap, os_thread) == 24);
static_assert(offsetof(ThreadMap, thread_number) == 28);
static_assert(offsetof(ThreadMap, sync_handle) == 32);
static_assert(offsetof(ThreadMap, value) == 40);
static_assert(offsetof(ThreadMap, result) == 72);
static_assert(offsetof(ThreadMap, arguments) == 104);
static_assert(offsetof(ThreadMap, result_object) == 112);
static_assert(offsetof(ThreadMap, result_type) == 120);
static_assert(offsetof(ThreadMap, exception) == 128);
static_assert(offsetof(ThreadMap, name) == 136);
static_assert(offsetof(ThreadMap, instance) == 144);
static_assert(offsetof(ThreadMap, class_number) == 152);
static_assert(offsetof(ThreadMap, target) == 160);
static_assert(offsetof(ThreadMap, members) == 168);
static_assert(offsetof(ThreadMap, result_code) == 180);
static_assert(offsetof(ThreadMap, parameter) == 184);
static_assert(offsetof(ThreadMap, callins) == 192);
static_assert(offsetof(ThreadMap, delegates) == 200);
static_assert(offsetof(ThreadMap, net_wait) == 232);
static_assert(offsetof(ThreadMap, net_done) == 240);
static_assert(offsetof(ThreadMap, status) == 248);
static_assert(offsetof(ThreadMap, indexable) == 252);
static_assert(offsetof(ThreadMap, property) == 264);
static_assert(offsetof(ThreadMap, call) == 272);

// The bridge's request codes.
enum ThreadMapCode : int32_t {
  TM_CALL = 1,
  TM_CALLBACK_END = 3,
  TM_CALLBACK_DONE = 4,
  TM_CREATE_INSTANCE = 5,
  TM_LOAD = 7,
  TM_STACK_SECTION = 11,
  TM_GET_FIELD = 13,
  TM_SET_FIELD = 15,
  TM_GET_PROPERTY = 17,
  TM_SET_PROPERTY = 19,
  TM_INVOKE_METHOD = 21,
  TM_NEW_OBJECT = 23,
  TM_TO_STRING = 25,
  TM_DESTROY = 27,
  TM_CALLBACK_FAILED = 29,
  TM_ABORTED = 31,
  TM_IDLE = 32,
  TM_UNLOAD_DOMAIN = 33,
  TM_INVOKE_PROPERTY = 35,
  TM_INVOKE_PROPERTY_SET = 37,
  TM_CALL_EVENT = 39,
  TM_ACCESS_FIELD = 41,
  TM_CALLBACK_RESULT = 42,
  TM_OLE = 45,
  TM_BASE_CONSTRUCTOR = 47,
  TM_ENUMERATOR_CREATE = 49,
  TM_ENUMERATOR_ALL = 51,
};
