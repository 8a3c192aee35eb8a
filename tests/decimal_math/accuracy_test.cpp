// Accuracy sweep: seeded arguments per row (data/accuracy_cases.txt, written
// by accuracy_reference.py from Python's decimal for exp and ln and mpmath at
// 60 digits for the rest), each result compared with the correctly rounded
// 34-digit reference: in units of its last place, or absolutely where the
// row says so. Prints max and mean per row and fails a row above its limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "decimal/decf_math.h"
#include "tests/decimal_math/math_support.h"

namespace {

using namespace dmath_test;
using Unary = apldecf128 (*)(apldecf128);

const std::map<std::string, Unary>& functions() {
  static const std::map<std::string, Unary> table = {
      {"exp", dec128_exp},   {"ln", dec128_ln},       {"sin", dec128_sin},     {"cos", dec128_cos},
      {"tan", dec128_tan},   {"asin", dec128_asin},   {"acos", dec128_acos},   {"atan", dec128_atan},
      {"sinh", dec128_sinh}, {"cosh", dec128_cosh},   {"tanh", dec128_tanh},   {"atanh", dec128_atanh},
      {"asinh", dec128_asinh}, {"acosh", dec128_acosh}};
  return table;
}

struct Row {
  std::string name, func, kind;
  double limit = 0, slope = 0;
  double max = 0, sum = 0;
  size_t count = 0, over = 0;
  std::string worst;
};

TEST(MathAccuracy, SweepStaysWithinEachRowsLimit) {
  const auto lines = read_rows("accuracy_cases.txt");
  std::vector<Row> rows;
  for (const auto& f : lines) {
    if (f[0] == "@row") {
      ASSERT_EQ(f.size(), 6u);
      Row r;
      r.name = f[1];
      r.func = f[2];
      r.kind = f[3];
      r.limit = std::stod(f[4]);
      r.slope = std::stod(f[5]);
      ASSERT_TRUE(functions().count(r.func)) << r.func;
      rows.push_back(r);
      continue;
    }
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(f.size(), 3u);
    Row& r = rows.back();
    ModeScope scope(DECF_ROUND_HALF_EVEN);
    const apldecf128 x = dec(f[1]), ref = dec(f[2]);
    const apldecf128 got = functions().at(r.func)(x);
    const apldecf128 diff = fabsd128(decf_sub(got, ref));
    double measure, bound;
    if (r.kind == "ulp") {
      const apldecf128 unit = scalbnd128(DECF_ONE, ilogbd128(ref) - 33);
      measure = decf_to_double(decf_div(diff, unit));
      bound = r.limit;
    } else {
      measure = decf_to_double(diff);
      bound = r.limit + r.slope * std::fabs(decf_to_double(x));
    }
    if (!(measure <= bound)) {
      ++r.over;
      r.worst = f[1] + " -> " + text(got) + " (reference " + f[2] + ")";
    }
    if (!(measure <= r.max)) r.max = measure;
    r.sum += measure;
    ++r.count;
  }
  ASSERT_FALSE(rows.empty());
  std::printf("%-18s %-6s %5s %12s %12s %10s\n", "row", "func", "n", "max", "mean", "limit");
  for (const Row& r : rows) {
    std::printf("%-18s %-6s %5zu %12.4g %12.4g %10.3g%s\n", r.name.c_str(), r.func.c_str(), r.count, r.max,
                r.sum / static_cast<double>(r.count), r.limit, r.kind == "ulp" ? " ulp" : " abs");
    EXPECT_GT(r.count, 0u) << r.name;
    EXPECT_EQ(r.over, 0u) << r.name << ": " << r.over << " over the limit, e.g. " << r.worst;
  }
}

}  // namespace
