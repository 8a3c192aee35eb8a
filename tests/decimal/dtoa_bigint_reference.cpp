// The reference the shortest digits of dtoa are compared with: mode 0 of
// David M. Gay's binary-to-decimal conversion on big integers of 32-bit words.
// It once produced dtoa's digits; it is kept here, beside the tests, as the
// simple and slow algorithm whose answers the fast one must match.
//
// Algorithm: the double is written as b x 2^be with an integer b; a first
// estimate k of floor(log10(d)) sets up the big integers b / S = d / 10^k and
// the half-gaps mlo/mhi to the neighbouring doubles (mhi twice mlo when d is a
// power of two and the gap below is half as wide). Each step takes one quotient
// digit of b / S and stops as soon as the digits so far, possibly with the last
// one raised, lie strictly inside (or, for an even mantissa, on the border of)
// the rounding interval of d; ties between two candidates go to the closer one
// and then to the even digit. Integers below 10^15 whose value is exact are
// printed directly with double arithmetic.
//
// Big integers are records of 32-bit words in size classes 0..7 (2^k words),
// carved from a private pool of 925 doubles and recycled through one free list
// per class; larger records use the heap. Powers 5^(2^j), j >= 2, are cached
// for the life of the process in records of their own. All of this state is
// process-wide and used under one lock.
//
// Cost: O(n^2) word operations in the size of the big integers (at most 36
// words for the smallest subnormals).
#include "tests/decimal/dtoa_bigint_reference.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using ULong = std::uint32_t;
using ULLong = std::uint64_t;

// Header of a big-integer record; its 2^k words follow it in memory.
struct Bigint {
  Bigint* next;  // free-list link (and the p5s chain)
  int k;         // size class
  int maxwds;    // capacity in words, 2^k
  int sign;
  int wds;       // words in use
};
static_assert(sizeof(Bigint) == 24);

inline ULong* words(Bigint* b) { return reinterpret_cast<ULong*>(b + 1); }

constexpr int kKmax = 7;
constexpr int kPrivateMemDoubles = 925;

// IEEE double layout, word0 the high 32 bits.
constexpr ULong kSignBit = 0x80000000u;
constexpr ULong kExpMask = 0x7ff00000u;
constexpr ULong kExpMsk1 = 0x100000u;
constexpr ULong kExp11 = 0x3ff00000u;
constexpr ULong kFracMask = 0xfffffu;
constexpr ULong kBndryMask = 0xfffffu;
constexpr int kExpShift = 20;
constexpr int kP = 53;
constexpr int kBias = 1023;
constexpr int kTenPmax = 22;
constexpr int kIntMax = 14;
constexpr int kLog2P = 1;

constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static_assert(sizeof(tens) / sizeof(tens[0]) == 23);
// Carried with the algorithm's tables; only the modes with a digit limit use
// them, and this build implements mode 0 alone.
[[maybe_unused]] constexpr double bigtens[] = {1e16, 1e32, 1e64, 1e128, 1e256};

// ---- process-wide state (guarded by conversion_lock) ----
Bigint* freelist[kKmax + 1];
alignas(8) double private_mem[kPrivateMemDoubles];
double* pmem_next = private_mem;
Bigint* p5s;
char* dtoa_result;
std::mutex conversion_lock;

struct U {
  double d;
  ULong hi() const {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    return static_cast<ULong>(v >> 32);
  }
  ULong lo() const {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    return static_cast<ULong>(v);
  }
  void set(ULong hi, ULong lo) {
    std::uint64_t v = (std::uint64_t{hi} << 32) | lo;
    std::memcpy(&d, &v, 8);
  }
};

// A new record of class k from the pool (classes 0..7 while it lasts) or the heap.
Bigint* carve(int k) {
  int x = 1 << k;
  std::size_t len = k == 0 ? 4 : static_cast<std::size_t>(x / 2 + 4);  // doubles
  Bigint* rv;
  if (k <= kKmax && static_cast<std::size_t>(private_mem + kPrivateMemDoubles - pmem_next) >= len) {
    rv = reinterpret_cast<Bigint*>(pmem_next);
    pmem_next += len;
  } else {
    rv = static_cast<Bigint*>(std::malloc(sizeof(Bigint) + sizeof(ULong) * static_cast<std::size_t>(x)));
    if (rv == nullptr) std::abort();  // exhausting the heap is not survivable here
  }
  rv->k = k;
  rv->maxwds = x;
  return rv;
}

