// The OLE request record the interpreter hands the bridge (its address sits
// in the synchronisation record); the bridge's OleOp serves it. Offsets and
// widths are fixed: the interpreter and the bridge's managed half
// (managed/OleCallIns.cs) share it byte for byte. Tested by
// tests/bridge/bridge_ole_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bridge/host_interfaces.h"

extern "C" {

struct OleRequest {
  int32_t operation;    // 0 wrap an object, 1 QueryInterface, 7 Invoke, 8 wrap a pointer
  int32_t pad0;
  int64_t handle;       // 0: the object handle
  Pocket** slot;        // 0, 8: receives the interpreter's object (a block)
  void* pointer;        // 1, 7, 8: the interface pointer
  // 1: the address of the 16-byte interface id (8 bytes: the out address
  // follows at 40); 7: the dispatch id in the first 4 bytes.
  union {
    const uint8_t* iid;
    int32_t dispid;
  };
  void** out;           // 1: receives the interface pointer
  uint32_t locale;      // 7
  uint16_t flags;       // 7
  uint16_t pad1;
  void* parameters;     // 7: DISPPARAMS
  void* result;         // 7: VARIANT
  void* exception;      // 7: EXCEPINFO
  uint32_t* argError;   // 7
};
static_assert(std::is_standard_layout_v<OleRequest>);
static_assert(sizeof(OleRequest) == 88);
static_assert(offsetof(OleRequest, handle) == 8);
static_assert(offsetof(OleRequest, slot) == 16);
static_assert(offsetof(OleRequest, pointer) == 24);
static_assert(offsetof(OleRequest, iid) == 32 && offsetof(OleRequest, dispid) == 32);
static_assert(offsetof(OleRequest, out) == 40);
static_assert(offsetof(OleRequest, locale) == 48);
static_assert(offsetof(OleRequest, flags) == 52);
static_assert(offsetof(OleRequest, parameters) == 56);
static_assert(offsetof(OleRequest, result) == 64);
static_assert(offsetof(OleRequest, exception) == 72);
static_assert(offsetof(OleRequest, argError) == 80);

}  // extern "C"
