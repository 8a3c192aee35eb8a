// Shortest correctly rounded digits of a double from a table of 125-bit
// approximations of powers of five (the table-driven method published by
// Ulf Adams in 2018), with every truncated product checked at run time.
//
// Algorithm, for d = m2 x 2^e2 / 4 with the integer m2 (implicit bit set for
// normal doubles):
//   1. Small integers (d < 2^53 with no fraction bits) are printed directly:
//      below 2^53 a gap between doubles is at most 1, so every digit counts.
//   2. The rounding interval of d is [mm, mp] x 2^e2 (ends included when m2 is
//      even) with mv = 4 m2, mp = mv + 2 and mm = mv - 1, or mv - 2 except at
//      a power of two, where the gap below is half the gap above.
//   3. A decimal exponent e10 is chosen so that vr = floor(mv 2^e2 / 10^e10)
//      has at most 19 digits (17 or more for normal doubles); vp and vm are
//      the same floors of mp and mm. Each floor is a 55 x 125-bit product
//      shifted right by j >= 118 bits (e2 >= 0: 2^e2 / 10^e10 = table[q] / 2^j
//      with table[q] from above; e2 < 0: table[i] / 2^j with table[i] from
//      below). The table script checks j and the table bounds for every
//      binary exponent.
//   4. Each product is checked: the table entry differs from the exact factor
//      by at most 1, so the truncated product differs from the exact quotient
//      by at most m / 2^j (< 2^-63 of a unit). When the discarded low bits
//      show that the exact quotient cannot lie across an integer from the
//      computed one, the floor is right; otherwise the quotient is tested for
//      being an exact integer (then the floor is right too), and failing that
//      the function gives up and the caller runs the big-integer loop. So no
//      result rests on an unproven rounding of the table; the give-up case
//      needs the exact quotient within 2^-63 of an integer and does not occur
//      among any of the doubles the tests try.
//   5. Whether vr, vm and vp are exact (their quotient an integer) is known
//      exactly: e2 >= 0, 5^e10 divides the numerator; e2 < 0, 2^q does.
//   6. Digits are removed from vr, vp and vm while a shorter number still lies
//      in the interval; the last removed digit of vr (and whether all others
//      were zero) rounds the kept digits to nearest, ties to even, and a
//      result equal to an excluded lower end is raised by one.
// These are the digits of the big-integer loop (Steele and White's free-format
// digits as refined by Gay): shortest, closest, even on a tie.
//
// Widths: m < 2^55; a table entry < 2^126 (its high word < 2^62); so the
// partial products are < 2^119 and < 2^117 and their sum < 2^118; the largest
// vp over all doubles is 3599131035634556906 < 2^62 (19 digits).
//
// Tried before: the big-integer digit loop run on 128-bit integers (one
// quotient digit per step) took 2.3-2.9 times as long as std::to_chars on
// everyday doubles and covered only doubles of moderate size; it was removed.
// Removing one digit per step in the common case (three divisions for each of
// up to 18 digits) was replaced by steps of 8, 8, 4, 2 and 1 digits.
//
// Cost: six 64x64-bit multiplications and, in the common case, at most 15
// divisions by constants; the digit removal with exact ends (rare) at most 60.
//
// Tested by tests/decimal/dtoa_test.cpp.
#include "decimal/dtoa_shortest.h"

#include <cstring>

#include "decimal/dtoa_pow5_table.h"

namespace {

using U128 = unsigned __int128;

constexpr int kMantissaBits = 52;
constexpr int kExponentBias = 1023;

// Bit length of 5^e for 0 <= e <= 3528 (checked by the table script).
inline int pow5bits(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 1217359u) >> 19) + 1; }
// floor(log10(2^e)) for 0 <= e <= 1650.
inline int log10_pow2(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 78913u) >> 18); }
// floor(log10(5^e)) for 0 <= e <= 2620.
inline int log10_pow5(int e) { return static_cast<int>((static_cast<std::uint32_t>(e) * 732923u) >> 20); }

