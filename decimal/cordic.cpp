// Fixed-point CORDIC core: conversions, primitives and the three modes.
//
// The 128-step loop is unrolled at compile time (the schedule is a constant
// table), so every shift has a constant count, and the direction of each step
// is applied without a branch: with m = 0 or all ones from the sign of the
// steering value, (d ^ m) - m is d or -d. All arithmetic is on unsigned
// 128-bit integers (wrapping, never undefined); an arithmetic right shift is
// the unsigned shift with the sign word filled in.
//
// Cost: the loop is about 128 x (two shifts and three adds); each conversion is
// a handful of decQuad operations.
//
// Tested by tests/decimal_math/cordic_test.cpp and the reference-model runner.
#include "decimal/cordic.h"

#include <utility>

#include "decimal/cordic_table.h"
#include "decimal/decf_internal.h"

using namespace decf_detail;

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 to_u(cordic_data::Words w) { return (static_cast<u128>(w.hi) << 64) | w.lo; }
constexpr u128 to_u(dec_fixed v) { return (static_cast<u128>(v.hi) << 64) | v.lo; }
constexpr dec_fixed to_f(u128 v) { return dec_fixed{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}; }

// All ones when v is negative as a two's-complement value, else 0.
constexpr u128 sign_mask(u128 v) { return (v >> 127) ? ~static_cast<u128>(0) : 0; }

// Arithmetic shift right by 0..127 bits.
constexpr u128 sar(u128 v, unsigned bits) {
  if (bits == 0) return v;
  return (v >> bits) | (sign_mask(v) << (128 - bits));
}

// d when m is 0, -d when m is all ones.
constexpr u128 apply_sign(u128 d, u128 m) { return (d ^ m) - m; }

constexpr u128 kTenPow37 = to_u(cordic_data::kOne);

template <size_t J>
constexpr u128 entry() {
  return to_u(cordic_data::kAtanh[cordic_data::kSchedule[J] - 1]);
}

// One step of each mode for schedule step J. m selects the direction: 0
// means the step adds (x + (y >> s), z - t), all ones that it subtracts.
template <size_t J>
inline void exp_step(u128& x, u128& z) {
  constexpr unsigned s = cordic_data::kSchedule[J];
  const u128 m = sign_mask(z);
  x += apply_sign(sar(x, s), m);
  z -= apply_sign(entry<J>(), m);
}

template <size_t J>
inline void hyperbolic_step(u128& x, u128& y, u128& z, u128 m) {
  constexpr unsigned s = cordic_data::kSchedule[J];
  const u128 dx = sar(y, s), dy = sar(x, s);
  x += apply_sign(dx, m);
  y += apply_sign(dy, m);
  z -= apply_sign(entry<J>(), m);
}

template <size_t... J>
inline void run_exp(u128& x, u128& z, std::index_sequence<J...>) {
  (exp_step<J>(x, z), ...);
}

template <size_t... J>
inline void run_rotation(u128& x, u128& y, u128& z, std::index_sequence<J...>) {
  // Rotation steers by z: add while z >= 0.
  ((hyperbolic_step<J>(x, y, z, sign_mask(z))), ...);
}

template <size_t... J>
inline void run_vectoring(u128& x, u128& y, u128& z, std::index_sequence<J...>) {
  // Vectoring steers by y: add while y < 0.
  ((hyperbolic_step<J>(x, y, z, ~sign_mask(y))), ...);
}

constexpr auto kSteps = std::make_index_sequence<128>{};

// The decimal 2^64, for rebuilding a 128-bit quotient.
apldecf128 two_pow_64() {
  static const apldecf128 value = [] {
    decContext set;
    decContextDefault(&set, DEC_INIT_DECQUAD);
    decQuad q;
    decQuadFromString(&q, "18446744073709551616", &set);
    return av(q);
  }();
  return value;
}

}  // namespace

