// The compare, search and trim kernels and their dispatchers (see
// tcompare.h). Each kernel is a class template over its operands' code-unit
// types; the tables instantiate it for all 25 pairs of kinds (one-operand
// kernels for each row).
//
// Cost: one pass over the operands (tstrstr: haystack length times needle
// length at worst). Folding happens only for pairs that differ.
//
// Tested by tests/strings/tcompare_test.cpp.
#include "strings/tcompare.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Upper case of a character: only a-z change (the C locale's towupper; values
// above 0xFFFF fold to themselves, which this rule gives as well).
inline uint32_t fold(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The order comes from comparisons, not from a subtraction, because the difference of two unsigned
// 32-bit values can wrap: 0 minus 0xFFFFFFFF would come out as 1, while this gives -1.
inline int32_t order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// ---- comparisons (two operands: A first, B second) ----------------------------

// a's character at i, or 0 from index n on (a counted string read as if
// terminated after n characters; nothing past n is read).
template <class A>
inline uint32_t counted_at(const A* a, uint64_t i, uint64_t n) {
  return i < n ? uint32_t(a[i]) : 0u;
}

// Walks both operands until a pair differs or b ends. The count n limits a only; b must be
// terminated and is never cut to n. So "abc" with n 2 against "abc" reads a as "ab", meets 0
// against 'c' at index 2 and returns -1, where a strncmp of two units would return 0.
template <bool Fold, class A, class B>
int32_t compare_to_terminated(const A* a, uint64_t n, const B* b) {
  // The loop needs no bound of its own. It returns at b's terminator, and if a ends first its 0
  // differs from b's non-zero character, folded or not, so nothing is read past either end.
  for (uint64_t i = 0;; ++i) {
    const uint32_t cb = b[i];
    const uint32_t ca = counted_at(a, i, n);
    // This test must come before the equality test below: two terminators are equal, and
    // continuing on them would run past the end of both strings.
    if (cb == 0) return ca != 0 ? 1 : 0;
    if (ca == cb) continue;
    if constexpr (Fold) {
      // Folding goes to upper case, which decides how letters order against the characters between
      // 'Z' and 'a'. For "_" against "a" this compares 95 with 65 and returns 1, whereas gstricmp
      // folds to lower case, compares 95 with 97 and returns -1.
      const uint32_t fa = fold(ca), fb = fold(cb);
      if (fa == fb) continue;
      return order(fa, fb);
    }
    return order(ca, cb);
  }
}

template <class A, class B>
struct StrCmp {
  static int32_t run(const void* a, const void* b) {
    // UINT64_MAX as the count switches the limit off, so a must carry its own terminator here.
    return compare_to_terminated<false>(static_cast<const A*>(a), UINT64_MAX, static_cast<const B*>(b));
  }
};

template <class A, class B>
struct StrICmp {
  static int32_t run(const void* a, const void* b) {
    return compare_to_terminated<true>(static_cast<const A*>(a), UINT64_MAX, static_cast<const B*>(b));
  }
};

template <class A, class B>
struct StrNCmpW {
  // With n 0 nothing of a is read, and the result is 0 for an empty b and -1 for any other.
  static int32_t run(const void* a, const void* b, uint64_t n) {
    return compare_to_terminated<false>(static_cast<const A*>(a), n, static_cast<const B*>(b));
  }
};

template <class A, class B>
struct StrNICmp {
  static int32_t run(const void* a, const void* b, uint64_t n) {
    return compare_to_terminated<true>(static_cast<const A*>(a), n, static_cast<const B*>(b));
  }
};

template <class A, class B>
struct MemCmp {
  // Zero is an ordinary value here and does not stop the comparison, so both operands must have n
  // readable elements unless a difference comes earlier. Elements are widened to 32 bits first,
  // which lets operands of different widths compare by value. An n of 0 returns 0 without a read.
  static int32_t run(const void* av, const void* bv, uint64_t n) {
    const A* a = static_cast<const A*>(av);
    const B* b = static_cast<const B*>(bv);
    for (uint64_t i = 0; i < n; ++i)
      if (uint32_t(a[i]) != uint32_t(b[i])) return order(a[i], b[i]);
    return 0;
  }
};

template <class A, class B>
struct MemICmp {
  static int32_t run(const void* av, const void* bv, uint64_t n) {
    const A* a = static_cast<const A*>(av);
    const B* b = static_cast<const B*>(bv);
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t ca = a[i], cb = b[i];
      if (ca == cb) continue;
      // Equal pairs have already been skipped, so folding is paid for only where it can change the
      // outcome.
      const uint32_t fa = fold(ca), fb = fold(cb);
      if (fa != fb) return order(fa, fb);
    }
    return 0;
  }
};

