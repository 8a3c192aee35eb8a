// dbr: deletes leading, trailing and repeated blanks from a character vector,
// in place.
//
// Squeeze with a one-character delay: blanks before the first non-blank are
// skipped; afterwards a blank that follows a blank is skipped; each kept
// character is written one step late, and the last one only when it is not a
// blank. The blank is 32 in every width. The vector's dimension becomes the
// new length and its word 0 the words that remain in use. Cost: one pass.
//
// Errors, checked in this order: not simple 11 (a nested argument is refused
// before any item is looked at), a scalar is returned unchanged, rank above 1
// 4, a type other than a character type 11.
//
// Tested by tests/cmd5102/dbr_test.cpp.
#include "ap/ap_error.h"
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

// Stores the new length as the vector's dimension; returns it in bytes.
template <typename T>
uint64_t dbr_squeeze(Pocket* p) {
  uint64_t length = squeeze(static_cast<T*>(arraystart(p)), pocket_dims(p)[0]);
  pocket_dims(p)[0] = length;
  return length * sizeof(T);
}

uint64_t dbr_squeeze8(Pocket* p) { return dbr_squeeze<uint8_t>(p); }
uint64_t dbr_squeeze16(Pocket* p) { return dbr_squeeze<uint16_t>(p); }
uint64_t dbr_squeeze32(Pocket* p) { return dbr_squeeze<uint32_t>(p); }

}  // namespace

Pocket* cmd_dbr(Pocket*, Pocket* right) {
  if (!right) ap_error11();  // an absent right argument
  if (pocket_kind(right) != KIND_SIMPLE) ap_error11();
  if (pocket_rank(right) == 0) return right;
  if (pocket_rank(right) != 1) ap_signal_error(4);
  uint64_t bytes;
  switch (pocket_type(right)) {
    case ET_CHAR0:
    case ET_CHAR8:
      bytes = dbr_squeeze8(right);
      break;
    case ET_CHAR16:
      bytes = dbr_squeeze16(right);
      break;
    case ET_CHAR32:
      bytes = dbr_squeeze32(right);
      break;
    default:
      ap_error11();
  }
  right->nwords = (bytes + 31) / 8;
  return right;
}
