// Bit-for-bit agreement with the reference model (reference_model.py, on
// Python's decimal module at decimal128 settings and plain integers for the
// fixed point): result text, status flags and errno of every row of
// data/model_cases.txt, which covers both sides of every band edge in each
// rounding mode, the special values, and the CORDIC core.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include "decimal/decf_math.h"
#include "tests/decimal_math/math_support.h"

namespace {

using namespace dmath_test;
using Unary = std::function<apldecf128(apldecf128)>;
using Binary = std::function<apldecf128(apldecf128, apldecf128)>;

// Keys are the names in a row's first column. A name found neither here nor among the binary
// functions goes to core(), which reports it as unknown.
const std::map<std::string, Unary>& unary_functions() {
  static const std::map<std::string, Unary> table = {
      {"exp", dec128_exp},     {"ln", dec128_ln},       {"sin", dec128_sin},
      {"cos", dec128_cos},     {"tan", dec128_tan},     {"asin", dec128_asin},
      {"acos", dec128_acos},   {"atan", dec128_atan},   {"sinh", dec128_sinh},
      {"cosh", dec128_cosh},   {"tanh", dec128_tanh},   {"atanh", dec128_atanh},
      {"asinh", dec128_asinh}, {"acosh", dec128_acosh}, {"reduce_2pi", dec128_reduce_2pi},
      {"exp_series", dec128_exp_series}, {"log1p_series", dec128_log1p_series}};
  return table;
}

// Membership here also tells the test that a row carries a second argument in its fourth column.
const std::map<std::string, Binary>& binary_functions() {
  static const std::map<std::string, Binary> table = {
      {"power", dec128_power}, {"atan2", dec128_atan2}, {"hypot", dec128_hypot}};
  return table;
}

// Runs one fixed-point row and returns its result as text. The conversions and cordic_exp give a
// single number; the two cordic_work cases fall through to the shared return, which joins x, y and
// z with commas.
std::string core(const std::string& name, const std::string& arg) {
  if (name == "to_fixed") return fixed_text(dec128_to_dec_fixed(dec(arg)));
  if (name == "from_fixed") return text(dec_fixed_to_dec128(fixed_from_text(arg)));
  if (name == "cordic_exp") return fixed_text(cordic_exp(fixed_from_text(arg)));
  // Zeroed because the rotate case fills in only z.
  cordic_work w{};
  if (name == "cordic_rotate") {
    w.z = fixed_from_text(arg);
    cordic_sinh_cosh(&w);
  } else if (name == "cordic_vector") {
    // For "1,-2,3", a is 1 and b is 4, so the pieces are "1", "-2" and "3".
    const size_t a = arg.find(','), b = arg.find(',', a + 1);
    w.x = fixed_from_text(arg.substr(0, a));
    w.y = fixed_from_text(arg.substr(a + 1, b - a - 1));
    w.z = fixed_from_text(arg.substr(b + 1));
    cordic_atanh(&w);
  } else {
    ADD_FAILURE() << "unknown row " << name;
    return "";
  }
  return fixed_text(w.x) + "," + fixed_text(w.y) + "," + fixed_text(w.z);
}

TEST(ReferenceModel, EveryRowAgreesBitForBit) {
  const auto rows = read_rows("model_cases.txt");
  // Keeps a truncated data file from passing with few or no comparisons.
  ASSERT_GT(rows.size(), 5000u);
  size_t checked = 0, failures = 0;
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 6u);
    const std::string& name = row[0];
    const int mode = std::stoi(row[1]);
    const bool two = binary_functions().count(name) != 0;
    const size_t n = row.size();
    // The expected text, flags and errno are counted from the end, since a one-argument row has
    // six columns and a two-argument row seven.
    const std::string want = row[n - 3];
    const uint32_t want_flags = static_cast<uint32_t>(std::stoul(row[n - 2]));
    const int want_errno = std::stoi(row[n - 1]);
    std::string got;
    uint32_t flags;
    int err;
    {
      // The scope covers only the evaluation, so each row starts with clear flags and errno, and
      // the comparison and its messages run after the mode is restored.
      ModeScope scope(mode);
      if (unary_functions().count(name)) {
        got = text(unary_functions().at(name)(dec(row[2])));
      } else if (two) {
        got = text(binary_functions().at(name)(dec(row[2]), dec(row[3])));
      } else {
        got = core(name, row[2]);
      }
      // Both are copied out inside the block, because the scope's destructor clears the status.
      flags = status();
      err = errno;
    }
    ++checked;
    if (got != want || flags != want_flags || err != want_errno) {
      // Only the first 400 mismatches are printed, but the count goes on, so the final check
      // reports the full total.
      if (++failures <= 400) {
        ADD_FAILURE() << name << " mode " << mode << " (" << row[2] << (two ? ", " + row[3] : "") << "): got " << got
                      << " flags " << flags << " errno " << err << "; model " << want << " flags " << want_flags
                      << " errno " << want_errno;
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << checked << " rows";
}

}  // namespace
