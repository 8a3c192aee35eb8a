// Helpers of the elementary-function tests: decimal text in and out, 128-bit
// fixed-point values as decimal integer text, a scope that sets the thread's
// rounding mode and clears its status, and the data-file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decimal/cordic.h"
#include "decimal/decf.h"

namespace dmath_test {

apldecf128 dec(const std::string& text);        // exact (or NaN) parse
std::string text(apldecf128 x);                  // decNumber's scientific string
uint32_t status();                               // the thread's status flags
void clear_status();
dec_fixed fixed_from_text(const std::string& s);  // signed decimal integer
std::string fixed_text(dec_fixed v);

// Sets the thread's rounding mode and clears its status and errno; restores
// the mode (half even) on exit.
class ModeScope {
 public:
  explicit ModeScope(int mode);
  ~ModeScope();
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;
};

// Tab-separated lines of a data file (empty lines and '#' lines skipped).
std::vector<std::vector<std::string>> read_rows(const std::string& file_name);

}  // namespace dmath_test
