// The wide-string layer's text-to-decimal128 entry. It needs the decimal
// layer, so it lives here rather than in strings/; it has a file of its own
// because the bridge's build of the wide-string layer has no gstrtod128: a
// library that never calls it (the bridge) never links it.
//
// Tested by tests/decimal/decf_text_test.cpp; its absence from the bridge by
// tests/bridge/check_bridge_symbols.cmake.
#include "decimal/decf.h"

extern "C" apldecf128* gstrtod128(apldecf128* out, const char16_t* begin, char16_t** end) {
  *out = wcstod128(begin, end);
  return out;
}
