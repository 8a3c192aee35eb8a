// The copy, convert, fill and measure kernels and their dispatchers (see
// tkernels.h). Each kernel is a class template over the destination's and the
// source's code-unit types; the tables instantiate it for all 25 pairs of
// kinds.
//
// Cost: one pass. Equal widths copy with memcpy; widening copies are plain
// loops the compiler vectorises; narrowing copies test blocks of characters
// at once (an OR of the block above the destination's largest value) and only
// fall back to a test per character in the block that holds a misfit, so the
// error still comes with exactly the characters before it stored.
//
// Tested by tests/strings/tkernels_test.cpp.
#include "strings/tkernels.h"

#include <cstring>
#include <limits>

#include "core/error.h"

namespace {

template <class D, class S>
constexpr bool narrowing = sizeof(D) < sizeof(S);

// A source character that does not fit the destination width raises 11.
template <class D, class S>
inline D checked_narrow(S c) {
  if constexpr (narrowing<D, S>) {
    if (c > S(std::numeric_limits<D>::max())) ap_error11();
  }
  return D(c);
}

template <class D, class S>
struct MemCopy {
  static uint64_t run(void* dv, const void* sv, uint64_t n) {
    D* d = static_cast<D*>(dv);
    const S* s = static_cast<const S*>(sv);
    if constexpr (sizeof(D) == sizeof(S)) {
      if (n) memcpy(d, s, n * sizeof(D));
    } else if constexpr (!narrowing<D, S>) {
      for (uint64_t i = 0; i < n; ++i) d[i] = D(s[i]);
    } else {
      constexpr S limit = S(std::numeric_limits<D>::max());
      constexpr uint64_t kBlock = 256;
      uint64_t i = 0;
      while (i < n) {
        const uint64_t end = n - i < kBlock ? n : i + kBlock;
        S bits = 0;
        for (uint64_t j = i; j < end; ++j) bits |= s[j];
        if (bits <= limit) {
          for (uint64_t j = i; j < end; ++j) d[j] = D(s[j]);
          i = end;
        } else {
          for (; i < end; ++i) d[i] = checked_narrow<D>(s[i]);  // raises inside this block
        }
      }
    }
    return n;
  }
};

template <class D, class S>
struct StrCopy {
  static uint64_t run(void* dv, const void* sv) {
    D* d = static_cast<D*>(dv);
    const S* s = static_cast<const S*>(sv);
    uint64_t i = 0;
    for (; s[i] != 0; ++i) d[i] = checked_narrow<D>(s[i]);
    d[i] = 0;
    return i;
  }
};

template <class D, class S>
struct StrNCopy {
  static uint64_t run(void* dv, const void* sv, uint64_t n) {
    D* d = static_cast<D*>(dv);
    const S* s = static_cast<const S*>(sv);
    uint64_t i = 0;
    for (; i < n && s[i] != 0; ++i) d[i] = checked_narrow<D>(s[i]);
    if (i < n) d[i] = 0;
    return i;
  }
};

template <class D, class S>
struct StrCat {
  static uint64_t run(void* dv, const void* sv) {
    D* d = static_cast<D*>(dv);
    const S* s = static_cast<const S*>(sv);
    uint64_t len = 0;
    while (d[len] != 0) ++len;
    uint64_t i = 0;
    for (; s[i] != 0; ++i) d[len + i] = D(s[i]);  // low bits only, by design
    d[len + i] = 0;
    return len + i;
  }
};

template <class C>
struct StrLen {
  static uint64_t run(const void* sv) {
    const C* s = static_cast<const C*>(sv);
    uint64_t i = 0;
    while (s[i] != 0) ++i;
    return i;
  }
};

template <class C>
struct MemSet {
  static void run(void* dv, uint32_t c, uint64_t n) {
    C* d = static_cast<C*>(dv);
    if constexpr (sizeof(C) == 1) {
      if (n) memset(d, int(c & 0xFF), n);
    } else {
      const C v = C(c);
      for (uint64_t i = 0; i < n; ++i) d[i] = v;
    }
  }
};

}  // namespace

extern constexpr std::array<TmemcpyFn, 25> tmemcpy_table = make_pair_table<MemCopy>();
extern constexpr std::array<TstrcpyFn, 25> tstrcpy_table = make_pair_table<StrCopy>();
extern constexpr std::array<TstrncpyFn, 25> tstrncpy_table = make_pair_table<StrNCopy>();
extern constexpr std::array<TstrcatFn, 25> tstrcat_table = make_pair_table<StrCat>();
extern constexpr std::array<TstrlenFn, 25> tstrlen_table = make_single_table<StrLen>();
extern constexpr std::array<TmemsetFn, 25> tmemset_table = make_single_table<MemSet>();

uint64_t tmemcpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type, uint64_t n) {
  return tmemcpy_table[kernel_entry(dst_type, src_type)](dst, src, n);
}

uint64_t tstrcpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type) {
  return tstrcpy_table[kernel_entry(dst_type, src_type)](dst, src);
}

uint64_t tstrncpy(void* dst, uint32_t dst_type, const void* src, uint32_t src_type, uint64_t n) {
  return tstrncpy_table[kernel_entry(dst_type, src_type)](dst, src, n);
}

uint64_t tstrcat(void* dst, uint32_t dst_type, const void* src, uint32_t src_type) {
  return tstrcat_table[kernel_entry(dst_type, src_type)](dst, src);
}

uint64_t tstrlen(const void* s, uint32_t type) { return tstrlen_table[kernel_entry(type)](s); }

void tmemset(void* dst, uint32_t type, uint32_t c, uint64_t n) { tmemset_table[kernel_entry(type)](dst, c, n); }
