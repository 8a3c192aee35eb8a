// The APL array block (`Pocket`) and the fourteen element types.
//
// A block is one contiguous run of little-endian 64-bit words:
//   word 0      number of words in the block (this word included)
//   word 1      header: bits 0-3 kind (15 simple, 7 nested, 5 .NET reference),
//               bits 4-7 rank, bits 8-11 element type, bits 16-23 a reference
//               count raised by the bridge
//   words 2..   one word per dimension, first axis first
//   then        the data packed at the element type's width (padded to a whole
//               word), or one item pointer per element when nested; an empty
//               nested array keeps one prototype slot.
// Blocks are 16-byte aligned; for the 16-byte element types a block of odd rank
// starts one word into its allocation so that its data is 16-byte aligned.
//
// Failures go through the error channel (core/error.h): `mkarray` reports to
// the installed handler and returns null when the handler returns (worbex's
// handler returns to let a raise throw, so its code uses `array_new`);
// `array_new` raises and never returns null; `alloc_array_block` raises when
// a handler is installed and returns null when none is (a host such as
// netdemo). A block's padding after its last element is always zero, also
// after `array_shrink`, since a block's words are sent whole over the channel
// and shown by hex.
// Tested by tests/core/pocket_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.h"

struct Pocket {
  uint64_t nwords;  // word 0
  uint64_t header;  // word 1; dimensions and data follow
};
static_assert(sizeof(Pocket) == 16);
static_assert(offsetof(Pocket, header) == 8);

enum : unsigned {
  KIND_SIMPLE = 15,
  KIND_NESTED = 7,
  KIND_OBJREF = 5,
};

enum EltType : unsigned {
  ET_CHAR0 = 0,    // one-byte character (older form)
  ET_BIT = 1,
  ET_INT8 = 2,
  ET_INT16 = 3,
  ET_INT32 = 4,
  ET_FLOAT = 5,
  ET_NESTED = 6,
  ET_CHAR8 = 7,    // one-byte character
  ET_CHAR16 = 8,
  ET_CHAR32 = 9,
  ET_COMPLEX = 10,
  ET_SIXTEEN = 11, // a 16-byte type without converters
  ET_DECF = 12,    // decimal128
  ET_DECF2 = 13,   // a second 16-byte decimal form nothing converts
  ET_COUNT = 14,
};

// Attribute row of an element type: eight bytes.
struct ELTYPE_ATTRIBS {
  uint8_t klass;       // 1 character, 2 number, 4 (types 6, 11), 16 floating
  uint8_t bytes;       // bytes per element, 0 for bits
  uint8_t log2bits;    // log2 of the bits per element
  uint8_t log2bytes;   // log2 of the bytes per element
  uint8_t charcode;    // carried as data
  uint8_t code;        // carried as data
  uint8_t order;       // promotion order, carried as data
  uint8_t zero;
};
static_assert(sizeof(ELTYPE_ATTRIBS) == 8);

enum : uint8_t { ETC_CHAR = 1, ETC_NUMBER = 2, ETC_OTHER = 4, ETC_FLOAT = 16 };

extern const ELTYPE_ATTRIBS ELTYPE_PROPS[ET_COUNT];

// Header fields.
inline unsigned pocket_kind(const Pocket* p) { return unsigned(p->header & 0xF); }
inline unsigned pocket_rank(const Pocket* p) { return unsigned((p->header >> 4) & 0xF); }
inline unsigned pocket_type(const Pocket* p) { return unsigned((p->header >> 8) & 0xF); }
inline uint64_t* pocket_dims(Pocket* p) { return reinterpret_cast<uint64_t*>(p) + 2; }
inline const uint64_t* pocket_dims(const Pocket* p) { return reinterpret_cast<const uint64_t*>(p) + 2; }
inline uint64_t* pocket_words(Pocket* p) { return reinterpret_cast<uint64_t*>(p); }
inline bool is_char_type(unsigned type) { return type < ET_COUNT && (ELTYPE_PROPS[type].klass & ETC_CHAR); }

// Address of word 2 + rank: the first element or item pointer.
inline void* arraystart(const Pocket* p) {
  return const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(p)) + 2 + pocket_rank(p);
}
// Item slots of a nested block.
inline Pocket** array_items(const Pocket* p) { return static_cast<Pocket**>(arraystart(p)); }

// A new block of `type` and `rank` with the dimensions copied from `shape`
// (not read when rank is 0). Simple data is uninitialised except the last data
// word, which is zeroed so that padding carries no stale bytes; nested item slots
// are null. Checks in order: type >= 14 reports 11, rank >= 16 reports 4, an
// element count, word count or byte size that does not fit reports 10, as does
// an allocation failure. Returns null after reporting.
Pocket* mkarray(uint32_t type, uint32_t rank, const uint64_t* shape);

// Raw block of `words` words (16-byte placement rule applied); contents
// undefined. When the size does not fit or memory ran out: with an error
// handler installed, raises 10 (handler, then ApSignal); with none, returns
// null, so a caller that must not go on raises 10 itself (which then only
// throws).
Pocket* alloc_array_block(uint64_t words, uint32_t type, uint32_t rank);

// Words of data that `count` elements of `type` need, as mkarray sizes them
// (no prototype slot); false when that does not fit in 64 bits.
bool array_data_words(uint32_t type, uint64_t count, uint64_t* words);

// Number of elements; an empty nested array counts its prototype slot (1).
uint64_t array_count(const Pocket* p);
// Plain product of the dimensions (1 for a scalar).
uint64_t array_count_dims(const Pocket* p);

// Frees a block (and a nested block's items, recursively). A block whose kind
// is neither 7 nor 15 is left alone. Always returns null: `slot = array_free(slot)`.
Pocket* array_free(Pocket* p);

// Owns a block: frees it (and a nested block's items) when the owner goes.
struct PocketFree {
  void operator()(Pocket* p) const { array_free(p); }
};
using PocketPtr = std::unique_ptr<Pocket, PocketFree>;

// mkarray that raises its failure (ap_signal_error) instead of returning null.
PocketPtr array_new(uint32_t type, uint32_t rank, const uint64_t* shape);

// Shortens a simple vector in place to its first `count` elements (at most its
// present count): the dimension, word 0 and a zero tail after the last element
// in the last word in use. The words after it stay allocated.
void array_shrink(Pocket* p, uint64_t count);
