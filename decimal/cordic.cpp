// Fixed-point CORDIC core: conversions, primitives and the three modes.
//
// The 128-step loop reads shift and table entry from one compile-time record
// per step (a fully unrolled loop outgrows the instruction cache and runs
// slower), in two runs: shifts below 64 on both words, then shifts of 64 and
// more, where only the sign-extended high word remains. Each step's direction
// is applied without a branch: with m = 0 or all ones from the sign of the
// steering value, (d ^ m) - m is d or -d. All arithmetic is unsigned (64-bit
// word pairs with carries in the loop, unsigned 128-bit integers elsewhere),
// so it wraps and is never undefined; arithmetic right shifts fill in the
// sign.
//
// Cost: the loop is about 128 x (two shifts and three two-word adds); the
// conversions are a digit loop, and a digit split plus one decQuad addition.
//
// Tested by tests/decimal_math/cordic_test.cpp and the reference-model runner.
#include "decimal/cordic.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "decimal/cordic_table.h"
#include "decimal/decf_internal.h"

using namespace decf_detail;

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr u128 to_u(cordic_data::Words w) { return (static_cast<u128>(w.hi) << 64) | w.lo; }
constexpr u128 to_u(dec_fixed v) { return (static_cast<u128>(v.hi) << 64) | v.lo; }
constexpr dec_fixed to_f(u128 v) { return dec_fixed{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}; }

// All ones when v is negative as a two's-complement value, else 0.
constexpr u128 sign_mask(u128 v) {
  return static_cast<u128>(static_cast<__int128>(static_cast<int64_t>(static_cast<uint64_t>(v >> 64)) >> 63));
}

// Arithmetic shift right by 0..127 bits (general form, for the primitive).
constexpr u128 sar(u128 v, unsigned bits) {
  if (bits == 0) return v;
  return (v >> bits) | (sign_mask(v) << (128 - bits));
}

constexpr u128 kTenPow37 = to_u(cordic_data::kOne);

// The schedule with each step's table entry beside its shift, built once at
// compile time so that the loop reads one record per step.
struct Step {
  u128 entry;
  unsigned shift;
};
struct Steps {
  Step step[128];
};
constexpr Steps make_steps() {
  Steps out{};
  for (unsigned j = 0; j < 128; ++j) {
    const unsigned s = cordic_data::kSchedule[j];
    out.step[j] = Step{to_u(cordic_data::kAtanh[s - 1]), s};
  }
  return out;
}
constexpr Steps kSteps = make_steps();

// The steps whose shift is below 64 come first in the schedule.
constexpr unsigned count_small_steps() {
  unsigned n = 0;
  for (unsigned j = 0; j < 128; ++j) n += cordic_data::kSchedule[j] < 64 ? 1 : 0;
  return n;
}
constexpr unsigned kSmallSteps = count_small_steps();
static_assert(kSmallSteps == 67 && cordic_data::kSchedule[kSmallSteps] == 64);

// The loop works on 64-bit word pairs, so that the compiler keeps all three
// working values in registers (its 128-bit code spills halves through memory).
struct Pair {
  uint64_t lo, hi;
};
inline Pair pair(u128 v) { return Pair{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)}; }
inline u128 joined(Pair p) { return (static_cast<u128>(p.hi) << 64) | p.lo; }

// All ones when the pair is negative, else 0.
inline uint64_t negative_mask(const Pair& p) { return static_cast<uint64_t>(static_cast<int64_t>(p.hi) >> 63); }

// v + ((d ^ m) - m) for m = 0 or all ones: v + d or v - d. (d ^ m) - m is
// (d ^ m) + (m & 1), so the 1 enters as the carry into the low word.
inline void add_directed(Pair& v, const Pair& d, uint64_t m) {
#if defined(__x86_64__)
  unsigned long long lo, hi;
  const unsigned char carry = _addcarry_u64(static_cast<unsigned char>(m & 1), v.lo, d.lo ^ m, &lo);
  _addcarry_u64(carry, v.hi, d.hi ^ m, &hi);
  v = Pair{lo, hi};
#else
  v = pair(joined(v) + (joined(Pair{d.lo ^ m, d.hi ^ m}) + (m & 1)));
#endif
}

// Arithmetic shifts of a pair: by 1..63 bits, and by 64..127 bits.
inline Pair shift_small(const Pair& v, unsigned s) {
  return Pair{(v.lo >> s) | (v.hi << (64 - s)), static_cast<uint64_t>(static_cast<int64_t>(v.hi) >> s)};
}
inline Pair shift_large(const Pair& v, unsigned s) {
  const int64_t h = static_cast<int64_t>(v.hi) >> (s - 64);
  return Pair{static_cast<uint64_t>(h), static_cast<uint64_t>(h >> 63)};
}