// ---- set and substring (two operands) ------------------------------------------

template <class S, class T>
struct StrCspn {
  // Returns the index of the first character of s that occurs in the set. When none does, or the
  // set is empty, the result is the length of s, so a caller tells the cases apart by checking
  // whether s[result] is 0.
  static uint64_t run(const void* sv, const void* setv) {
    const S* s = static_cast<const S*>(sv);
    const T* set = static_cast<const T*>(setv);
    uint64_t i = 0;
    for (; s[i] != 0; ++i)
      for (const T* q = set; *q != 0; ++q)
        if (uint32_t(*q) == uint32_t(s[i])) return i;
    return i;
  }
};

template <class H, class N>
struct StrStr {
  // The outer loop runs only on a non-empty haystack: an empty needle matches at its first
  // character, but an empty haystack gives null whatever the needle is.
  static void* run(const void* hv, const void* nv) {
    const H* h = static_cast<const H*>(hv);
    const N* needle = static_cast<const N*>(nv);
    for (; *h != 0; ++h) {
      // The needle's terminator is tested before the characters are compared, so k cannot move
      // past the haystack's end: there h[k] is 0 and the needle's character is not.
      uint64_t k = 0;
      while (needle[k] != 0 && uint32_t(h[k]) == uint32_t(needle[k])) ++k;
      if (needle[k] == 0) return const_cast<H*>(h);
    }
    return nullptr;
  }
};

// ---- search and trim (one operand) -------------------------------------------------

template <class C>
struct StrChr {
  // The loop stops before it compares the terminator, so searching for 0 returns null; gstrchr
  // returns the terminator's address instead.
  static void* run(const void* sv, uint32_t c) {
    for (const C* s = static_cast<const C*>(sv); *s != 0; ++s)
      if (uint32_t(*s) == c) return const_cast<C*>(s);
    return nullptr;
  }
};

template <class C>
struct StrRChr {
  // The length is not known, so the string is scanned forward to its end and the latest match is
  // kept. As in StrChr, 0 is never found.
  static void* run(const void* sv, uint32_t c) {
    const C* found = nullptr;
    for (const C* s = static_cast<const C*>(sv); *s != 0; ++s)
      if (uint32_t(*s) == c) found = s;
    return const_cast<C*>(found);
  }
};

// First of n: one-byte strings use the C library's memchr; wider ones compare
// 16 bytes at a time (SSE2, the x86-64 baseline). A value wider than the
// elements is never found.
template <class C>
struct MemChr {
  static void* run(const void* sv, uint32_t c, uint64_t n) {
    const C* s = static_cast<const C*>(sv);
    // Without this test the casts below would cut c to the element width: for 16-bit units 0x10041
    // would become 0x0041 and match an 'A'.
    if (c > uint32_t(C(~C(0)))) return nullptr;
    if constexpr (sizeof(C) == 1) {
      return n ? const_cast<void*>(memchr(s, int(c), n)) : nullptr;
    } else {
      // The index is shared by both loops, so the scalar loop goes on exactly where the block loop
      // stopped.
      uint64_t i = 0;
#ifdef __SSE2__
      constexpr uint64_t kLanes = 16 / sizeof(C);
      const __m128i want = sizeof(C) == 2 ? _mm_set1_epi16(int16_t(c)) : _mm_set1_epi32(int32_t(c));
      // A block is loaded only when all of it lies within n, and the load is an unaligned one, so
      // s needs no 16-byte alignment.
      for (; i + kLanes <= n; i += kLanes) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i eq = sizeof(C) == 2 ? _mm_cmpeq_epi16(x, want) : _mm_cmpeq_epi32(x, want);
        const int mask = _mm_movemask_epi8(eq);
        // The mask has one bit per byte, so its lowest set bit is a byte offset and is divided by
        // the element size. A 16-bit match in lane 3 sets bits 6 and 7; ctz gives 6, and 6 / 2 is
        // element 3.
        if (mask) return const_cast<C*>(s + i + unsigned(__builtin_ctz(unsigned(mask))) / sizeof(C));
      }
#endif
      // Handles what is left after the last full block, or the whole range without SSE2. With 19
      // 16-bit units, two blocks cover 16 and this loop checks the last 3.
      for (; i < n; ++i)
        if (uint32_t(s[i]) == c) return const_cast<C*>(s + i);
      return nullptr;
    }
  }
};

