// Array blocks: creation, counting and freeing. See pocket.h for the layout.
#include "core/pocket.h"

#include "core/allocation_failed.h"
#include "core/block_reuse.h"

#include <cstdlib>
#include <cstring>

#include "core/error.h"

const ELTYPE_ATTRIBS ELTYPE_PROPS[ET_COUNT] = {
    //  class bytes log2bits log2bytes char code order
    {1, 1, 3, 0, 3, 1, 7, 0},    // 0 one-byte character (older form)
    {2, 0, 0, 0, 0, 1, 0, 0},    // 1 bit
    {2, 1, 3, 0, 0, 1, 1, 0},    // 2 8-bit integer
    {2, 2, 4, 1, 0, 1, 2, 0},    // 3 16-bit integer
    {2, 4, 5, 2, 0, 1, 3, 0},    // 4 32-bit integer
    {18, 8, 6, 3, 0, 1, 5, 0},   // 5 64-bit float
    {4, 8, 6, 3, 0, 1, 11, 0},   // 6 nested
    {1, 1, 3, 0, 2, 1, 8, 0},    // 7 one-byte character
    {1, 2, 4, 1, 3, 1, 9, 0},    // 8 two-byte character
    {1, 4, 5, 2, 4, 1, 10, 0},   // 9 four-byte character
    {18, 16, 7, 4, 0, 1, 6, 0},  // 10 complex
    {6, 16, 7, 4, 0, 1, 4, 0},   // 11 16-byte type without converters
    {18, 16, 7, 4, 0, 2, 5, 0},  // 12 decimal128
    {18, 16, 7, 4, 0, 2, 5, 0},  // 13 second decimal form
};

namespace {
// A block of `words` words or null (a size that does not fit, or no memory).
Pocket* block_memory(uint64_t words, uint32_t type, uint32_t rank) {
  uint64_t pad = 0;
  if (type < ET_COUNT && ELTYPE_PROPS[type].log2bits == 7) pad = rank & 1;
  uint64_t total = words + pad;
  if (total < words || total > (UINT64_MAX >> 3)) return nullptr;
  void* mem = block_memory_allocate(size_t(total * 8));
  if (!mem) return nullptr;
  return reinterpret_cast<Pocket*>(static_cast<uint64_t*>(mem) + pad);
}
}  // namespace

namespace {
thread_local bool allocation_failed_flag = false;
}  // namespace

bool array_allocation_failed_take() {
  const bool failed = allocation_failed_flag;
  allocation_failed_flag = false;
  return failed;
}

Pocket* alloc_array_block(uint64_t words, uint32_t type, uint32_t rank) {
  Pocket* p = block_memory(words, type, rank);
  if (!p) {
    allocation_failed_flag = true;
    // A program that installed a handler (worbex's raiser) has the failure
    // raised; a host without one gets null, as from mkarray.
    if (error_callback()) ap_error10();
  }
  return p;
}

bool array_data_words(uint32_t type, uint64_t count, uint64_t* words) {
  const unsigned l = ELTYPE_PROPS[type].log2bits;
  if (l < 6) {
    const unsigned per_word_log2 = 6 - l;
    *words = (count >> per_word_log2) + ((count & ((uint64_t(1) << per_word_log2) - 1)) != 0);
    return true;
  }
  if (l == 6) {
    if (count >> 63) return false;
    *words = count;
    return true;
  }
  if (count >> 62) return false;
  *words = 2 * count;
  return true;
}