Bigint* Balloc(int k) {
  Bigint* rv;
  if (k <= kKmax && (rv = freelist[k]) != nullptr) {
    freelist[k] = rv->next;
  } else {
    rv = carve(k);
  }
  rv->next = nullptr;
  rv->sign = rv->wds = 0;
  return rv;
}

void Bfree(Bigint* v) {
  if (v == nullptr) return;
  if (v->k > kKmax) {
    std::free(v);
  } else {
    v->next = freelist[v->k];
    freelist[v->k] = v;
  }
}

void Bcopy(Bigint* to, Bigint* from) {
  to->sign = from->sign;
  to->wds = from->wds;
  std::memcpy(words(to), words(from), static_cast<std::size_t>(from->wds) * sizeof(ULong));
}

// b * m + a for small m and a.
Bigint* multadd(Bigint* b, int m, int a) {
  int wds = b->wds;
  ULong* x = words(b);
  ULLong carry = static_cast<ULLong>(a);
  for (int i = 0; i < wds; ++i) {
    ULLong y = x[i] * static_cast<ULLong>(m) + carry;
    carry = y >> 32;
    x[i] = static_cast<ULong>(y);
  }
  if (carry) {
    if (wds >= b->maxwds) {
      Bigint* b1 = Balloc(b->k + 1);
      Bcopy(b1, b);
      Bfree(b);
      b = b1;
    }
    words(b)[wds++] = static_cast<ULong>(carry);
    b->wds = wds;
  }
  return b;
}

int hi0bits(ULong x) { return x == 0 ? 32 : __builtin_clz(x); }

int lo0bits(ULong* y) {
  ULong x = *y;
  if (x == 0) return 32;
  int k = __builtin_ctz(x);
  *y = x >> k;
  return k;
}

Bigint* i2b(int i) {
  Bigint* b = Balloc(1);
  words(b)[0] = static_cast<ULong>(i);
  b->wds = 1;
  return b;
}

Bigint* mult(Bigint* a, Bigint* b) {
  if (a->wds < b->wds) std::swap(a, b);
  int k = a->k;
  int wa = a->wds, wb = b->wds, wc = wa + wb;
  if (wc > a->maxwds) ++k;
  Bigint* c = Balloc(k);
  ULong* xc0 = words(c);
  std::memset(xc0, 0, static_cast<std::size_t>(wc) * sizeof(ULong));
  const ULong* xa = words(a);
  const ULong* xae = xa + wa;
  const ULong* xb = words(b);
  const ULong* xbe = xb + wb;
  for (; xb < xbe; ++xc0) {
    ULong y = *xb++;
    if (y == 0) continue;
    const ULong* x = xa;
    ULong* xc = xc0;
    ULLong carry = 0;
    do {
      ULLong z = *x++ * static_cast<ULLong>(y) + *xc + carry;
      carry = z >> 32;
      *xc++ = static_cast<ULong>(z);
    } while (x < xae);
    *xc = static_cast<ULong>(carry);
  }
  ULong* xc = words(c) + wc;
  while (wc > 0 && *--xc == 0) --wc;
  c->wds = wc;
  return c;
}

// A copy of b that is kept for the life of the process. It is carved anew
// rather than taken from the free lists, so that caching a power never keeps
// a record that later conversions expect to find there again.
Bigint* keep_forever(Bigint* b) {
  Bigint* kept = carve(b->k);
  kept->next = nullptr;
  Bcopy(kept, b);
  Bfree(b);
  return kept;
}

// b * 5^k.
Bigint* pow5mult(Bigint* b, int k) {
  static const int p05[3] = {5, 25, 125};
  if (int i = k & 3) b = multadd(b, p05[i - 1], 0);
  if (!(k >>= 2)) return b;
  Bigint* p5 = p5s;
  if (p5 == nullptr) {
    p5 = p5s = keep_forever(i2b(625));
  }
  for (;;) {
    if (k & 1) {
      Bigint* b1 = mult(b, p5);
      Bfree(b);
      b = b1;
    }
    if (!(k >>= 1)) break;
    Bigint* p51 = p5->next;
    if (p51 == nullptr) {
      p51 = p5->next = keep_forever(mult(p5, p5));
    }
    p5 = p51;
  }
  return b;
}

Bigint* lshift(Bigint* b, int k) {
  int n = k >> 5;
  int k1 = b->k;
  int n1 = n + b->wds + 1;
  for (int i = b->maxwds; n1 > i; i <<= 1) ++k1;
  Bigint* b1 = Balloc(k1);
  ULong* x1 = words(b1);
  for (int i = 0; i < n; ++i) *x1++ = 0;
  const ULong* x = words(b);
  const ULong* xe = x + b->wds;
  if (k &= 0x1f) {
    int kk = 32 - k;
    ULong z = 0;
    do {
      *x1++ = (*x << k) | z;
      z = *x++ >> kk;
    } while (x < xe);
    if ((*x1 = z) != 0) ++n1;
  } else {
    do *x1++ = *x++;
    while (x < xe);
  }
  b1->wds = n1 - 1;
  Bfree(b);
  return b1;
}

