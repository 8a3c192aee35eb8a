// Speed of dec128_exp, dec128_ln, dec128_sin and dec128_sinh against Intel's
// decimal library (BID encoding) on the same 4096 seeded values each, in the
// same process, reported as ns per call and ratios (ours / theirs); and the
// 128-step CORDIC loop and the two fixed-point conversions alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decimal/cordic.h"
#include "decimal/decf_math.h"

// Four functions are timed in two decimal libraries whose inputs are parsed from the same
// generated texts, so both sides work on the same numbers. The main function first compares the
// results of both libraries and stops with exit code 1 if they differ too often. Only then do the
// registered benchmarks run, each cycling through its input vector. The reporter collects the
// times as the runs finish, so the ratios can be printed only after all runs are done.
struct alignas(16) BidU128 {
  uint64_t w[2];
};
extern "C" {
BidU128 __bid128_exp(BidU128 x, unsigned rnd, unsigned* flags);
BidU128 __bid128_log(BidU128 x, unsigned rnd, unsigned* flags);
BidU128 __bid128_sin(BidU128 x, unsigned rnd, unsigned* flags);
BidU128 __bid128_sinh(BidU128 x, unsigned rnd, unsigned* flags);
BidU128 __bid128_from_string(char* s, unsigned rnd, unsigned* flags);
void __bid128_to_string(char* out, BidU128 x, unsigned* flags);
}

namespace {

constexpr size_t kCount = 4096;
// Every BID call needs a place for its status flags; nothing here reads them back.
unsigned bid_flags = 0;

// About 34-digit values: uniform in [lo, hi] (15 decimals of a double and 16
// random digits more), or log-uniform (random 34 digits, exponent uniform in
// [lo, hi]).
std::vector<std::string> texts(uint64_t seed, double lo, double hi, bool log_scale) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<std::string> out;
  for (size_t i = 0; i < kCount; ++i) {
    char buf[80];
    if (log_scale) {
      // A first digit of 1 to 9 and no sign keep each value above zero, as a logarithm needs.
      std::string digits(1, static_cast<char>('1' + rng() % 9));
      digits += '.';
      for (int d = 0; d < 33; ++d) digits += static_cast<char>('0' + rng() % 10);
      // The cast truncates toward zero: 3.7 gives E3 and -3.7 gives E-3.
      std::snprintf(buf, sizeof buf, "%sE%d", digits.c_str(), static_cast<int>(u(rng)));
    } else {
      // The zero padding keeps the tail 16 digits wide: -12.5 and 42 give -12.500000000000000
      // followed by 0000000000000042. Unpadded, the 42 would land in the 16th and 17th decimals.
      std::snprintf(buf, sizeof buf, "%.15f%016llu", u(rng), static_cast<unsigned long long>(rng() % 10000000000000000ULL));
    }
    out.push_back(buf);
  }
  return out;
}

struct Inputs {
  std::vector<apldecf128> dec;
  std::vector<BidU128> bid;
  explicit Inputs(const std::vector<std::string>& t) {
    for (const std::string& s : t) {
      dec.push_back(strtod128(s.c_str(), nullptr));
      // The BID parser takes a non-const char*, so it gets a copy of its own.
      std::string copy = s;
      bid.push_back(__bid128_from_string(copy.data(), 0, &bid_flags));
    }
  }
};

// Built on the first call, which main's agreement check makes, so parsing stays out of the timed
// loops. The fixed seed gives the same values in each run.
const Inputs& exp_in() {
  static Inputs in(texts(1, -60, 60, false));
  return in;
}
const Inputs& ln_in() {
  static Inputs in(texts(2, -20, 20, true));
  return in;
}
const Inputs& sin_in() {
  static Inputs in(texts(3, -10, 10, false));
  return in;
}
const Inputs& sinh_in() {
  static Inputs in(texts(4, -60, 60, false));
  return in;
}