// 5^0 .. 5^23; 5^23 < 2^55 <= 5^24, so no numerator below 2^55 is a multiple
// of a higher power.
constexpr int kMaxPow5Divisor = 23;
struct Pow5Table {
  std::uint64_t v[kMaxPow5Divisor + 1];
  constexpr Pow5Table() : v() {
    v[0] = 1;
    for (int i = 1; i <= kMaxPow5Divisor; ++i) v[i] = v[i - 1] * 5;
  }
};
constexpr Pow5Table kSmallPow5;

inline bool multiple_of_pow5(std::uint64_t x, int q) { return q <= kMaxPow5Divisor && x % kSmallPow5.v[q] == 0; }
inline bool multiple_of_pow2(std::uint64_t x, int q) {
  return q < 64 && (x & ((std::uint64_t{1} << q) - 1)) == 0;
}

// floor(m x t / 2^j) for 64 <= j < 128 + 64, with the discarded low j bits
// split as (frac_hi, frac_lo): frac = frac_hi x 2^64 + frac_lo.
struct Shifted {
  std::uint64_t value;
  U128 frac_hi;
  std::uint64_t frac_lo;
  U128 frac_hi_max;  // 2^(j - 64) - 1
};

inline Shifted mul_shift(std::uint64_t m, const std::uint64_t* t, int j) {
  const U128 b0 = static_cast<U128>(m) * t[0];  // < 2^119
  const U128 b2 = static_cast<U128>(m) * t[1];  // < 2^117
  const U128 sum = b2 + (b0 >> 64);             // floor(m t / 2^64) < 2^118
  const int s = j - 64;
  Shifted r;
  r.value = static_cast<std::uint64_t>(sum >> s);
  r.frac_hi_max = (static_cast<U128>(1) << s) - 1;
  r.frac_hi = sum & r.frac_hi_max;
  r.frac_lo = static_cast<std::uint64_t>(b0);
  return r;
}

// The table factor is above the exact one by at most 1: the computed value
// exceeds the exact quotient by at most m / 2^j, so it can only have crossed
// an integer when frac < m.
inline bool proven_from_above(const Shifted& r, std::uint64_t m) { return r.frac_hi != 0 || r.frac_lo >= m; }
// The table factor is below the exact one by less than 1: the computed value
// lies below the exact quotient by less than m / 2^j, so it can only have
// missed an integer when frac + m > 2^j.
inline bool proven_from_below(const Shifted& r, std::uint64_t m) {
  return r.frac_hi != r.frac_hi_max || static_cast<U128>(r.frac_lo) + m <= (static_cast<U128>(1) << 64);
}

constexpr std::uint64_t kPow10[20] = {1u,
                                     10u,
                                     100u,
                                     1000u,
                                     10000u,
                                     100000u,
                                     1000000u,
                                     10000000u,
                                     100000000u,
                                     1000000000u,
                                     10000000000u,
                                     100000000000u,
                                     1000000000000u,
                                     10000000000000u,
                                     100000000000000u,
                                     1000000000000000u,
                                     10000000000000000u,
                                     100000000000000000u,
                                     1000000000000000000u,
                                     10000000000000000000u};

// Number of decimal digits of 0 < v < 2^64: t = floor(bits x log10(2))
// (1233 / 4096 is log10(2) from below, exact enough for 64 bits) is the
// count or one less.
inline int decimal_length(std::uint64_t v) {
  const int bits = 64 - __builtin_clzll(v);
  const int t = (bits * 1233) >> 12;
  return t + (v >= kPow10[t] ? 1 : 0);
}

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void write_pair(std::uint32_t pair, char* at) { std::memcpy(at, kDigitPairs + 2 * pair, 2); }