int cmp(Bigint* a, Bigint* b) {
  int i = a->wds, j = b->wds;
  if (i -= j) return i;
  const ULong* xa0 = words(a);
  const ULong* xa = xa0 + j;
  const ULong* xb = words(b) + j;
  for (;;) {
    if (*--xa != *--xb) return *xa < *xb ? -1 : 1;
    if (xa <= xa0) break;
  }
  return 0;
}

// |a - b| with the sign set when b > a.
Bigint* diff(Bigint* a, Bigint* b) {
  int i = cmp(a, b);
  if (i == 0) {
    Bigint* c = Balloc(0);
    c->wds = 1;
    words(c)[0] = 0;
    return c;
  }
  if (i < 0) {
    std::swap(a, b);
    i = 1;
  } else {
    i = 0;
  }
  Bigint* c = Balloc(a->k);
  c->sign = i;
  int wa = a->wds;
  const ULong* xa = words(a);
  const ULong* xae = xa + wa;
  const ULong* xb = words(b);
  const ULong* xbe = xb + b->wds;
  ULong* xc = words(c);
  ULLong borrow = 0;
  do {
    ULLong y = static_cast<ULLong>(*xa++) - *xb++ - borrow;
    borrow = (y >> 32) & 1;
    *xc++ = static_cast<ULong>(y);
  } while (xb < xbe);
  while (xa < xae) {
    ULLong y = *xa++ - borrow;
    borrow = (y >> 32) & 1;
    *xc++ = static_cast<ULong>(y);
  }
  while (*--xc == 0) --wa;
  c->wds = wa;
  return c;
}

// The double as b * 2^e with b odd; *bits is b's bit count.
Bigint* d2b(U d, int* e, int* bits) {
  Bigint* b = Balloc(1);
  ULong* x = words(b);
  ULong z = d.hi() & kFracMask;
  int de = static_cast<int>((d.hi() & 0x7fffffffu) >> kExpShift);
  if (de) z |= kExpMsk1;
  int i, k;
  if (ULong y = d.lo()) {
    if ((k = lo0bits(&y)) != 0) {
      x[0] = y | z << (32 - k);
      z >>= k;
    } else {
      x[0] = y;
    }
    x[1] = z;
    i = b->wds = z ? 2 : 1;
  } else {
    k = lo0bits(&z);
    x[0] = z;
    i = b->wds = 1;
    k += 32;
  }
  if (de) {
    *e = de - kBias - (kP - 1) + k;
    *bits = kP - k;
  } else {
    *e = de - kBias - (kP - 1) + 1 + k;
    *bits = 32 * i - hi0bits(x[i - 1]);
  }
  return b;
}

// The shift that leaves the divisor's top word with four leading zero bits.
int dshift(Bigint* S, int s2) {
  int rv = hi0bits(words(S)[S->wds - 1]) - 4;
  if (s2 > 0) rv -= s2;
  return rv & 31;
}

// One quotient digit of b / S (less than 10); b becomes the remainder.
int quorem(Bigint* b, Bigint* S) {
  int n = S->wds;
  if (b->wds < n) return 0;
  ULong* sx = words(S);
  ULong* sxe = sx + --n;
  ULong* bx = words(b);
  ULong* bxe = bx + n;
  ULong q = *bxe / (*sxe + 1);
  if (q) {
    ULLong borrow = 0, carry = 0;
    do {
      ULLong ys = *sx++ * static_cast<ULLong>(q) + carry;
      carry = ys >> 32;
      ULLong y = *bx - (ys & 0xffffffffu) - borrow;
      borrow = (y >> 32) & 1;
      *bx++ = static_cast<ULong>(y);
    } while (sx <= sxe);
    if (*bxe == 0) {
      bx = words(b);
      while (--bxe > bx && *bxe == 0) --n;
      b->wds = n;
    }
  }
  if (cmp(b, S) >= 0) {
    ++q;
    ULLong borrow = 0, carry = 0;
    bx = words(b);
    sx = words(S);
    do {
      ULLong ys = *sx++ + carry;
      carry = ys >> 32;
      ULLong y = *bx - (ys & 0xffffffffu) - borrow;
      borrow = (y >> 32) & 1;
      *bx++ = static_cast<ULong>(y);
    } while (sx <= sxe);
    bx = words(b);
    bxe = bx + n;
    if (*bxe == 0) {
      while (--bxe > bx && *bxe == 0) --n;
      b->wds = n;
    }
  }
  return static_cast<int>(q);
}

