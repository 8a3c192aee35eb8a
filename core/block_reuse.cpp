// Large array blocks kept for reuse. See block_reuse.h.
#include "core/block_reuse.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace {

// Large blocks start on a huge-page boundary and ask for huge pages: a fresh
// block of many megabytes otherwise costs one page fault (and one page of
// zeroing) per 4 KiB, which dominates commands that fill a new result once.
constexpr size_t kHugePage = size_t(2) << 20;
static_assert(BLOCK_REUSE_MIN_BYTES >= 2 * kHugePage, "kept blocks are all huge-page aligned");

struct Kept {
  void* mem;
  size_t bytes;  // usable size
};

struct Store {
  std::mutex mu;
  Kept blocks[BLOCK_REUSE_MAX_BLOCKS] = {};  // oldest first; null mem: unused tail
  size_t count = 0;
  size_t bytes = 0;

  void remove(size_t i) {
    bytes -= blocks[i].bytes;
    for (size_t j = i + 1; j < count; ++j) blocks[j - 1] = blocks[j];
    blocks[--count] = Kept{};
  }
};

// Never destroyed: blocks are released by exit handlers and other threads
// until the very end.
Store& store() {
  static Store* s = new Store;
  return *s;
}

// The smallest kept block that holds `bytes` and is at most twice as large.
void* take(size_t bytes) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t best = s.count;
  for (size_t i = 0; i < s.count; ++i) {
    const size_t have = s.blocks[i].bytes;
    if (have >= bytes && have / 2 <= bytes && (best == s.count || have < s.blocks[best].bytes)) best = i;
  }
  if (best == s.count) return nullptr;
  void* mem = s.blocks[best].mem;
  s.remove(best);
  return mem;
}

}  // namespace

void* block_memory_allocate(size_t bytes) {
  const bool large = bytes >= 2 * kHugePage;
  if (bytes >= BLOCK_REUSE_MIN_BYTES / 2)
    if (void* mem = take(bytes)) return mem;
  void* mem = nullptr;
  if (posix_memalign(&mem, large ? kHugePage : 16, bytes) != 0) return nullptr;
  if (large) madvise(mem, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return mem;
}

void block_memory_release(void* mem) {
  if (!mem) return;
  const size_t bytes = malloc_usable_size(mem);
  if (bytes < BLOCK_REUSE_MIN_BYTES || bytes > BLOCK_REUSE_MAX_BYTES) {
    std::free(mem);
    return;
  }
  void* evicted[BLOCK_REUSE_MAX_BLOCKS];
  size_t n_evicted = 0;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mu);
    while (s.count > 0 && (s.count == BLOCK_REUSE_MAX_BLOCKS || s.bytes + bytes > BLOCK_REUSE_MAX_BYTES)) {
      evicted[n_evicted++] = s.blocks[0].mem;
      s.remove(0);
    }
    s.blocks[s.count++] = Kept{mem, bytes};
    s.bytes += bytes;
  }
  for (size_t i = 0; i < n_evicted; ++i) std::free(evicted[i]);
}

void block_memory_trim() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  while (s.count > 0) {
    std::free(s.blocks[0].mem);
    s.remove(0);
  }
}

size_t block_memory_kept_count() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.count;
}

size_t block_memory_kept_bytes() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.bytes;
}