template <class C>
struct MemRChr {
  // The counter runs from n down to 1 and reads element i - 1, because an unsigned index counting
  // down to 0 inclusive would wrap. An n of 0 returns null.
  static void* run(const void* sv, uint32_t c, uint64_t n) {
    const C* s = static_cast<const C*>(sv);
    for (uint64_t i = n; i > 0; --i)
      if (uint32_t(s[i - 1]) == c) return const_cast<C*>(s + i - 1);
    return nullptr;
  }
};

template <class C>
struct Trim {
  // Narrows the caller's pointer and length in place and returns the end of the trimmed text; the
  // text itself is not written, so no terminator is added. Only the space (32) is trimmed, not
  // tabs or line ends. For "  ab " with length 5, first is 2 and last is 4: the pointer moves by
  // 2, the length becomes 2 and the result is p + 4.
  static void* run(void** pp, uint64_t* len) {
    C* const p = static_cast<C*>(*pp);
    const uint64_t n = *len;
    uint64_t first = 0;
    while (first < n && p[first] == C(32)) ++first;
    // The lower limit is first, not 0, so an all-blank text stops at once with first and last both
    // n, giving length 0 instead of an underflow.
    uint64_t last = n;  // one past the last non-blank
    while (last > first && p[last - 1] == C(32)) --last;
    *pp = p + first;
    *len = last - first;
    return p + last;
  }
};

}  // namespace

// A constexpr object at namespace scope has internal linkage by default; extern makes the tables
// visible to other source files.
extern constexpr std::array<TstrcmpFn, 25> tstrcmp_table = make_pair_table<StrCmp>();
extern constexpr std::array<TstrcmpFn, 25> tstricmp_table = make_pair_table<StrICmp>();
extern constexpr std::array<TmemcmpFn, 25> tmemcmp_table = make_pair_table<MemCmp>();
extern constexpr std::array<TmemcmpFn, 25> tmemicmp_table = make_pair_table<MemICmp>();
// Holds the same kernels as tmemcmp_table, so a change to MemCmp reaches both.
extern constexpr std::array<TmemcmpFn, 25> tmemcmp_alt_table = make_pair_table<MemCmp>();
extern constexpr std::array<TstrchrFn, 25> tstrchr_table = make_single_table<StrChr>();
extern constexpr std::array<TmemchrFn, 25> tmemchr_table = make_single_table<MemChr>();
extern constexpr std::array<TmemchrFn, 25> tmemrchr_table = make_single_table<MemRChr>();
extern constexpr std::array<TmemchrFn, 25> tmemchr_alt_table = make_single_table<MemChr>();
extern constexpr std::array<TstrchrFn, 25> tstrrchr_table = make_single_table<StrRChr>();
extern constexpr std::array<TtrimFn, 25> ttrim_table = make_single_table<Trim>();
extern constexpr std::array<TstrcspnFn, 25> tstrcspn_table = make_pair_table<StrCspn>();
// Despite the suffix, this table covers every pair of kinds: tstrncmp_w uses it with a 16-bit
// second operand, tstrncmp_arr with any kind.
extern constexpr std::array<TmemcmpFn, 25> tstrncmp_w_table = make_pair_table<StrNCmpW>();
extern constexpr std::array<TmemcmpFn, 25> tstrnicmp_table = make_pair_table<StrNICmp>();
extern constexpr std::array<TstrstrFn, 25> tstrstr_table = make_pair_table<StrStr>();

// ---- dispatchers ----------------------------------------------------------------------

