// The per-thread decimal context, the layer's constants, the rounding-mode and
// accrued-exception functions, the class predicates and the two
// unsupported-conversion steps.
//
// Each thread's block is created on its first decimal operation from the
// template default_decf_context and never freed. Its pointer lives in one
// process-wide pthread key (allocated once, thread-safely) and, for speed, in
// a thread_local cache that set_thread_context keeps in step. Every block
// created is also chained on a process-wide list, so the blocks of finished
// threads stay reachable (they belong to the layer until the process ends).
// If no block can be allocated the thread falls back to a block of its own
// thread-local storage, so an operation never lacks a context.
//
// Tested by tests/decimal/decf_context_test.cpp.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "core/error.h"
#include "decimal/decf_internal.h"

using namespace decf_detail;

static_assert(offsetof(decf_context, digits) == offsetof(decContext, digits));
static_assert(offsetof(decf_context, emax) == offsetof(decContext, emax));
static_assert(offsetof(decf_context, emin) == offsetof(decContext, emin));
static_assert(offsetof(decf_context, round) == offsetof(decContext, round));
static_assert(offsetof(decf_context, traps) == offsetof(decContext, traps));
static_assert(offsetof(decf_context, status) == offsetof(decContext, status));
static_assert(offsetof(decf_context, clamp) == offsetof(decContext, clamp));
static_assert(sizeof(decf_thread_context::text_buffer) == 140);
static_assert(sizeof(decf_thread_context::digit_buffer) == 36);
// The layer's flag values are decNumber's IEEE-only set.
static_assert(DECF_INEXACT == DEC_Inexact && DECF_DIVISION_BY_ZERO == DEC_Division_by_zero &&
              DECF_UNDERFLOW == DEC_Underflow && DECF_OVERFLOW == DEC_Overflow &&
              DECF_INVALID == DEC_Invalid_operation);
static_assert(DECF_ROUND_CEILING == int{DEC_ROUND_CEILING} && DECF_ROUND_HALF_UP == int{DEC_ROUND_HALF_UP} &&
              DECF_ROUND_HALF_EVEN == int{DEC_ROUND_HALF_EVEN} && DECF_ROUND_DOWN == int{DEC_ROUND_DOWN} &&
              DECF_ROUND_FLOOR == int{DEC_ROUND_FLOOR});

namespace {
constexpr apldecf128 make(uint64_t hi, uint64_t lo) {
  apldecf128 v{};
  v.longs[0] = lo;
  v.longs[1] = hi;
  return v;
}
}  // namespace

extern "C" {
const apldecf128 DECF_ONE = make(0x2208000000000000ull, 0x0000000000000001ull);
const apldecf128 DECF_HALF = make(0x2207c00000000000ull, 0x0000000000000005ull);
const apldecf128 DECF_2P32 = make(0x2208000000000000ull, 0x0000000115afb57aull);
const apldecf128 DECF_2P31 = make(0x2208000000000000ull, 0x000000008c78af48ull);
const apldecf128 DECF_NEG2P31 = make(0xa208000000000000ull, 0x000000008c78af48ull);

const decf_context default_decf_context = {9, 6144, -6143, DECF_ROUND_HALF_EVEN, 0, 0, 1};
}

namespace {

pthread_key_t decf_context_tls_index;
pthread_once_t tls_once = PTHREAD_ONCE_INIT;
bool tls_ok = false;

thread_local decf_thread_context* cached_context = nullptr;
thread_local decf_thread_context fallback_context;

// Every block the layer allocated, so that none is ever unreachable.
struct OwnedBlock {
  decf_thread_context block;
  OwnedBlock* next;
};
std::atomic<OwnedBlock*> owned_blocks{nullptr};

void allocate_slot() { tls_ok = pthread_key_create(&decf_context_tls_index, nullptr) == 0; }

decf_thread_context* create_block() {
  auto* owned = new (std::nothrow) OwnedBlock;
  if (owned == nullptr) return &fallback_context;
  owned->next = owned_blocks.load(std::memory_order_relaxed);
  while (!owned_blocks.compare_exchange_weak(owned->next, owned, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
  return &owned->block;
}

}  // namespace

extern "C" bool decf_thread_init(void) {
  pthread_once(&tls_once, allocate_slot);
  return tls_ok;
}

extern "C" decf_thread_context* get_thread_context(void) {
  if (decf_thread_context* c = cached_context) [[likely]]
    return c;
  bool have_slot = decf_thread_init();
  decf_thread_context* c = nullptr;
  if (have_slot) c = static_cast<decf_thread_context*>(pthread_getspecific(decf_context_tls_index));
  if (c == nullptr) {
    c = create_block();
    c->context = default_decf_context;
    if (have_slot) pthread_setspecific(decf_context_tls_index, c);
  }
  cached_context = c;
  return c;
}

extern "C" void set_thread_context(decf_thread_context* context) {
  if (decf_thread_init()) pthread_setspecific(decf_context_tls_index, context);
  cached_context = context;
}

extern "C" int32_t fe_dec_getround(void) { return get_thread_context()->context.round; }

extern "C" int32_t fe_dec_setround(int32_t newmode) {
  switch (newmode) {
    case DECF_ROUND_CEILING:
    case DECF_ROUND_HALF_UP:
    case DECF_ROUND_HALF_EVEN:
    case DECF_ROUND_DOWN:
    case DECF_ROUND_FLOOR:
      get_thread_context()->context.round = newmode;
      return 0;
    default:
      return -1;
  }
}

extern "C" uint32_t decf_accrued_exception(void) {
  decf_context& c = get_thread_context()->context;
  uint32_t accrued = c.status & DECF_ACCRUED_MASK;
  c.status &= ~static_cast<uint32_t>(DECF_ACCRUED_MASK);
  return accrued;
}

// ---- predicates ----

extern "C" uint32_t decf_iszero(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsZero(&q);
}
extern "C" uint32_t decf_isnegative(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsSigned(&q) && !decQuadIsZero(&q) && !decQuadIsNaN(&q);
}
extern "C" uint32_t decf_ispositive(apldecf128 x) {
  decQuad q = dq(x);
  return !decQuadIsSigned(&q) && !decQuadIsZero(&q) && !decQuadIsNaN(&q);
}
extern "C" uint32_t decf_signbit(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsSigned(&q);
}
extern "C" uint32_t decf_isnan(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsNaN(&q);
}
extern "C" uint32_t decf_isinf(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsInfinite(&q);
}
extern "C" uint32_t decf_isfinite(apldecf128 x) {
  decQuad q = dq(x);
  return decQuadIsFinite(&q);
}

// ---- debugging hooks ----

extern "C" void debug_print_decf(const char*, apldecf128) {}
extern "C" void debug_decf(const apldecf128*) {}


// ---- conversions that do not exist ----

extern "C" apldecf128 dec128_unsupported_conversion(apldecf128) { ap_error16(); }
extern "C" apldecf128 dec128_unsupported_conversion_alt(apldecf128) { ap_error16(); }
