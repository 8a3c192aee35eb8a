// getenv: the value of a configuration name (command tail, environment,
// registry store, built-in defaults; see platform/config.h).
//
// The name is a character vector of at most 255 characters, each of which
// must fit in 16 bits. Found: a two-byte character vector of the value
// (possibly empty, as the default of "TMP" is). Not found: an empty int32
// vector. Errors in this order: not simple or not characters 11, rank other
// than 1 4, more than 255 characters 5, a character above 0xFFFF 11.
//
// Tested by tests/commands/getenv_test.cpp.
#include "core/error.h"
#include "commands/commands.h"
#include "platform/config.h"
#include "strings/gstring.h"

namespace {

constexpr uint64_t kNameUnits = 256;
constexpr uint64_t kEmpty = 0;

}  // namespace

Pocket* cmd_getenv(Pocket*, Pocket* right) {
  if (!right) ap_error11();  // an absent right argument
  const unsigned type = pocket_type(right);
  if (pocket_kind(right) != KIND_SIMPLE || !is_char_type(type)) ap_error11();
  if (pocket_rank(right) != 1) ap_signal_error(4);
  const uint64_t n = pocket_dims(right)[0];
  if (n > kNameUnits - 1) ap_signal_error(5);

  char16_t name[kNameUnits];
  bool has_zero = false;
  const void* src = arraystart(right);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t c;
    if (type == ET_CHAR16)
      c = static_cast<const uint16_t*>(src)[i];
    else if (type == ET_CHAR32)
      c = static_cast<const uint32_t*>(src)[i];
    else
      c = static_cast<const uint8_t*>(src)[i];
    if (c > 0xFFFF) ap_error11();
    has_zero |= c == 0;
    name[i] = char16_t(c);
  }
  name[n] = 0;
  // A zero unit would end the name early ("HOME\0XYZ" would find HOME): no
  // name holds one, so it matches nothing.
  if (has_zero) return array_new(ET_INT32, 1, &kEmpty).release();

  const char16_t* value = config_lookup(name);
  if (!value) return array_new(ET_INT32, 1, &kEmpty).release();
  const uint64_t length = gstrlen(value);
  Pocket* result = array_new(ET_CHAR16, 1, &length).release();
  char16_t* dst = static_cast<char16_t*>(arraystart(result));
  for (uint64_t i = 0; i < length; ++i) dst[i] = value[i];
  return result;
}
