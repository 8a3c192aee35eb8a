// Threads: eight threads converting doubles at once (dtoa keeps no shared
// state) give the serial results, and eight threads
// computing under different rounding modes keep their own modes and flags.
// Also built as decimal_tsan_tests with ThreadSanitizer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decimal/dtoa.h"
#include "tests/decimal/decf_test_util.h"

namespace {

struct Digits {
  std::string digits;
  int decpt = 0;
  int sign = 0;
  bool operator==(const Digits&) const = default;
};

Digits run_dtoa(double d) {
  Digits r;
  char* end = nullptr;
  char* s = dtoa(d, 0, 0, &r.decpt, &r.sign, &end);
  r.digits.assign(s, end);
  return r;
}

TEST(DecfThreads, EightThreadsConvertingGiveTheSerialResults) {
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<std::vector<double>> inputs(kThreads);
  std::mt19937_64 rng(77);
  for (auto& in : inputs)
    for (int i = 0; i < kPerThread; ++i) {
      double d = std::bit_cast<double>(rng());
      in.push_back(std::isfinite(d) ? d : 1.0);
    }
  // Serial results: digits, and the decimal values through decf_from_double.
  std::vector<std::vector<Digits>> serial(kThreads);
  std::vector<std::vector<apldecf128>> serial_dec(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (double d : inputs[t]) {
      serial[t].push_back(run_dtoa(d));
      serial_dec[t].push_back(decf_from_double(d));
    }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < kPerThread; ++i) {
        double d = inputs[t][i];
        apldecf128 v = decf_from_double(d);
        if (std::memcmp(&v, &serial_dec[t][i], sizeof v) != 0) ++mismatches[t];
        if (i % 4 == 0 && !(run_dtoa(d) == serial[t][i])) ++mismatches[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(DecfThreads, ModesAndFlagsStayWithTheirThread) {
  const int modes[] = {0, 2, 3, 5, 6, 0, 3, 6};
  std::vector<std::string> results(8);
  std::vector<uint32_t> flags(8), accrued(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      fe_dec_setround(modes[t]);
      apldecf128 sum{};
      for (int i = 0; i < 2000; ++i) sum = decf_add(sum, decf_div(decf_from_int32(-2), decf_from_int32(3)));
      if (t % 2) decf_div(DECF_ONE, decf_from_int32(0));
      results[static_cast<size_t>(t)] = decf_test::text_of(sum);
      flags[static_cast<size_t>(t)] = get_thread_context()->context.status;
      accrued[static_cast<size_t>(t)] = decf_accrued_exception();
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    // Threads with the same mode computed the same sum.
    for (int u = 0; u < 8; ++u)
      if (modes[u] == modes[t]) {
        EXPECT_EQ(results[static_cast<size_t>(t)], results[static_cast<size_t>(u)]);
      }
    EXPECT_EQ(flags[static_cast<size_t>(t)] & DECF_INEXACT, static_cast<uint32_t>(DECF_INEXACT));
    EXPECT_EQ(accrued[static_cast<size_t>(t)], t % 2 ? static_cast<uint32_t>(DECF_DIVISION_BY_ZERO) : 0u) << t;
  }
  EXPECT_NE(results[0], results[4]);  // toward +infinity and toward zero differ
}

}  // namespace
