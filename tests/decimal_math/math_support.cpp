// Helpers of the elementary-function tests (see math_support.h).
#include "tests/decimal_math/math_support.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "decimal/decf_internal.h"

namespace dmath_test {

// Holds the hi and lo words of a dec_fixed as one number, with arithmetic modulo 2^128.
__extension__ typedef unsigned __int128 u128;

apldecf128 dec(const std::string& t) {
  decContext set;
  decContextDefault(&set, DEC_INIT_DECQUAD);
  decQuad q;
  // Conversion flags land in the local context, so parsing an argument inside a ModeScope adds
  // nothing to the status being tested.
  decQuadFromString(&q, t.c_str(), &set);
  return decf_detail::av(q);
}

std::string text(apldecf128 x) {
  decQuad q = decf_detail::dq(x);
  char buf[DECQUAD_String];
  decQuadToString(&q, buf);
  return buf;
}

uint32_t status() { return get_thread_context()->context.status; }
void clear_status() { get_thread_context()->context.status = 0; }

dec_fixed fixed_from_text(const std::string& s) {
  bool negative = !s.empty() && s[0] == '-';
  u128 v = 0;
  for (size_t i = negative ? 1 : 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') throw std::invalid_argument("fixed-point text: " + s);
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  // Negation modulo 2^128 gives two's complement: "-1" becomes all ones in both words.
  if (negative) v = 0 - v;
  return dec_fixed{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)};
}

std::string fixed_text(dec_fixed f) {
  u128 v = (static_cast<u128>(f.hi) << 64) | f.lo;
  const bool negative = (v >> 127) != 0;
  // The lowest value, -2^127, negates to itself, yet as an unsigned number it is the right
  // magnitude to print.
  if (negative) v = 0 - v;
  std::string digits;
  // The test comes last so that zero still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return (negative ? "-" : "") + digits;
}

ModeScope::ModeScope(int mode) {
  if (fe_dec_setround(mode) != 0) throw std::invalid_argument("rounding mode");
  clear_status();
  errno = 0;
}
// Returns to half even, not to the mode found on entry, so an inner scope would end an outer one's
// mode. Read the status before this runs.
ModeScope::~ModeScope() {
  fe_dec_setround(DECF_ROUND_HALF_EVEN);
  clear_status();
}

// Two adjacent tabs give an empty field, but a tab at the very end of a line adds none.
std::vector<std::vector<std::string>> read_rows(const std::string& file_name) {
  std::ifstream in(std::string(DECIMAL_MATH_DATA) + "/" + file_name);
  if (!in) throw std::runtime_error("cannot open " + file_name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace dmath_test
