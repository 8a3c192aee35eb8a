// Small UTF-16 text helpers of the configuration and registry-store modules
// (beside the wide-string layer of strings/): views of terminated texts,
// bounded copies that always terminate, and UTF-8 <-> UTF-16 with surrogate
// pairs for the environment and file names. Every function is bounded by its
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

// UTF-8 to UTF-16 (an invalid byte becomes U+FFFD) and back (an unpaired
// surrogate becomes U+FFFD).
std::u16string from_utf8(std::string_view s);
std::string to_utf8(std::u16string_view s);
// ASCII text as UTF-16.
std::u16string from_ascii(const char* s);

}  // namespace cfgtext
