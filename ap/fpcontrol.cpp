// Floating-point control routines (see fpcontrol.h).
#include "ap/fpcontrol.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace {
alignas(16) unsigned char x87_area[108];

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
bool is_inf_or_nan(double d) { return (bits_of(d) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL; }

// Puts back the floats of elements [0, count) from the integers that narrowing
// stored in the first 4*count bytes. Back to front: float k occupies the bytes
// of integers 2k and 2k+1, which have been consumed by then.
void rebuild_floats(double* v, uint64_t count) {
  auto* bytes = reinterpret_cast<unsigned char*>(v);
  for (uint64_t k = count; k-- > 0;) {
    int32_t i;
    std::memcpy(&i, bytes + 4 * k, 4);
    double d = double(i);
    std::memcpy(bytes + 8 * k, &d, 8);
  }
}
}  // namespace

uint32_t fp_get_mxcsr() { return _mm_getcsr(); }
void fp_set_mxcsr(uint32_t value) { _mm_setcsr(value); }
void fp_reset_mxcsr() { _mm_setcsr(0x1F80); }
void fp_clear_zero_overflow() { _mm_setcsr(_mm_getcsr() & ~uint32_t(0x0C)); }

void x87_save() { __asm__ volatile("fnsave %0" : "=m"(x87_area)); }
void x87_restore() { __asm__ volatile("frstor %0" : : "m"(x87_area)); }

FpControlWords fp_control_words_save() {
  FpControlWords w{};
  w.mxcsr = _mm_getcsr();
  __asm__ volatile("fnstcw %0" : "=m"(w.x87_control));
  return w;
}

void fp_control_words_restore(const FpControlWords& w) {
  _mm_setcsr(w.mxcsr);
  __asm__ volatile("fldcw %0" : : "m"(w.x87_control));
}

int fp_demote_to_int32(double* v, uint64_t n) {
  auto* bytes = reinterpret_cast<unsigned char*>(v);
  uint64_t i = 0;
  for (; i < n; ++i) {
    double d;
    std::memcpy(&d, bytes + 8 * i, 8);
    if (is_inf_or_nan(d)) {
      rebuild_floats(v, i);
      return 2;
    }
    if (!(d > -2147483649.0 && d < 2147483648.0)) break;  // outside int32
    int32_t k = int32_t(d);
    if (double(k) != d) break;  // has a fraction
    if (k == 0) {                // a negative zero becomes a positive zero
      const double zero = 0.0;
      std::memcpy(bytes + 8 * i, &zero, 8);
    }
    std::memcpy(bytes + 4 * i, &k, 4);
  }
  if (i == n) return 0;

  // Not whole: make the rest of the vector's negative zeros positive, stop at
  // an infinity or NaN, and give the narrowed prefix its floats back. Only an
  // exact negative zero is changed; negative subnormals keep their sign.
  int result = 1;
  for (uint64_t j = i + 1; j < n; ++j) {
    double d;
    std::memcpy(&d, bytes + 8 * j, 8);
    if (is_inf_or_nan(d)) {
      result = 2;
      break;
    }
    if (bits_of(d) == 0x8000000000000000ULL) {
      d = 0.0;
      std::memcpy(bytes + 8 * j, &d, 8);
    }
  }
  rebuild_floats(v, i);
  return result;
}

void* copy_units32(void* dst, const void* src, uint64_t n) {
  std::memmove(dst, src, size_t(n) * 4);
  return dst;
}
