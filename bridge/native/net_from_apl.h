// The record that carries one member call through its two phases: the find
// phase (overload choice and argument coercion, on the caller's thread) and
// the invoke phase (on a synchronisation thread). Owned by the host; the
// bridge writes the handles and flags marked "out" and the find phase's
// handles, which the invoke phase releases. Bytes 120-167 are the host's.
// Little-endian, 200 bytes; the managed half mirrors the offsets in
// bridge/managed/NetFromApl.cs. Tested by tests/bridge/bridge_calls_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bridge/host_interfaces.h"

extern "C" {

struct tagNET_FROM_APL {
  int64_t target;          // 0: object handle; 0 for a static member or a constructor
  int64_t candidates;      // 8: methods / constructors, or properties (then the accessor list)
  int64_t arguments;       // 16: coerced argument array, find phase to invoke phase
  int64_t result;          // 24: out: result object handle (0 for null)
  int64_t interface_type;  // 32: out: declared interface type of the result, or 0
  int64_t by_refs;         // 40: by-reference list (method form), find phase to invoke phase
  int64_t exception;       // 48: out: exception handle
  int64_t done;            // 56: set to 1 when the record has been served
  int64_t error;           // 64: out: 90 or a cut-back code
  int64_t setters;         // 72: property form: nonzero selects setters
  int64_t keep_object;     // 80: out: hand the result over as an object
  LOCALP arguments_local;  // 88: the host's local of the argument block
  uint8_t host[48];        // 120: the host's
  int64_t never_enclose;   // 168: property form: the value is never enclosed
  void* thread_map;        // 176: ThreadMap of the requesting thread
  int64_t base_call;       // 184: nonzero: call the base-class implementation
  int32_t chosen;          // 192: index of the chosen candidate (stored by the host)
  int32_t aborted;         // 196: set to 1 when the serving thread was aborted
};

}  // extern "C"

static_assert(std::is_standard_layout_v<tagNET_FROM_APL>);
static_assert(sizeof(tagNET_FROM_APL) == 200);
static_assert(offsetof(tagNET_FROM_APL, target) == 0);
static_assert(offsetof(tagNET_FROM_APL, candidates) == 8);
static_assert(offsetof(tagNET_FROM_APL, arguments) == 16);
static_assert(offsetof(tagNET_FROM_APL, result) == 24);
static_assert(offsetof(tagNET_FROM_APL, interface_type) == 32);
static_assert(offsetof(tagNET_FROM_APL, by_refs) == 40);
static_assert(offsetof(tagNET_FROM_APL, exception) == 48);
static_assert(offsetof(tagNET_FROM_APL, done) == 56);
static_assert(offsetof(tagNET_FROM_APL, error) == 64);
static_assert(offsetof(tagNET_FROM_APL, setters) == 72);
static_assert(offsetof(tagNET_FROM_APL, keep_object) == 80);
static_assert(offsetof(tagNET_FROM_APL, arguments_local) == 88);
static_assert(offsetof(tagNET_FROM_APL, host) == 120);
static_assert(offsetof(tagNET_FROM_APL, never_enclose) == 168);
static_assert(offsetof(tagNET_FROM_APL, thread_map) == 176);
static_assert(offsetof(tagNET_FROM_APL, base_call) == 184);
static_assert(offsetof(tagNET_FROM_APL, chosen) == 192);
static_assert(offsetof(tagNET_FROM_APL, aborted) == 196);