int32_t tstrcmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type) {
  return tstrcmp_table[kernel_entry(a_type, b_type)](a, b);
}
int32_t tstricmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type) {
  return tstricmp_table[kernel_entry(a_type, b_type)](a, b);
}
int32_t tmemcmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n) {
  return tmemcmp_table[kernel_entry(a_type, b_type)](a, b, n);
}
int32_t tmemcmp_alt(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n) {
  return tmemcmp_alt_table[kernel_entry(a_type, b_type)](a, b, n);
}
int32_t tmemicmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n) {
  return tmemicmp_table[kernel_entry(a_type, b_type)](a, b, n);
}
int32_t tstrnicmp(const void* a, uint32_t a_type, const void* b, uint32_t b_type, uint64_t n) {
  return tstrnicmp_table[kernel_entry(a_type, b_type)](a, b, n);
}
int32_t tstrncmp_w(const void* a, uint32_t a_type, const char16_t* b, uint64_t n) {
  return tstrncmp_w_table[kernel_entry(a_type, ET_CHAR16)](a, b, n);
}
// The parameter order differs from tstrncmp_w: b comes before a_type here. The count still limits
// a, and b must be terminated.
int32_t tstrnicmp_w(const void* a, const char16_t* b, uint32_t a_type, uint64_t n) {
  return tstrnicmp_table[kernel_entry(a_type, ET_CHAR16)](a, b, n);
}

void* tstrchr(const void* s, uint32_t type, uint32_t c) { return tstrchr_table[kernel_entry(type)](s, c); }
void* tstrrchr(const void* s, uint32_t type, uint32_t c) { return tstrrchr_table[kernel_entry(type)](s, c); }
void* tmemchr(const void* s, uint32_t type, uint32_t c, uint64_t n) {
  return tmemchr_table[kernel_entry(type)](s, c, n);
}
void* tmemchr_alt(const void* s, uint32_t type, uint32_t c, uint64_t n) {
  return tmemchr_alt_table[kernel_entry(type)](s, c, n);
}
void* tmemrchr(const void* s, uint32_t type, uint32_t c, uint64_t n) {
  return tmemrchr_table[kernel_entry(type)](s, c, n);
}
uint64_t tstrcspn(const void* s, uint32_t s_type, const void* set, uint32_t set_type) {
  return tstrcspn_table[kernel_entry(s_type, set_type)](s, set);
}
void* tstrstr(const void* haystack, uint32_t haystack_type, const void* needle, uint32_t needle_type) {
  return tstrstr_table[kernel_entry(haystack_type, needle_type)](haystack, needle);
}
void* ttrim(void** p, uint32_t type, uint64_t* len) { return ttrim_table[kernel_entry(type)](p, len); }

// The block's element count serves as the limit for the first operand, so the block needs no
// terminator, while b does. A b that continues after matching the whole block gives -1.
int32_t tstrncmp_arr(const Pocket* block, const void* b, uint32_t b_type) {
  return tstrncmp_w_table[kernel_entry(pocket_type(block), b_type)](arraystart(block), b, array_count_dims(block));
}
int32_t tstrnicmp_arr(const Pocket* block, const void* b, uint32_t b_type) {
  return tstrnicmp_table[kernel_entry(pocket_type(block), b_type)](arraystart(block), b, array_count_dims(block));
}
// The count is cut to the block's size, and a short block is not reported as a difference: with 3
// elements and n 5, three matching elements give 0. p must hold as many elements as are compared.
int32_t tmemicmp_arr(const Pocket* block, const void* p, uint32_t p_type, uint64_t n) {
  const uint64_t count = array_count_dims(block);
  return tmemicmp_table[kernel_entry(pocket_type(block), p_type)](arraystart(block), p, count < n ? count : n);
}
int32_t tmemicmp_arr_alt(const Pocket* block, const void* p, uint32_t p_type, uint64_t n) {
  return tmemicmp_arr(block, p, p_type, n);
}
// Blocks of different sizes that agree over the compared part are equal: 3 and 5 elements with n
// 10 compare 3.
int32_t tarricmp(const Pocket* a, const Pocket* b, uint64_t n) {
  // Never past either block: n is bounded by the smaller element count.
  const uint64_t ca = array_count_dims(a), cb = array_count_dims(b);
  const uint64_t bound = ca < cb ? ca : cb;
  return tmemicmp_table[kernel_entry(pocket_type(a), pocket_type(b))](arraystart(a), arraystart(b),
                                                                      n < bound ? n : bound);
}
// Searches the whole block, zero elements included, so unlike tstrchr it can find a c of 0 and
// does not stop at one.
void* tmemchr_arr(const Pocket* block, uint32_t c) {
  return tmemchr_alt_table[kernel_entry(pocket_type(block))](arraystart(block), c, array_count_dims(block));
}
void* tmemchr_arr_n(const Pocket* block, uint32_t c, uint64_t n) {
  const uint64_t count = array_count_dims(block);
  return tmemchr_alt_table[kernel_entry(pocket_type(block))](arraystart(block), c, n < count ? n : count);
}
