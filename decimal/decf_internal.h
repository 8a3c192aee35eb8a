// Shared helpers of the decimal layer's sources: moving values between the
// public apldecf128 and decNumber's decQuad, and the thread's context as
// decNumber's decContext. Not part of the public interface.
//
// Tested through tests/decimal/.
#pragma once

#include <bit>

#include "decimal/decf.h"
#include "decimal/decquad_compare.h"

static_assert(sizeof(apldecf128) == sizeof(decQuad));
static_assert(sizeof(decf_context) == sizeof(decContext));

namespace decf_detail {

inline decQuad dq(apldecf128 x) { return std::bit_cast<decQuad>(x); }
inline apldecf128 av(const decQuad& x) { return std::bit_cast<apldecf128>(x); }

// The calling thread's context in decNumber's form.
inline decContext* ctx() { return reinterpret_cast<decContext*>(&get_thread_context()->context); }

inline apldecf128 positive_zero() {
  decQuad z;
  decQuadZero(&z);
  return av(z);
}

// 0 - x with the zero's exponent that of x: decQuadMinus, except that a zero
// gets the sign that the subtraction gives (+0, or -0 when rounding toward
// minus infinity).
inline decQuad zero_minus(const decQuad& x, decContext* set) {
  decQuad r;
  decQuadMinus(&r, &x, set);
  if (decQuadIsZero(&r) && set->round == DEC_ROUND_FLOOR) {
    decQuad negative;
    decQuadCopyNegate(&negative, &r);
    return negative;
  }
  return r;
}

// The scaling guard shared by scalbnd128 and the double conversion: an
// exponent below this gives +0 without consulting decNumber.
constexpr int32_t kScaleFloor = -12356;

}  // namespace decf_detail