// The index wraps at kCount, not at v.size(), so v must hold at least kCount values.
template <class T, class F>
void over(benchmark::State& state, const std::vector<T>& v, F f) {
  size_t i = 0;
  for (auto _ : state) {
    auto r = f(v[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}

// The generated names BM_dec128_ and BM_bid128_ plus the function name are the keys PrintRatios
// looks up; change them together.
#define MATH_PAIR(name, inputs, ours, theirs)                                                       \
  void BM_dec128_##name(benchmark::State& s) { over(s, inputs().dec, ours); }                      \
  void BM_bid128_##name(benchmark::State& s) {                                                    \
    over(s, inputs().bid, [](BidU128 a) { return theirs(a, 0, &bid_flags); });                    \
  }                                                                                                \
  BENCHMARK(BM_dec128_##name);                                                                     \
  BENCHMARK(BM_bid128_##name);

MATH_PAIR(exp, exp_in, dec128_exp, __bid128_exp)
MATH_PAIR(ln, ln_in, dec128_ln, __bid128_log)
MATH_PAIR(sin, sin_in, dec128_sin, __bid128_sin)
MATH_PAIR(sinh, sinh_in, dec128_sinh, __bid128_sinh)

std::vector<dec_fixed> fixed_args() {
  std::vector<dec_fixed> out;
  // Scaling by 0.1 brings the sine inputs from [-10, 10] into [-1, 1]: 7.5 becomes 0.75.
  for (const apldecf128& x : sin_in().dec) out.push_back(dec128_to_dec_fixed(decf_mul(x, strtod128("0.1", nullptr))));
  return out;
}

void BM_cordic_exp_loop(benchmark::State& s) {
  static const auto in = fixed_args();
  over(s, in, cordic_exp);
}
void BM_cordic_atanh_loop(benchmark::State& s) {
  static const auto in = fixed_args();
  over(s, in, [](dec_fixed y) {
    // The loop works in place through the pointer, so each call needs a fresh work record; its
    // setup and the halving of y are timed too.
    cordic_work w{DEC_FIXED_TWO, y, {0, 0}};
    dec_fixed_sar(&w.y, 1);
    cordic_atanh(&w);
    return w.z;
  });
}
void BM_to_dec_fixed(benchmark::State& s) { over(s, sin_in().dec, dec128_to_dec_fixed); }
void BM_dec_fixed_to_dec128(benchmark::State& s) {
  static const auto in = fixed_args();
  over(s, in, dec_fixed_to_dec128);
}
BENCHMARK(BM_cordic_exp_loop);
BENCHMARK(BM_cordic_atanh_loop);
BENCHMARK(BM_to_dec_fixed);
BENCHMARK(BM_dec_fixed_to_dec128);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A repeated name overwrites the earlier time, so with repetitions the last one counts.
    for (const Run& r : runs) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nratio (ours / Intel's):\n");
    for (const char* f : {"exp", "ln", "sin", "sinh"}) {
      auto a = ns_.find(std::string("BM_dec128_") + f), b = ns_.find(std::string("BM_bid128_") + f);
      // A filter on the command line can leave out either half of a pair, which then gets no
      // ratio.
      if (a == ns_.end() || b == ns_.end() || b->second <= 0) continue;
      std::printf("  %-5s %7.2f   (%.1f ns vs %.1f ns)\n", f, a->second / b->second, a->second, b->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

// Leading digits of a result's text (sign, digits without leading zeros).
std::string lead(const char* text, size_t n) {
  std::string digits, s = text;
  bool negative = !s.empty() && s[0] == '-';
  for (char c : s) {
    if (c == 'E' || c == 'e') break;
    // Zeros are dropped only until the first other digit: "-0.01203E5" with n = 3 gives "-120".
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  std::string out(negative ? "-" : "+");
  out.append(digits, 0, n);
  return out;
}

// The two libraries must agree on the results' leading digits, or the
// comparison is void.
bool agree(const Inputs& in, apldecf128 (*ours)(apldecf128), BidU128 (*theirs)(BidU128, unsigned, unsigned*)) {
  size_t mismatches = 0;
  for (size_t i = 0; i < kCount; ++i) {
    apldecf128 r = ours(in.dec[i]);
    char a[64], b[64];
    int32_t decpt, sign;
    const char* d = decf_cecvt(r, 34, &decpt, &sign);
    // This form lets lead() cut our text at the E just as it cuts theirs; the exponent is not
    // compared.
    std::snprintf(a, sizeof a, "%s%sE%d", sign ? "-" : "", d, decpt);
    __bid128_to_string(b, theirs(in.bid[i], 0, &bid_flags), &bid_flags);
    // Twenty leading digits: rounding differences sit far below.
    if (lead(a, 20) != lead(b, 20)) ++mismatches;
  }
  // With 4096 values, 40 mismatches pass (4000 < 4096) and 41 fail (4100).
  return mismatches * 100 < kCount;  // allow carries across the 20th digit
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!agree(exp_in(), dec128_exp, __bid128_exp) || !agree(ln_in(), dec128_ln, __bid128_log) ||
      !agree(sin_in(), dec128_sin, __bid128_sin) || !agree(sinh_in(), dec128_sinh, __bid128_sinh)) {
    std::fprintf(stderr, "the two decimal libraries disagree on the benchmark results\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
