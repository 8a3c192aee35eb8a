// avx: the numeric codes of a character array.
//
// One-byte characters without a code above 127 are relabelled in place as
// int8 (same block, same data); one-byte text with a higher code becomes a
// new int16 array; two-byte characters become int32 and four-byte characters
// float64 (every code up to 4294967295 is exact there). Any other element
// type is error 11. Rank and shape carry over unchanged. Cost: one pass (the
// test for a high code scans a word at a time, commands/byte_scan.h).
//
// Tested by tests/commands/avx_test.cpp.
#include <cstring>

#include "commands/byte_scan.h"
#include "commands/commands.h"
#include "core/error.h"

namespace {

template <typename From, typename To>
Pocket* widen(const Pocket* right, uint32_t type) {
  const uint64_t n = array_count(right);
  Pocket* result = array_new(type, pocket_rank(right), pocket_dims(right)).release();
  const From* src = static_cast<const From*>(arraystart(right));
  To* dst = static_cast<To*>(arraystart(result));
  for (uint64_t i = 0; i < n; ++i) dst[i] = To(src[i]);
  return result;
}

}  // namespace

Pocket* cmd_avx(Pocket*, Pocket* right) {
  if (!right) ap_error11();  // an absent right argument
  switch (pocket_type(right)) {
    case ET_CHAR0:
    case ET_CHAR8: {
      const uint64_t n = array_count(right);
      if (first_high_byte(static_cast<const uint8_t*>(arraystart(right)), n) == n) {
        right->header = (right->header & ~uint64_t(0xF00)) | uint64_t(ET_INT8) << 8;
        return right;
      }
      return widen<uint8_t, int16_t>(right, ET_INT16);
    }
    case ET_CHAR16:
      return widen<uint16_t, int32_t>(right, ET_INT32);
    case ET_CHAR32:
      return widen<uint32_t, double>(right, ET_FLOAT);
    default:
      ap_error11();
  }
}
