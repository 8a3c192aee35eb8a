// Texts of system error numbers, in UTF-16.
//
// `werror` (and its second name `gstrerror`) writes the text of a system
// error number into one static buffer of 512 units and returns it; the text is
// valid until the next call, which overwrites it (not thread-safe). A number
// without a text gives the empty string. For 14001 (a program whose run-time
// libraries are missing) an extra sentence follows the text after a blank.
//
// Tested by tests/strings/gerror_test.cpp.
#pragma once

#include <cstdint>

// The extra sentence for 14001, else null.
const char16_t* our_werror(uint32_t errnum);
char16_t* werror(uint32_t errnum);
char16_t* gstrerror(uint32_t errnum);