namespace {
// mkarray's work: the block, or null with the error number in *code.
Pocket* fail(int* code, int value) {
  *code = value;
  return nullptr;
}

Pocket* make_block(uint32_t type, uint32_t rank, const uint64_t* shape, int* code) {
  if (type >= ET_COUNT) return fail(code, 11);
  if (rank >= 16) return fail(code, 4);

  uint64_t count = 1;
  bool overflow = false;
  for (uint32_t i = 0; i < rank; ++i) {
    uint64_t d = shape[i];
    if (d == 0) {  // an empty axis makes the array empty whatever came before
      count = 0;
      overflow = false;
      break;
    }
    uint64_t next = count * d;
    if (next / d != count) overflow = true;
    count = next;
  }
  if (overflow) return fail(code, 10);

  uint64_t data;
  if (!array_data_words(type, count, &data)) return fail(code, 10);
  // Every block must also be addressable in bytes: refuse a word count whose
  // byte size would wrap.
  uint64_t n = data + rank + 2;
  if (n < data) return fail(code, 10);
  if (type == ET_NESTED && count == 0) {
    if (++n == 0) return fail(code, 10);
  }
  if (n > (UINT64_MAX >> 4)) return fail(code, 10);

  Pocket* p = block_memory(n, type, rank);
  if (!p) return fail(code, 10);
  if (type == ET_NESTED) {
    std::memset(p, 0, size_t(n * 8));
  } else if (data) {
    // The padding after the last element is zero, so that a block's words
    // (sent whole over the channel, shown by hex) never carry stale heap bytes.
    pocket_words(p)[n - 1] = 0;
  }
  p->nwords = n;
  p->header = uint64_t(type == ET_NESTED ? KIND_NESTED : KIND_SIMPLE) | uint64_t(rank) << 4 | uint64_t(type) << 8;
  if (rank) std::memcpy(pocket_dims(p), shape, size_t(rank) * 8);
  return p;
}
}  // namespace

Pocket* mkarray(uint32_t type, uint32_t rank, const uint64_t* shape) {
  int code = 0;
  Pocket* p = make_block(type, rank, shape, &code);
  if (!p) {
    allocation_failed_flag = code == 10;
    raise_error_callback(code);
  }
  return p;
}

uint64_t array_count_dims(const Pocket* p) {
  uint64_t c = 1;
  const uint64_t* d = pocket_dims(p);
  for (unsigned i = 0, r = pocket_rank(p); i < r; ++i) c *= d[i];
  return c;
}

uint64_t array_count(const Pocket* p) {
  uint64_t c = array_count_dims(p);
  if (c == 0 && pocket_type(p) == ET_NESTED) return 1;
  return c;
}

Pocket* array_free(Pocket* p) {
  if (!p) return nullptr;
  const unsigned kind = pocket_kind(p);
  if (kind == KIND_NESTED) {
    Pocket** items = array_items(p);
    for (uint64_t i = 0, n = array_count(p); i < n; ++i) array_free(items[i]);
  } else if (kind != KIND_SIMPLE) {
    return nullptr;
  }
  p->header &= ~uint64_t(0xF);
  block_memory_release(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(15)));
  return nullptr;
}

PocketPtr array_new(uint32_t type, uint32_t rank, const uint64_t* shape) {
  int code = 0;
  Pocket* p = make_block(type, rank, shape, &code);
  if (!p) {
    allocation_failed_flag = code == 10;
    ap_signal_error(code);
  }
  return PocketPtr(p);
}

void array_shrink(Pocket* p, uint64_t count) {
  const uint32_t type = pocket_type(p);
  uint64_t data = 0;
  array_data_words(type, count, &data);  // fits: the block already held more
  pocket_dims(p)[0] = count;
  p->nwords = 3 + data;
  if (data == 0) return;
  // Zero what follows the last element in its word. Elements lie in address
  // order, so the bytes in use are the low bytes of the little-endian word;
  // within a byte of bits the first element is the most significant bit, so
  // a byte in part use keeps its high bits.
  const uint64_t bits = count << ELTYPE_PROPS[type].log2bits;
  const unsigned used = unsigned(bits & 63);
  if (used == 0) return;
  const unsigned whole = used / 8, part = used % 8;
  uint64_t keep = whole ? ~uint64_t(0) >> (64 - 8 * whole) : 0;
  if (part) keep |= uint64_t(uint8_t(0xFF << (8 - part))) << (8 * whole);
  pocket_words(p)[p->nwords - 1] &= keep;
}