// One step of each mode: m = 0 means the step adds (x + (y >> s), z - t),
// all ones that it subtracts. z - t is z + (t ^ ~m) - ~m.
template <Pair (*Shift)(const Pair&, unsigned)>
inline void exp_step(Pair& x, Pair& z, const Step& st) {
  const uint64_t m = negative_mask(z);
  add_directed(x, Shift(x, st.shift), m);
  add_directed(z, pair(st.entry), ~m);
}

template <Pair (*Shift)(const Pair&, unsigned)>
inline void hyperbolic_step(Pair& x, Pair& y, Pair& z, uint64_t m, const Step& st) {
  const Pair dx = Shift(y, st.shift), dy = Shift(x, st.shift);
  add_directed(x, dx, m);
  add_directed(y, dy, m);
  add_directed(z, pair(st.entry), ~m);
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
  // The magnitude's 39 decimal digits, most significant first: the quotient q
  // by 10^9 is digits[0..29], the remainder r digits[30..38].
  uint8_t digits[39];
  constexpr uint64_t kTen19 = 10000000000000000000ULL;
  const uint64_t low19 = static_cast<uint64_t>(magnitude % kTen19);
  const u128 rest = magnitude / kTen19;
  const uint64_t mid19 = static_cast<uint64_t>(rest % kTen19);
  uint64_t top = static_cast<uint64_t>(rest / kTen19);  // below 10
  uint64_t mid = mid19, low = low19;
  for (int i = 38; i >= 20; --i, low /= 10) digits[i] = static_cast<uint8_t>(low % 10);
  for (int i = 19; i >= 1; --i, mid /= 10) digits[i] = static_cast<uint8_t>(mid % 10);
  digits[0] = static_cast<uint8_t>(top);
  // q x 10^-28 and r x 10^-37, both exact (30 and 9 digits), then their sum
  // under the thread's context: the one rounding, to 34 digits by its mode.
  uint8_t q_bcd[DECQUAD_Pmax] = {}, r_bcd[DECQUAD_Pmax] = {};
  for (int i = 0; i < 30; ++i) q_bcd[DECQUAD_Pmax - 30 + i] = digits[i];
  for (int i = 0; i < 9; ++i) r_bcd[DECQUAD_Pmax - 9 + i] = digits[30 + i];
  decQuad q, r, sum;
  decQuadFromBCD(&q, -28, q_bcd, 0);
  decQuadFromBCD(&r, -37, r_bcd, 0);
  decQuadAdd(&sum, &q, &r, ctx());
  apldecf128 result = av(sum);
  if (negative) result = decf_negate(result);
  return result;
}

dec_fixed cordic_exp(dec_fixed z) {
  Pair x = pair(to_u(cordic_data::kStart)), zz = pair(to_u(z));
  for (unsigned j = 0; j < kSmallSteps; ++j) exp_step<shift_small>(x, zz, kSteps.step[j]);
  for (unsigned j = kSmallSteps; j < 128; ++j) exp_step<shift_large>(x, zz, kSteps.step[j]);
  return to_f(joined(x));
}

void cordic_sinh_cosh(cordic_work* w) {
  Pair x = pair(to_u(cordic_data::kStart)), y{0, 0}, z = pair(to_u(w->z));
  // Rotation steers by z: add while z >= 0.
  for (unsigned j = 0; j < kSmallSteps; ++j) hyperbolic_step<shift_small>(x, y, z, negative_mask(z), kSteps.step[j]);
  for (unsigned j = kSmallSteps; j < 128; ++j) hyperbolic_step<shift_large>(x, y, z, negative_mask(z), kSteps.step[j]);
  w->x = to_f(joined(x));
  w->y = to_f(joined(y));
  w->z = to_f(joined(z));
}

void cordic_atanh(cordic_work* w) {
  Pair x = pair(to_u(w->x)), y = pair(to_u(w->y)), z = pair(to_u(w->z));
  // Vectoring steers by y: add while y < 0.
  for (unsigned j = 0; j < kSmallSteps; ++j) hyperbolic_step<shift_small>(x, y, z, ~negative_mask(y), kSteps.step[j]);
  for (unsigned j = kSmallSteps; j < 128; ++j) hyperbolic_step<shift_large>(x, y, z, ~negative_mask(y), kSteps.step[j]);
  w->x = to_f(joined(x));
  w->y = to_f(joined(y));
  w->z = to_f(joined(z));
}

}  // extern "C"

static_assert(kTenPow37 == static_cast<u128>(10000000000000000000ULL) * 1000000000000000000ULL);
