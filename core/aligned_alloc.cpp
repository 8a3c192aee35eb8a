// Aligned allocation with an errno result (see aligned_alloc.h).
#include "core/aligned_alloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// Wraps posix_memalign, reducing its result to 0, ENOMEM or EINVAL.
static_assert(sizeof(size_t) == sizeof(uint64_t), "sizes pass unchanged");

int aligned_alloc_errno(void** out, uint64_t alignment, uint64_t size) {
  // A local receives the block, since POSIX lets a failed call null its pointer argument.
  void* block = nullptr;
  const int rc = posix_memalign(&block, size_t(alignment), size_t(size));
  if (rc == 0) {
    *out = block;
    return 0;
  }
  return rc == ENOMEM ? ENOMEM : EINVAL;
}