extern "C" {

const dec_fixed DEC_FIXED_ONE = to_f(to_u(cordic_data::kOne));
const dec_fixed DEC_FIXED_TWO = to_f(to_u(cordic_data::kTwo));
const dec_fixed DEC_FIXED_MINUS_HALF_LN10 = to_f(to_u(cordic_data::kMinusHalfLn10));
const dec_fixed DEC_FIXED_MINUS_HALF_LN5 = to_f(to_u(cordic_data::kMinusHalfLn5));
const dec_fixed DEC_FIXED_START = to_f(to_u(cordic_data::kStart));

dec_fixed cordic_table_entry(uint32_t i) {
  if (i < 1 || i > 123) return dec_fixed{0, 0};
  return to_f(to_u(cordic_data::kAtanh[i - 1]));
}

uint32_t cordic_schedule_shift(uint32_t j) { return j < 128 ? cordic_data::kSchedule[j] : 0; }

dec_fixed dec_fixed_add(dec_fixed* a, dec_fixed b) { return *a = to_f(to_u(*a) + to_u(b)); }
dec_fixed dec_fixed_sub(dec_fixed* a, dec_fixed b) { return *a = to_f(to_u(*a) - to_u(b)); }
dec_fixed dec_fixed_shl(dec_fixed* a, uint32_t bits) { return *a = to_f(to_u(*a) << (bits & 127)); }
dec_fixed dec_fixed_sar(dec_fixed* a, uint32_t bits) { return *a = to_f(sar(to_u(*a), bits & 127)); }
dec_fixed dec_fixed_neg(dec_fixed* a) { return *a = to_f(0 - to_u(*a)); }
dec_fixed dec_fixed_mul_u32(dec_fixed* a, uint32_t factor) { return *a = to_f(to_u(*a) * factor); }
int32_t dec_fixed_unused(void) { return 0; }

dec_fixed dec128_to_dec_fixed(apldecf128 x) {
  // The value is coefficient x 10^exponent; times 10^37 and truncated toward
  // zero this keeps the coefficient's digits down to the 37th decimal.
  decQuad q = dq(x);
  if (!decQuadIsFinite(&q) || decQuadIsZero(&q)) return dec_fixed{0, 0};
  uint8_t bcd[DECQUAD_Pmax];
  const bool negative = decQuadGetCoefficient(&q, bcd) != 0;
  const int32_t shift = decQuadGetExponent(&q) + 37;  // power of ten to apply
  const int32_t keep = shift >= 0 ? DECQUAD_Pmax : DECQUAD_Pmax + shift;  // digits kept
  u128 v = 0;
  for (int32_t i = 0; i < keep; ++i) v = v * 10 + bcd[i];
  // 10^128 is a multiple of 2^128, so larger powers leave 0 modulo 2^128.
  for (int32_t n = shift > 128 ? 128 : shift; n > 0; --n) v *= 10;
  if (negative) v = 0 - v;
  return to_f(v);
}

apldecf128 dec_fixed_to_dec128(dec_fixed v) {
  u128 magnitude = to_u(v);
  const bool negative = (magnitude >> 127) != 0;
  if (negative) magnitude = 0 - magnitude;  // -2^127 becomes 2^127
  // Divide by 10^9: the high word directly, then the two 32-bit halves of the
  // low word with the running remainder.
  constexpr uint64_t kBillion = 1000000000;
  const uint64_t hi = static_cast<uint64_t>(magnitude >> 64), lo = static_cast<uint64_t>(magnitude);
  const uint64_t q_hi = hi / kBillion;
  uint64_t rem = hi % kBillion;
  const uint64_t part1 = (rem << 32) | (lo >> 32);
  const uint64_t q_mid = part1 / kBillion;
  rem = part1 % kBillion;
  const uint64_t part2 = (rem << 32) | (lo & 0xffffffffu);
  const uint64_t q_low = part2 / kBillion;
  rem = part2 % kBillion;
  const uint64_t q_lo64 = (q_mid << 32) | q_low;  // q_mid < 2^32 since rem < 10^9 < 2^32
  const apldecf128 q = decf_add(decf_mul(decf_from_int64(static_cast<int64_t>(q_hi)), two_pow_64()),
                                decf_from_uint64(q_lo64));
  apldecf128 result = decf_add(scalbnd128(q, -28), scalbnd128(decf_from_int64(static_cast<int64_t>(rem)), -37));
  if (negative) result = decf_negate(result);
  return result;
}

dec_fixed cordic_exp(dec_fixed z) {
  u128 x = to_u(cordic_data::kStart), zz = to_u(z);
  run_exp(x, zz, kSteps);
  return to_f(x);
}

void cordic_sinh_cosh(cordic_work* w) {
  u128 x = to_u(cordic_data::kStart), y = 0, z = to_u(w->z);
  run_rotation(x, y, z, kSteps);
  w->x = to_f(x);
  w->y = to_f(y);
  w->z = to_f(z);
}

void cordic_atanh(cordic_work* w) {
  u128 x = to_u(w->x), y = to_u(w->y), z = to_u(w->z);
  run_vectoring(x, y, z, kSteps);
  w->x = to_f(x);
  w->y = to_f(y);
  w->z = to_f(z);
}

}  // extern "C"

static_assert(kTenPow37 == static_cast<u128>(10000000000000000000ULL) * 1000000000000000000ULL);
