// tagNET_FROM_APL: the host's record of one member call through its two
// phases (find and coerce on the caller's thread, invoke on a
// synchronisation thread). 200 bytes, little-endian, standard layout; the
// managed half mirrors the offsets (bridge/managed/NetFromApl.cs).
// Bytes 120-167 belong to the host. Tested by tests/bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bridge/host_interfaces.h"

extern "C" {

struct ThreadMap;

struct tagNET_FROM_APL {
  int64_t target;            // 0: target object handle; 0 for a static member or a constructor
  int64_t candidates;        // 8: candidate list (the property form: then the accessor list)
  int64_t arguments;         // 16: coerced argument array (find phase writes, invoke phase releases)
  int64_t result;            // 24: out: result object handle
  int64_t result_interface;  // 32: out: declared interface type of the result, or 0
  int64_t by_refs;           // 40: by-reference list (method form)
  int64_t exception;         // 48: out: exception handle
  int64_t done;              // 56: set to 1 by the synchronisation thread when served
  int64_t error;             // 64: out: error code, 90 or a cut-back code
  int64_t setters;           // 72: property form: nonzero selects setters
  int64_t keep_object;       // 80: out: keep-as-object flag
  LOCALP argument;           // 88: the host's local of the argument block
  uint8_t host120[48];       // 120: the host's
  int64_t never_enclose;     // 168: property form: the value is never enclosed
  ThreadMap* requester;      // 176: ThreadMap of the requesting thread
  int64_t base_call;         // 184: nonzero calls the base-class implementation
  int32_t chosen;            // 192: index of the chosen candidate
  int32_t aborted;           // 196: set to 1 when the serving thread is aborted
};

}  // extern "C"

static_assert(sizeof(tagNET_FROM_APL) == 200);
static_assert(std::is_standard_layout_v<tagNET_FROM_APL>);
static_assert(offsetof(tagNET_FROM_APL, candidates) == 8);
static_assert(offsetof(tagNET_FROM_APL, arguments) == 16);
static_assert(offsetof(tagNET_FROM_APL, result) == 24);
static_assert(offsetof(tagNET_FROM_APL, result_interface) == 32);
static_assert(offsetof(tagNET_FROM_APL, by_refs) == 40);
static_assert(offsetof(tagNET_FROM_APL, exception) == 48);
static_assert(offsetof(tagNET_FROM_APL, done) == 56);
static_assert(offsetof(tagNET_FROM_APL, error) == 64);
static_assert(offsetof(tagNET_FROM_APL, setters) == 72);
static_assert(offsetof(tagNET_FROM_APL, keep_object) == 80);
static_assert(offsetof(tagNET_FROM_APL, argument) == 88);
static_assert(offsetof(tagNET_FROM_APL, never_enclose) == 168);
static_assert(offsetof(tagNET_FROM_APL, requester) == 176);
static_assert(offsetof(tagNET_FROM_APL, base_call) == 184);
static_assert(offsetof(tagNET_FROM_APL, chosen) == 192);
static_assert(offsetof(tagNET_FROM_APL, aborted) == 196);
