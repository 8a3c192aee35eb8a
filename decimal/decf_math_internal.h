// Helpers shared by the elementary functions' sources: decimal constants
// parsed once, short names for the layer's operations, the directed-mode
// settling probe of the same-sign series. Not part of the public interface.
//
// Tested through tests/decimal_math/.
#pragma once

#include "decimal/cordic.h"
#include "decimal/decf_internal.h"
#include "decimal/decf_math.h"

namespace decf_math {

using decf_detail::av;
using decf_detail::ctx;
using decf_detail::dq;

// A constant from its text, parsed exactly with a private context (no flags
// reach any thread's status).
inline apldecf128 lit(const char* text) {
  decContext set;
  decContextDefault(&set, DEC_INIT_DECQUAD);
  decQuad q;
  decQuadFromString(&q, text, &set);
  return av(q);
}

inline apldecf128 add(apldecf128 a, apldecf128 b) { return decf_add(a, b); }
inline apldecf128 sub(apldecf128 a, apldecf128 b) { return decf_sub(a, b); }
inline apldecf128 mul(apldecf128 a, apldecf128 b) { return decf_mul(a, b); }
inline apldecf128 div(apldecf128 a, apldecf128 b) { return decf_div(a, b); }
inline apldecf128 neg(apldecf128 a) { return decf_negate(a); }
inline apldecf128 u32(uint32_t n) { return decf_from_uint32(n); }

// A NaN argument as arithmetic passes it on: quiet, with the invalid flag when
// it was signalling.
inline apldecf128 propagate_nan(apldecf128 x) {
  decQuad q = dq(x), r;
  decQuadPlus(&r, &q, ctx());
  return av(r);
}

// ScaleB by a decimal integer, without the layer's floor guard.
inline apldecf128 scaleb(apldecf128 x, apldecf128 n) {
  decQuad a = dq(x), b = dq(n), r;
  decQuadScaleB(&r, &a, &b, ctx());
  return av(r);
}

// Whether a same-sign series has settled: the pass left the sum unchanged,
// or, under rounding toward plus or minus infinity, the addend would leave it
// unchanged when added with rounding half even (probe without flags).
inline bool settled(apldecf128 next, apldecf128 sum, apldecf128 addend) {
  if (decf_eq(next, sum)) return true;
  decContext* set = ctx();
  if (set->round != DEC_ROUND_CEILING && set->round != DEC_ROUND_FLOOR) return false;
  decContext probe = *set;
  probe.round = DEC_ROUND_HALF_EVEN;
  decQuad s = dq(sum), t = dq(addend), r;
  decQuadAdd(&r, &s, &t, &probe);
  return decf_eq(av(r), sum) != 0;
}

// The fixed-point form of x, and back.
inline dec_fixed fixed(apldecf128 x) { return dec128_to_dec_fixed(x); }
inline apldecf128 decimal(dec_fixed v) { return dec_fixed_to_dec128(v); }

}  // namespace decf_math
