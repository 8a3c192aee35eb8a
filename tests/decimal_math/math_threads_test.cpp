// Eight threads, each in its own rounding mode, evaluate the same seeded
// arguments through every function at once; each must see exactly the
// results and flags that a serial evaluation in that mode gives (context,
// status and CORDIC working values are per thread or per evaluation).
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decimal/decf_math.h"
#include "tests/decimal_math/math_support.h"

namespace {

using namespace dmath_test;
using Unary = apldecf128 (*)(apldecf128);

const Unary kFunctions[] = {dec128_exp,  dec128_ln,   dec128_sin,  dec128_cos,  dec128_tan,
                            dec128_asin, dec128_acos, dec128_atan, dec128_sinh, dec128_cosh,
                            dec128_tanh, dec128_atanh, dec128_asinh, dec128_acosh};

std::vector<apldecf128> seeded_arguments() {
  std::mt19937_64 rng(77);
  std::vector<apldecf128> out;
  const char* scales[] = {"E-4", "E-2", "E-1", "", "E+1", "E+2"};
  for (int i = 0; i < 60; ++i) {
    std::string digits = std::to_string(rng() % 1000000000000ULL);
    std::string t = std::string(rng() % 3 == 0 ? "-" : "") + "0." + digits + scales[rng() % 6];
    out.push_back(dec(t));
  }
  return out;
}

struct Outcome {
  std::string text;
  uint32_t flags;
  int err;
  bool operator==(const Outcome&) const = default;
};

// Every function on every argument in one mode, each call from a clean
// status and errno.
std::vector<Outcome> evaluate_all(int mode, const std::vector<apldecf128>& args) {
  std::vector<Outcome> out;
  ModeScope scope(mode);
  for (Unary f : kFunctions) {
    for (const apldecf128& a : args) {
      clear_status();
      errno = 0;
      const apldecf128 r = f(a);
      out.push_back(Outcome{text(r), status(), errno});
    }
  }
  return out;
}

TEST(MathThreads, EightThreadsInTheirOwnModesMatchSerialResults) {
  const std::vector<apldecf128> args = seeded_arguments();
  const int modes[8] = {0, 2, 3, 5, 6, 0, 6, 2};
  std::vector<std::vector<Outcome>> serial(8), parallel(8);
  for (int t = 0; t < 8; ++t) serial[t] = evaluate_all(modes[t], args);
  // The modes really differ somewhere.
  ASSERT_NE(serial[0], serial[4]);

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { parallel[t] = evaluate_all(modes[t], args); });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(parallel[t].size(), serial[t].size());
    for (size_t i = 0; i < serial[t].size(); ++i) {
      EXPECT_EQ(parallel[t][i], serial[t][i]) << "thread " << t << " call " << i << ": " << parallel[t][i].text
                                              << " vs " << serial[t][i].text;
    }
  }
}

}  // namespace