// Writes the eight digits of v < 10^8 (leading zeros included) to at[0..7];
// the two halves are independent, which shortens the chain of divisions.
inline void write_eight(std::uint32_t v, char* at) {
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  write_pair(hi / 100, at);
  write_pair(hi % 100, at + 2);
  write_pair(lo / 100, at + 4);
  write_pair(lo % 100, at + 6);
}

// Writes the n digits of v (n = decimal_length(v) <= 17) to out[0..n-1]:
// eight-digit groups from the right, then the leading one to eight digits.
inline void write_digits(std::uint64_t v, char* out, int n) {
  char* p = out + n;
  while (v >= 100000000u) {
    p -= 8;
    write_eight(static_cast<std::uint32_t>(v % 100000000u), p);
    v /= 100000000u;
  }
  std::uint32_t w = static_cast<std::uint32_t>(v);  // < 10^8, nonzero
  while (w >= 100) {
    p -= 2;
    write_pair(w % 100, p);
    w /= 100;
  }
  if (w >= 10) {
    write_pair(w, p - 2);
  } else {
    p[-1] = static_cast<char>('0' + w);
  }
}

int emit(std::uint64_t output, int exp10, char* out, int* decpt) {
  if (output == 0) return 0;  // cannot happen; no endless loop below
  while (output % 10 == 0) {  // a rounded-up result may end in zeros
    output /= 10;
    ++exp10;
  }
  if (output >= 100000000000000000ull) return 0;  // cannot happen; never write past 17 digits
  const int n = decimal_length(output);
  write_digits(output, out, n);
  *decpt = exp10 + n;
  return n;
}

// One step of the common-case digit removal: drops `step` digits from vr, vp
// and vm when a number that much shorter still lies in the interval.
struct Removal {
  std::uint64_t& vr;
  std::uint64_t& vp;
  std::uint64_t& vm;
  int& removed;
  bool& round_up;
  template <int step>
  void remove() {
    // Written without a branch: whether a step applies depends on the data
    // and is poorly predicted, while the divisions are cheap.
    constexpr std::uint64_t p10 = kPow10[step];
    const std::uint64_t vp_div = vp / p10, vm_div = vm / p10, vr_div = vr / p10;
    const bool shorter = vp_div > vm_div;
    const bool up = vr - vr_div * p10 >= 5 * kPow10[step - 1];
    round_up = shorter ? up : round_up;
    vr = shorter ? vr_div : vr;
    vp = shorter ? vp_div : vp;
    vm = shorter ? vm_div : vm;
    removed += shorter ? step : 0;
  }
};

}  // namespace

