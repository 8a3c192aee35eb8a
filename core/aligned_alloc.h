// Aligned allocation in the form of posix_memalign, with the C runtime's
// error numbers as its result. Nothing in the system calls it; it is kept for
// programs of the family that link the library.
//
// Tested by tests/core/aligned_alloc_test.cpp.
#pragma once

#include <cstdint>

// Stores in *out a block of `size` bytes aligned to `alignment` (a power of
// two and a multiple of the pointer size), to be released with free(), and
// returns 0. On failure returns 12 when memory ran out and 22 for anything
// else (an alignment of another form), leaving *out untouched.
int aligned_alloc_errno(void** out, uint64_t alignment, uint64_t size);
