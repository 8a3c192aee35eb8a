// Large array blocks kept for reuse: a freed block of 4 MiB or more is held
// (at most 4 blocks and 256 MiB together) and handed to the next large
// allocation it fits, so a command repeated on a large array pays no page
// faults for its blocks after the first call. A block is reused only for a
// request of at least half its size. Thread-safe.
//
// Used by core/pocket.cpp for the memory of every array block. Tested by
// tests/core/block_reuse_test.cpp.
#pragma once

#include <cstddef>

constexpr size_t BLOCK_REUSE_MIN_BYTES = size_t(4) << 20;
constexpr size_t BLOCK_REUSE_MAX_BLOCKS = 4;
constexpr size_t BLOCK_REUSE_MAX_BYTES = size_t(256) << 20;

// Memory for a block of `bytes` bytes, 16-byte aligned (large blocks on a
// 2 MiB boundary, asking for huge pages); null when there is none.
void* block_memory_allocate(size_t bytes);
// Releases memory from block_memory_allocate (or any malloc memory): a large
// block is kept for reuse, the oldest kept blocks giving way when over the
// bounds; anything else is freed.
void block_memory_release(void* mem);
// Frees every kept block (tests; a process that wants its memory back).
void block_memory_trim();
// Blocks and bytes kept now.
size_t block_memory_kept_count();
size_t block_memory_kept_bytes();