int dtoa_table_digits(std::uint64_t bits, char* out, int* decpt) {
  const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  const int ieee_exponent = static_cast<int>((bits >> kMantissaBits) & 0x7ff);
  if (ieee_exponent == 0x7ff || (ieee_exponent == 0 && ieee_mantissa == 0)) return 0;  // not ours

  // Step 1: integers below 2^53.
  if (ieee_exponent != 0) {
    const std::uint64_t m = ieee_mantissa | (std::uint64_t{1} << kMantissaBits);
    const int e = ieee_exponent - kExponentBias - kMantissaBits;
    if (e <= 0 && e >= -kMantissaBits && (m & ((std::uint64_t{1} << -e) - 1)) == 0) {
      return emit(m >> -e, 0, out, decpt);
    }
  }

  // Step 2: the interval, scaled by 4 so that its ends are integers.
  int e2;
  std::uint64_t m2;
  if (ieee_exponent == 0) {
    e2 = 1 - kExponentBias - kMantissaBits - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = ieee_exponent - kExponentBias - kMantissaBits - 2;
    m2 = (std::uint64_t{1} << kMantissaBits) | ieee_mantissa;
  }
  const bool accept_bounds = (m2 & 1) == 0;
  const std::uint64_t mv = 4 * m2;  // < 2^55
  const std::uint64_t mm_shift = (ieee_mantissa != 0 || ieee_exponent <= 1) ? 1 : 0;
  const std::uint64_t mp = mv + 2;
  const std::uint64_t mm = mv - 1 - mm_shift;

  // Steps 3 to 5.
  std::uint64_t vr, vp, vm;
  int e10;
  bool vr_exact, vp_exact, vm_exact;
  if (e2 >= 0) {
    // q <= 290 < kPow5InvEntries and j >= 118 for every binary exponent.
    const int q = log10_pow2(e2) - (e2 > 3 ? 1 : 0);
    e10 = q;
    const int k = dtoa_tables::kPow5Bits + pow5bits(q) - 1;
    const int j = -e2 + q + k;
    const std::uint64_t* t = dtoa_tables::kPow5Inv[q];
    const Shifted r = mul_shift(mv, t, j), p = mul_shift(mp, t, j), m = mul_shift(mm, t, j);
    vr_exact = multiple_of_pow5(mv, q);
    vp_exact = multiple_of_pow5(mp, q);
    vm_exact = multiple_of_pow5(mm, q);
    // An exact quotient is an integer, and the computed value exceeds it by
    // less than 1: the floor is right.
    if (!(vr_exact || proven_from_above(r, mv)) || !(vp_exact || proven_from_above(p, mp)) ||
        !(vm_exact || proven_from_above(m, mm)))
      return 0;
    vr = r.value;
    vp = p.value;
    vm = m.value;
  } else {
    // i <= 325 < kPow5Entries and j >= 118 for every binary exponent.
    const int q = log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
    e10 = q + e2;
    const int i = -e2 - q;
    const int k = pow5bits(i) - dtoa_tables::kPow5Bits;
    const int j = q - k;
    const std::uint64_t* t = dtoa_tables::kPow5[i];
    const Shifted r = mul_shift(mv, t, j), p = mul_shift(mp, t, j), m = mul_shift(mm, t, j);
    // Here an exact quotient needs 2^q to divide a numerator below 2^55,
    // so q < 55 and i < 24: the table entry is then exact and the check
    // below passes on its own unless the quotient is within 2^-63 of an
    // integer from below, which an exact one is not.
    if (!proven_from_below(r, mv) || !proven_from_below(p, mp) || !proven_from_below(m, mm)) return 0;
    vr_exact = multiple_of_pow2(mv, q);
    vp_exact = multiple_of_pow2(mp, q);
    vm_exact = multiple_of_pow2(mm, q);
    vr = r.value;
    vp = p.value;
    vm = m.value;
  }
  // An excluded upper end that is exactly reached is not a candidate.
  if (!accept_bounds && vp_exact) --vp;
  bool vm_trailing_zeros = accept_bounds && vm_exact;
  bool vr_trailing_zeros = vr_exact;

  // Step 6.
  int removed = 0;
  std::uint64_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // The general case: the lower end may be a candidate, and the removed
    // digits of vr may be exactly one half.
    std::uint8_t last_removed = 0;
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed == 0;
      last_removed = static_cast<std::uint8_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last_removed == 0;
        last_removed = static_cast<std::uint8_t>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;  // tie: even
    output = vr + ((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5);
  } else {
    // The common case: neither vr nor the lower end is exact, so no tie and
    // vm itself is never a candidate.
    // Whether a shorter number lies in the interval is monotone in the
    // number of digits removed, so the largest count is found by trying 8, 8,
    // 4, 2 and 1 digits at a time (vr has at most 19 digits); only the last
    // removed digit of vr decides the rounding.
    // (Each step divides by a constant, which compiles to a multiplication.)
    bool round_up = false;
    Removal digits{vr, vp, vm, removed, round_up};
    digits.remove<8>();
    digits.remove<8>();
    digits.remove<4>();
    digits.remove<2>();
    digits.remove<1>();
    output = vr + (vr == vm || round_up);
  }
  return emit(output, e10 + removed, out, decpt);
}
