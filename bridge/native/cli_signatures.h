// Blobs and the signatures inside them, checked the way the runtime will
// read them: every compressed number and element inside its blob, every
// token naming a row that exists, element types only where the grammar puts
// them, counts and ranks within the runtime's own field widths, and nesting
// within a bound (the runtime parses types recursively).
//
// A signature's check costs time linear in its length. TypeSpec rows a
// signature names are reported, so that the caller can refuse cycles and
// bound the nesting they add (assembly_check.cpp). Tested by
// tests/bridge/assembly_check_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/native/cli_image.h"

namespace netgate::cli {

// The blob at `index` of the #Blob heap (its length prefix checked), or
// damage. A file without a #Blob heap has no blob, not even at index 0: the
// runtime asserts there. The columns whose 0 it reads as "no blob" are the
// caller's to pass over (assembly_check.cpp).
Bytes blob_at(const CliImage& image, uint32_t index, const char* what);

// Decodes one compressed unsigned number at b[*at], or damage.
uint32_t compressed(Bytes b, size_t* at, const char* what);

enum class SigKind {
  kField,          // FieldSig
  kMethodDef,      // MethodDefSig
  kMethodRef,      // MethodRefSig: a vararg list may hold a sentinel
  kMemberRef,      // a FieldSig or a MethodRefSig
  kStandAlone,     // LocalVarSig, a method signature of any calling convention, or a FieldSig
  kProperty,       // PropertySig
  kTypeSpec,       // one type
  kMethodSpec,     // the instantiation of a generic method
};

// What the signature may refer to: the generic parameters of its type and
// of its method, when known (kUnknown otherwise: the runtime checks them
// against the context it resolves in).
struct SigContext {
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  uint32_t type_params = kUnknown;
  uint32_t method_params = kUnknown;
};

struct SigFacts {
  uint32_t param_count = 0;          // method signatures
  uint32_t generic_count = 0;        // generic method signatures
  uint32_t depth = 0;                // deepest nesting of types
  int64_t max_var = -1, max_mvar = -1;  // highest generic parameter numbers used
  std::vector<uint32_t> typespecs;   // TypeSpec rows named (with repeats)
  struct Instance {
    uint32_t type;   // TypeDefOrRef coded value (TypeDef or TypeRef) of the generic type
    uint32_t count;  // its arguments
  };
  std::vector<Instance> instances;   // generic instances written out
  std::vector<uint32_t> bare;        // CLASS and VALUETYPE tokens (TypeDefOrRef coded values)
};

// The deepest nesting of types the check lets through, TypeSpecs followed.
constexpr uint32_t kMaxTypeDepth = 128;

// Checks one signature blob; damage names `what`.
SigFacts check_signature(const CliImage& image, Bytes sig, SigKind kind, const SigContext& context, const char* what);

}  // namespace netgate::cli