// A text buffer of at least n + 1 bytes; it becomes dtoa_result.
char* rv_alloc(int n) {
  int k = 0;
  for (int j = static_cast<int>(sizeof(Bigint) - sizeof(int) + sizeof(ULong)); j <= n; j += 4 << k, ++k) {
  }
  // Room after the first word: sizeof(Bigint) - 4 + 4 * 2^k bytes.
  Bigint* b = Balloc(k);
  int* r = reinterpret_cast<int*>(b);
  *r = k;
  return dtoa_result = reinterpret_cast<char*>(r + 1);
}

char* nrv_alloc(const char* text, char** rve, int n) {
  char* rv = rv_alloc(n);
  std::memcpy(rv, text, static_cast<std::size_t>(n) + 1);
  if (rve) *rve = rv + n;
  return rv;
}

// End of the digit loop: propagates the carry of a final 9 (when
// roundoff is set), terminates the text and reports the point position.
char* finish_digits(char* s0, char* s, int k, bool roundoff, int* decpt, char** rve) {
  if (roundoff) {
    for (;;) {
      if (*--s != '9') {
        ++*s++;
        break;
      }
      if (s == s0) {
        ++k;
        *s++ = '1';
        break;
      }
    }
  }
  *s = 0;
  *decpt = k + 1;
  if (rve) *rve = s;
  return s0;
}

}  // namespace

