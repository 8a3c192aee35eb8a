// Small text and address routines of the table loaders: a path without its
// table extension, closing a gap in a 32-bit string, rounding up to 8.
//
// Paths use "/" here: where a table path is rewritten, every "\" becomes "/".
//
// Tested by tests/terminal/table_locator_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// `path` with every "\" turned into "/" and, when it ends in the
// four-character extension `ext` (".QKY"; also matched with its letters in
// the other case, ".qky"), without it. A static buffer of 260 units that the
// next call overwrites; empty when the path does not fit it.
const char32_t* table_path_without_extension(const char32_t* path, const char32_t* ext);

// Removes `count` characters at `at` from the zero-terminated string `s`
// (the terminator moves with the rest); a gap past the end is cut at it.
void table_close_gap(char32_t* s, size_t at, size_t count);

// The next multiple of 8 at or above n.
constexpr size_t table_round8(size_t n) { return (n + 7) & ~size_t{7}; }
template <typename T>
T* table_round8(T* p) {
  return reinterpret_cast<T*>(table_round8(reinterpret_cast<uintptr_t>(p)));
}
