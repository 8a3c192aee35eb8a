// The scheme shared by the typed string kernels: character kinds and the
// 5 x 5 tables of routine pointers indexed by the kinds of two operands.
//
// Character arrays hold 1-, 2- or 4-byte characters. The five character
// element types map to kinds:
//   type 0 -> kind 0 (1 byte)    type 7 -> kind 1 (1 byte)
//   type 8 -> kind 2 (2 bytes)   type 9 -> kind 3 (4 bytes)
//   type 10 -> kind 4 (2 bytes, handled exactly as type 8)
// A kernel table holds 25 routine pointers; entry 5 x kind(first operand) +
// kind(second operand) is the routine for that pair of widths, so a
// dispatcher makes one table lookup per call and each routine has its own
// loop with no width test per character. A one-operand table repeats its
// row's routine across the row and is read in column 0.
//
// Each kernel is written once, as a class template over its operands'
// character types; `make_pair_table` / `make_single_table` instantiate it for
// every entry at compile time, so kinds 0/1 and 2/4 share their routines.
//
// The tables: copying and filling (tmemcpy, tstrcpy, tstrncpy, tstrcat,
// tstrlen, tmemset) in tkernels.h; comparing and searching (tstrcmp,
// tstricmp, tmemcmp, tmemicmp, tmemcmp_alt, tstrchr, tmemchr, tmemrchr,
// tmemchr_alt, tstrrchr, ttrim, tstrcspn, tstrncmp_w, tstrnicmp, tstrstr) in
// tcompare.h.
//
// A type that is not one of the five has no entry: the dispatchers raise
// APL error 16 for it instead of reading outside the table.
//
// Tested by tests/strings/tkernels_test.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/error.h"

// 0 for element type 0, t - 6 for every other type (32-bit arithmetic: types
// below 6 wrap to large values).
constexpr uint32_t char_kind(uint32_t type) { return type == 0 ? 0u : type - 6u; }

// True for the five element types the kernels accept: 0, 7, 8, 9, 10.
constexpr bool is_kernel_char_type(uint32_t type) { return type == 0 || (type >= 7 && type <= 10); }

// The kind of a type, raising APL error 16 for a type the tables do not cover.
inline uint32_t checked_char_kind(uint32_t type) {
  if (!is_kernel_char_type(type)) ap_error16();
  return char_kind(type);
}

// Entry of a two-operand table for the first and second operand's types.
inline uint32_t kernel_entry(uint32_t first_type, uint32_t second_type) {
  return 5 * checked_char_kind(first_type) + checked_char_kind(second_type);
}
// Entry of a one-operand table (column 0 of the type's row).
inline uint32_t kernel_entry(uint32_t type) { return 5 * checked_char_kind(type); }

namespace kernel_detail {

// The unsigned code unit of each kind.
template <uint32_t Kind>
struct KindChar;
template <> struct KindChar<0> { using type = uint8_t; };
template <> struct KindChar<1> { using type = uint8_t; };
template <> struct KindChar<2> { using type = uint16_t; };
template <> struct KindChar<3> { using type = uint32_t; };
template <> struct KindChar<4> { using type = uint16_t; };

template <template <class, class> class Op, std::size_t... I>
constexpr auto pair_table(std::index_sequence<I...>) {
  using Fn = decltype(&Op<uint8_t, uint8_t>::run);
  return std::array<Fn, 25>{&Op<typename KindChar<I / 5>::type, typename KindChar<I % 5>::type>::run...};
}

template <template <class> class Op, std::size_t... I>
constexpr auto single_table(std::index_sequence<I...>) {
  using Fn = decltype(&Op<uint8_t>::run);
  return std::array<Fn, 25>{&Op<typename KindChar<I / 5>::type>::run...};
}

}  // namespace kernel_detail

template <uint32_t Kind>
using kind_char_t = typename kernel_detail::KindChar<Kind>::type;

// Op<First, Second>::run for every pair of kinds.
template <template <class, class> class Op>
constexpr auto make_pair_table() {
  return kernel_detail::pair_table<Op>(std::make_index_sequence<25>{});
}

// Op<Char>::run for every kind, repeated along each row.
template <template <class> class Op>
constexpr auto make_single_table() {
  return kernel_detail::single_table<Op>(std::make_index_sequence<25>{});
}
