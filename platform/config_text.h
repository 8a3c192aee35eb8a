// Small UTF-16 text helpers of the configuration and registry-store modules
// (beside the wide-string layer of strings/): views of terminated texts,
// bounded copies that always terminate, and ASCII text as UTF-16 (UTF-8 and
// UTF-16 convert through winapi/utf_coder.h). Every function is bounded by its
// arguments and reentrant.
//
// Tested by tests/config/config_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cfgtext {

// Units before the terminator; 0 for null.
size_t length(const char16_t* s);
// A view of a terminated text (empty for null).
std::u16string_view view(const char16_t* s);
// Copies at most capacity - 1 units of `src` and terminates (nothing when
// capacity is 0). Returns the units copied.
size_t copy(char16_t* dst, size_t capacity, std::u16string_view src);

// ASCII text as UTF-16.
std::u16string from_ascii(const char* s);

}  // namespace cfgtext