namespace {

void freedtoa(char* s) {
  if (s == nullptr) return;
  Bigint* b = reinterpret_cast<Bigint*>(reinterpret_cast<int*>(s) - 1);
  int k = *reinterpret_cast<int*>(b);
  b->k = k;
  b->maxwds = 1 << k;
  Bfree(b);
  if (s == dtoa_result) dtoa_result = nullptr;
}

char* convert(double dd, int* decpt, int* sign, char** rve) {
  if (dtoa_result) {
    freedtoa(dtoa_result);
    dtoa_result = nullptr;
  }
  U u{dd};
  if (u.hi() & kSignBit) {
    *sign = 1;
    u.set(u.hi() & ~kSignBit, u.lo());
  } else {
    *sign = 0;
  }
  if ((u.hi() & kExpMask) == kExpMask) {
    *decpt = 9999;
    if (u.lo() == 0 && (u.hi() & 0xfffff) == 0) return nrv_alloc("Infinity", rve, 8);
    return nrv_alloc("NaN", rve, 3);
  }
  if (u.d == 0) {
    *decpt = 1;
    return nrv_alloc("0", rve, 1);
  }

  // Room for 17 digits and the terminator.
  char* s0 = rv_alloc(18);

  int be, bbits;
  Bigint* b = d2b(u, &be, &bbits);
  int i = static_cast<int>((u.hi() >> kExpShift) & (kExpMask >> kExpShift));
  bool denorm;
  U d2;
  if (i) {
    d2.set((u.hi() & kFracMask) | kExp11, u.lo());
    i -= kBias;
    denorm = false;
  } else {
    // Subnormal: normalise the top 32 significant bits into [1, 2).
    i = bbits + be + (kBias + (kP - 1) - 1);
    ULong x = i > 32 ? (u.hi() << (64 - i)) | (u.lo() >> (i - 32)) : u.lo() << (32 - i);
    d2.d = x;
    d2.set(d2.hi() - 31 * kExpMsk1, d2.lo());
    i -= (kBias + (kP - 1) - 1) + 1;
    denorm = true;
  }
  // log10(d) ~ log10(1.5) + (d2 - 1.5) / (1.5 ln 10) + i log10(2)
  double ds = (d2.d - 1.5) * 0.289529654602168 + 0.1760912590558 + i * 0.301029995663981;
  int k = static_cast<int>(ds);
  if (ds < 0. && ds != k) --k;  // floor
  bool k_check = true;
  if (k >= 0 && k <= kTenPmax) {
    if (u.d < tens[k]) --k;
    k_check = false;
  }
  int j = bbits - i - 1;
  int b2, s2, b5, s5;
  if (j >= 0) {
    b2 = 0;
    s2 = j;
  } else {
    b2 = -j;
    s2 = 0;
  }
  if (k >= 0) {
    b5 = 0;
    s5 = k;
    s2 += k;
  } else {
    b2 -= k;
    b5 = -k;
    s5 = 0;
  }

  char* s = s0;
  int dig = 0;

  if (be >= 0 && k <= kIntMax) {
    // An exact integer below 10^15: its digits without trailing zeros.
    ds = tens[k];
    for (;;) {
      long long L = static_cast<long long>(u.d / ds);
      u.d -= static_cast<double>(L) * ds;
      *s++ = static_cast<char>('0' + L);
      if (u.d == 0) break;
      u.d *= 10.;
    }
    Bfree(b);
    *s = 0;
    *decpt = k + 1;
    if (rve) *rve = s;
    return s0;
  }

  int m2 = b2, m5 = b5;
  i = denorm ? be + (kBias + (kP - 1) - 1 + 1) : 1 + kP - bbits;
  b2 += i;
  s2 += i;
  if (m2 > 0 && s2 > 0) {
    i = m2 < s2 ? m2 : s2;
    b2 -= i;
    m2 -= i;
    s2 -= i;
  }
  // A normalised power of two has a gap below half as wide as above.
  bool spec_case = false;
  if (u.lo() == 0 && (u.hi() & kBndryMask) == 0 && (u.hi() & (kExpMask & ~kExpMsk1)) != 0) {
    b2 += kLog2P;
    s2 += kLog2P;
    spec_case = true;
  }
  const bool even = (u.lo() & 1) == 0;

  Bigint* mhi = i2b(1);
  Bigint* mlo;
  if (b5 > 0) {
    if (m5 > 0) {
      mhi = pow5mult(mhi, m5);
      Bigint* b1 = mult(mhi, b);
      Bfree(b);
      b = b1;
    }
    if ((j = b5 - m5) != 0) b = pow5mult(b, j);
  }
  Bigint* S = i2b(1);
  if (s5 > 0) S = pow5mult(S, s5);

  i = dshift(S, s2);
  b2 += i;
  m2 += i;
  s2 += i;
  if (b2 > 0) b = lshift(b, b2);
  if (s2 > 0) S = lshift(S, s2);
  if (k_check && cmp(b, S) < 0) {
    --k;  // the estimate was one too high
    b = multadd(b, 10, 0);
    mhi = multadd(mhi, 10, 0);
  }
  if (m2 > 0) mhi = lshift(mhi, m2);
  mlo = mhi;
  if (spec_case) {
    mhi = Balloc(mhi->k);
    Bcopy(mhi, mlo);
    mhi = lshift(mhi, kLog2P);
  }

  bool roundoff = false;
  for (;;) {
    dig = quorem(b, S) + '0';
    // Is the shortest string that rounds to d complete?
    j = cmp(b, mlo);
    Bigint* delta = diff(S, mhi);
    int j1 = delta->sign ? 1 : cmp(b, delta);
    Bfree(delta);
    if (j1 == 0 && even) {
      if (dig == '9') {
        *s++ = '9';
        roundoff = true;
        break;
      }
      if (j > 0) ++dig;
      *s++ = static_cast<char>(dig);
      break;
    }
    if (j < 0 || (j == 0 && even)) {
      if (!(words(b)[0] == 0 && b->wds <= 1) && j1 > 0) {
        b = lshift(b, 1);
        j1 = cmp(b, S);
        if ((j1 > 0 || (j1 == 0 && (dig & 1))) && dig++ == '9') {
          *s++ = '9';
          roundoff = true;
          break;
        }
      }
      *s++ = static_cast<char>(dig);
      break;
    }
    if (j1 > 0) {
      if (dig == '9') {
        *s++ = '9';
        roundoff = true;
        break;
      }
      *s++ = static_cast<char>(dig + 1);
      break;
    }
    *s++ = static_cast<char>(dig);
    b = multadd(b, 10, 0);
    if (mlo == mhi) {
      mlo = mhi = multadd(mhi, 10, 0);
    } else {
      mlo = multadd(mlo, 10, 0);
      mhi = multadd(mhi, 10, 0);
    }
  }
  Bfree(S);
  if (mlo != mhi) Bfree(mlo);
  Bfree(mhi);
  Bfree(b);
  return finish_digits(s0, s, k, roundoff, decpt, rve);
}

}  // namespace

std::string dtoa_bigint_reference(double dd, int* decpt, int* sign) {
  std::lock_guard<std::mutex> lock(conversion_lock);
  char* end = nullptr;
  char* s = convert(dd, decpt, sign, &end);
  std::string digits(s, end);
  freedtoa(s);
  return digits;
}

int dtoa_bigint_pool_doubles_used() {
  std::lock_guard<std::mutex> lock(conversion_lock);
  return static_cast<int>(pmem_next - private_mem);
}
