// dbr: deletes leading, trailing and repeated blanks from a character vector,
// in place.
//
// Squeeze with a one-character delay: blanks before the first non-blank are
// skipped; afterwards a blank that follows a blank is skipped; each kept
// character is written one step late, and the last one only when it is not a
// blank. The blank is 32 in every width. The vector is shrunk in place to the
// new length (its padding zeroed). Cost: one pass.
//
// Errors, checked in this order: not simple 11 (a nested argument is refused
// before any item is looked at), a scalar is returned unchanged, rank above 1
// 4, a type other than a character type 11.
//
// Tested by tests/commands/dbr_test.cpp.
#include "core/error.h"
#include "commands/commands.h"

namespace {

// Squeezes `n` characters of width T in place; returns the new length.
template <typename T>
uint64_t squeeze(T* text, uint64_t n) {
  const T blank = 32;
  T previous = blank;
  bool started = false;
  uint64_t out = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const T c = text[i];
    if (!started) {
      if (c == blank) continue;
      previous = c;
      started = true;
      continue;
    }
    if (c == blank && previous == blank) continue;
    text[out++] = previous;
    previous = c;
  }
  if (started && previous != blank) text[out++] = previous;
  return out;
}

// Squeezes the vector and shrinks it to the new length.
template <typename T>
void dbr_squeeze(Pocket* p) {
  array_shrink(p, squeeze(static_cast<T*>(arraystart(p)), pocket_dims(p)[0]));
}

}  // namespace

Pocket* cmd_dbr(Pocket*, Pocket* right) {
  if (!right) ap_error11();  // an absent right argument
  if (pocket_kind(right) != KIND_SIMPLE) ap_error11();
  if (pocket_rank(right) == 0) return right;
  if (pocket_rank(right) != 1) ap_signal_error(4);
  switch (pocket_type(right)) {
    case ET_CHAR0:
    case ET_CHAR8:
      dbr_squeeze<uint8_t>(right);
      break;
    case ET_CHAR16:
      dbr_squeeze<uint16_t>(right);
      break;
    case ET_CHAR32:
      dbr_squeeze<uint32_t>(right);
      break;
    default:
      ap_error11();
  }
  return right;
}
