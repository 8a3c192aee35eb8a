// Speed of the decimal layer against references, on the same inputs in the
// same process, reported as ratios (layer time / reference time):
//   - dtoa (shortest digits, now taken from std::to_chars) against
//     std::to_chars' shortest form, on random finite bit patterns and on
//     everyday doubles, so the ratio is the cost of dtoa's interface; beside
//     it the big-integer loop of the test tree's reference (what dtoa cost
//     before);
//   - decf_add, decf_mul, decf_div and decf_lt against Intel's decimal
//     library (BID encoding, libintelrdfpmath-dev) on values parsed from the
//     same decimal texts, and against raw decQuad (what the layer called
//     before its binary fast paths; for lt, decNumber's numeric comparison);
//   - the conversions strtod128 (on those texts), decf_from_int64 and
//     decf_to_int64 against Intel's and, for the first two, against the
//     decQuad road the layer took before (decQuadFromString; two 32-bit
//     halves joined by a multiplication and an addition).
// The ratios use the median over repetitions, with the range (min-max) of
// the per-repetition ratios; for fair ratios run with repetitions and random
// interleaving, which main() selects when no --benchmark_ option is given.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "decimal/decf.h"
#include "decimal/decquad_compare.h"
#include "decimal/dtoa.h"
#include "tests/decimal/dtoa_bigint_reference.h"

// Intel's library, variant with the rounding mode and the flags passed as
// arguments (libbidgcc000).
struct alignas(16) BidU128 {
  uint64_t w[2];
};
extern "C" {
BidU128 __bid128_add(BidU128 x, BidU128 y, unsigned rnd, unsigned* flags);
BidU128 __bid128_mul(BidU128 x, BidU128 y, unsigned rnd, unsigned* flags);
BidU128 __bid128_div(BidU128 x, BidU128 y, unsigned rnd, unsigned* flags);
int __bid128_quiet_less(BidU128 x, BidU128 y, unsigned* flags);
BidU128 __bid128_from_string(char* s, unsigned rnd, unsigned* flags);
BidU128 __bid128_from_int64(int64_t x);
int64_t __bid128_to_int64_int(BidU128 x, unsigned* flags);
void __bid128_to_string(char* out, BidU128 x, unsigned* flags);
}

namespace {

constexpr size_t kCount = 1024;

// Wide operands: 1 to 34 digits, exponents spread over about 40 places.
std::vector<std::string> wide_texts() {
  std::mt19937_64 rng(3);
  std::vector<std::string> out;
  for (size_t i = 0; i < kCount; ++i) {
    int digits = 1 + static_cast<int>(rng() % 34);
    std::string s = (rng() % 4 == 0) ? "-" : "";
    s += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < digits; ++d) s += static_cast<char>('0' + rng() % 10);
    s += "E" + std::to_string(static_cast<int>(rng() % 41) - 20 - digits / 2);
    out.push_back(s);
  }
  return out;
}

// Everyday operands: amounts with two decimals below ten million.
std::vector<std::string> money_texts() {
  std::mt19937_64 rng(4);
  std::vector<std::string> out;
  for (size_t i = 0; i < kCount; ++i) {
    uint64_t cents = rng() % 1000000000;
    out.push_back((rng() % 4 == 0 ? "-" : "") + std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                  std::to_string(cents % 10));
  }
  return out;
}

struct Operands {
  std::vector<apldecf128> dec;
  std::vector<BidU128> bid;
  std::vector<std::string> text;
  explicit Operands(const std::vector<std::string>& texts) : text(texts) {
    for (const std::string& s : texts) {
      dec.push_back(strtod128(s.c_str(), nullptr));
      unsigned flags = 0;
      std::string copy = s;
      bid.push_back(__bid128_from_string(copy.data(), 0, &flags));
    }
  }
};

const Operands& wide() {
  static Operands o(wide_texts());
  return o;
}
const Operands& money() {
  static Operands o(money_texts());
  return o;
}

std::vector<double> random_doubles() {
  std::mt19937_64 rng(9);
  std::vector<double> out;
  while (out.size() < kCount) {
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) out.push_back(d);
  }
  return out;
}

std::vector<double> everyday_doubles() {
  std::mt19937_64 rng(10);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<double> out;
  for (size_t i = 0; i < kCount; ++i) out.push_back(i % 2 ? u(rng) : std::round(u(rng) * 100) / 100);
  return out;
}

template <class F>
void over_doubles(benchmark::State& state, const std::vector<double>& in, F f) {
  size_t i = 0;
  for (auto _ : state) {
    f(in[i]);
    i = (i + 1) % kCount;
  }
}

void dtoa_one(double d) {
  int decpt, sign;
  char* end;
  char* s = dtoa(d, 0, 0, &decpt, &sign, &end);
  benchmark::DoNotOptimize(s);
  benchmark::DoNotOptimize(decpt);
}

void dtoa_bigint_one(double d) {
  int decpt, sign;
  std::string s = dtoa_bigint_reference(d, &decpt, &sign);
  benchmark::DoNotOptimize(s.data());
  benchmark::DoNotOptimize(decpt);
}

void to_chars_one(double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  benchmark::DoNotOptimize(r.ptr);
  benchmark::ClobberMemory();
}

void BM_dtoa_random(benchmark::State& s) {
  static auto in = random_doubles();
  over_doubles(s, in, dtoa_one);
}
void BM_to_chars_random(benchmark::State& s) {
  static auto in = random_doubles();
  over_doubles(s, in, to_chars_one);
}
void BM_dtoa_everyday(benchmark::State& s) {
  static auto in = everyday_doubles();
  over_doubles(s, in, dtoa_one);
}
void BM_to_chars_everyday(benchmark::State& s) {
  static auto in = everyday_doubles();
  over_doubles(s, in, to_chars_one);
}
void BM_dtoa_bigint_random(benchmark::State& s) {
  static auto in = random_doubles();
  over_doubles(s, in, dtoa_bigint_one);
}
void BM_dtoa_bigint_everyday(benchmark::State& s) {
  static auto in = everyday_doubles();
  over_doubles(s, in, dtoa_bigint_one);
}

template <class T, class F>
void over_pairs(benchmark::State& state, const std::vector<T>& v, F f) {
  size_t i = 0;
  for (auto _ : state) {
    auto r = f(v[i], v[(i + 1) % kCount]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}

unsigned bid_flags = 0;

decContext& raw_context() {
  static decContext set = [] {
    decContext c;
    decContextDefault(&c, DEC_INIT_DECQUAD);
    return c;
  }();
  return set;
}

template <decQuad* (*Op)(decQuad*, const decQuad*, const decQuad*, decContext*)>
apldecf128 raw(apldecf128 a, apldecf128 b) {
  decQuad l, r, out;
  std::memcpy(&l, &a, sizeof l);
  std::memcpy(&r, &b, sizeof r);
  Op(&out, &l, &r, &raw_context());
  apldecf128 result;
  std::memcpy(&result, &out, sizeof result);
  return result;
}

uint32_t raw_lt(apldecf128 a, apldecf128 b) {
  decQuad l, r;
  std::memcpy(&l, &a, sizeof l);
  std::memcpy(&r, &b, sizeof r);
  if (decQuadIsNaN(&l) || decQuadIsNaN(&r)) return 0;
  return decquad_numeric_compare(&l, &r) < 0;
}

#define DECF_PAIR(set, op, bidcall, rawcall)                                                         \
  void BM_decf_##op##_##set(benchmark::State& s) { over_pairs(s, set().dec, decf_##op); }          \
  void BM_decquad_##op##_##set(benchmark::State& s) { over_pairs(s, set().dec, rawcall); }          \
  BENCHMARK(BM_decquad_##op##_##set);                                                              \
  void BM_bid128_##op##_##set(benchmark::State& s) {                                              \
    over_pairs(s, set().bid, [](BidU128 a, BidU128 b) { return bidcall; });                       \
  }                                                                                                \
  BENCHMARK(BM_decf_##op##_##set);                                                                 \
  BENCHMARK(BM_bid128_##op##_##set);

DECF_PAIR(wide, add, __bid128_add(a, b, 0, &bid_flags), raw<decQuadAdd>)
DECF_PAIR(wide, mul, __bid128_mul(a, b, 0, &bid_flags), raw<decQuadMultiply>)
DECF_PAIR(wide, div, __bid128_div(a, b, 0, &bid_flags), raw<decQuadDivide>)
DECF_PAIR(wide, lt, __bid128_quiet_less(a, b, &bid_flags), raw_lt)
DECF_PAIR(money, add, __bid128_add(a, b, 0, &bid_flags), raw<decQuadAdd>)
DECF_PAIR(money, mul, __bid128_mul(a, b, 0, &bid_flags), raw<decQuadMultiply>)
DECF_PAIR(money, div, __bid128_div(a, b, 0, &bid_flags), raw<decQuadDivide>)
DECF_PAIR(money, lt, __bid128_quiet_less(a, b, &bid_flags), raw_lt)

// Conversions. Texts are read from the operand sets' own texts; integers
// are everyday ones (a random 64-bit pattern shifted right by 0 to 63 bits,
// either sign); decf_to_int64 reads the money operands (truncating).
std::vector<int64_t> everyday_integers() {
  std::mt19937_64 rng(11);
  std::vector<int64_t> out;
  for (size_t i = 0; i < kCount; ++i) {
    const int64_t v = static_cast<int64_t>(rng() >> (1 + rng() % 63));
    out.push_back(rng() % 2 ? -v : v);
  }
  return out;
}
const std::vector<int64_t>& integers() {
  static const std::vector<int64_t> v = everyday_integers();
  return v;
}

template <class T, class F>
void over_values(benchmark::State& state, const std::vector<T>& v, F f) {
  size_t i = 0;
  for (auto _ : state) {
    auto r = f(v[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % kCount;
  }
}

apldecf128 decquad_from_text(const std::string& s) {
  decQuad r;
  decQuadFromString(&r, s.c_str(), &raw_context());
  apldecf128 out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

BidU128 bid_from_text(const std::string& s) {
  std::string copy = s;
  return __bid128_from_string(copy.data(), 0, &bid_flags);
}

apldecf128 decquad_from_int64(int64_t x) {
  const uint64_t bits = static_cast<uint64_t>(x);
  decQuad low, high, scale, r;
  decQuadFromUInt32(&low, static_cast<uint32_t>(bits));
  decQuadFromInt32(&high, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
  std::memcpy(&scale, &DECF_2P32, sizeof scale);
  decQuadMultiply(&high, &high, &scale, &raw_context());
  decQuadAdd(&r, &low, &high, &raw_context());
  apldecf128 out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

#define DECF_TEXT(set)                                                                                        \
  void BM_decf_from_text_##set(benchmark::State& s) {                                                       \
    over_values(s, set().text, [](const std::string& t) { return strtod128(t.c_str(), nullptr); });         \
  }                                                                                                         \
  void BM_decquad_from_text_##set(benchmark::State& s) { over_values(s, set().text, decquad_from_text); }   \
  void BM_bid128_from_text_##set(benchmark::State& s) { over_values(s, set().text, bid_from_text); }        \
  BENCHMARK(BM_decf_from_text_##set);                                                                       \
  BENCHMARK(BM_decquad_from_text_##set);                                                                    \
  BENCHMARK(BM_bid128_from_text_##set);

DECF_TEXT(wide)
DECF_TEXT(money)

void BM_decf_from_int64_integers(benchmark::State& s) { over_values(s, integers(), decf_from_int64); }
void BM_decquad_from_int64_integers(benchmark::State& s) { over_values(s, integers(), decquad_from_int64); }
void BM_bid128_from_int64_integers(benchmark::State& s) { over_values(s, integers(), __bid128_from_int64); }
void BM_decf_to_int64_money(benchmark::State& s) { over_values(s, money().dec, decf_to_int64); }
void BM_bid128_to_int64_money(benchmark::State& s) {
  over_values(s, money().bid, [](BidU128 x) { return __bid128_to_int64_int(x, &bid_flags); });
}
BENCHMARK(BM_decf_from_int64_integers);
BENCHMARK(BM_decquad_from_int64_integers);
BENCHMARK(BM_bid128_from_int64_integers);
BENCHMARK(BM_decf_to_int64_money);
BENCHMARK(BM_bid128_to_int64_money);

BENCHMARK(BM_dtoa_random);
BENCHMARK(BM_to_chars_random);
BENCHMARK(BM_dtoa_everyday);
BENCHMARK(BM_to_chars_everyday);
BENCHMARK(BM_dtoa_bigint_random);
BENCHMARK(BM_dtoa_bigint_everyday);

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) ns_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const std::pair<std::string, std::string> pairs[] = {
        {"BM_dtoa_random", "BM_to_chars_random"},
        {"BM_dtoa_everyday", "BM_to_chars_everyday"},
        {"BM_dtoa_bigint_random", "BM_to_chars_random"},
        {"BM_dtoa_bigint_everyday", "BM_to_chars_everyday"},
    };
    std::printf("\nratio (layer / reference): median of the repetitions, [min-max] of the per-repetition ratios\n");
    std::vector<std::pair<std::string, std::string>> all(std::begin(pairs), std::end(pairs));
    for (const char* set : {"wide", "money", "integers"})
      for (const char* op : {"add", "mul", "div", "lt", "from_text", "from_int64", "to_int64"})
        for (const char* ref : {"BM_bid128_", "BM_decquad_"})
          all.emplace_back(std::string("BM_decf_") + op + "_" + set, std::string(ref) + op + "_" + set);
    for (const auto& [mine, ref] : all) {
      auto a = ns_.find(mine), b = ns_.find(ref);
      if (a == ns_.end() || b == ns_.end() || a->second.size() != b->second.size()) continue;
      std::vector<double> ratios;
      for (size_t i = 0; i < a->second.size(); ++i) ratios.push_back(a->second[i] / b->second[i]);
      std::sort(ratios.begin(), ratios.end());
      const double ma = median(a->second), mb = median(b->second);
      std::printf("  %-22s / %-24s %6.2f [%.2f-%.2f]   (%.1f ns vs %.1f ns)\n", mine.c_str(), ref.c_str(), ma / mb,
                  ratios.front(), ratios.back(), ma, mb);
    }
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> ns_;
};

// The two libraries must agree on the inputs, or the comparison is void.
bool same_results(const Operands& o) {
  for (size_t i = 0; i + 1 < kCount; ++i) {
    if (decf_lt(o.dec[i], o.dec[i + 1]) != static_cast<uint32_t>(__bid128_quiet_less(o.bid[i], o.bid[i + 1], &bid_flags)))
      return false;
    char ours[64], theirs[64];
    int32_t decpt, sign;
    std::snprintf(ours, sizeof ours, "%s", decf_cecvt(decf_mul(o.dec[i], o.dec[i + 1]), 34, &decpt, &sign));
    BidU128 p = __bid128_mul(o.bid[i], o.bid[i + 1], 0, &bid_flags);
    __bid128_to_string(theirs, p, &bid_flags);
    // Compare the leading digits of the product's text forms.
    std::string t = theirs;
    std::string digits;
    for (char c : t) {
      if (c == 'E') break;
      if (c >= '0' && c <= '9') digits += c;
    }
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    digits.resize(34, '0');
    if (std::string(ours).compare(0, 10, digits.substr(0, 10)) != 0) return false;
  }
  return true;
}

// The integer conversions must agree too: the money operands truncate alike,
// and each integer read both ways compares equal through the text of Intel's
// value.
bool same_integers() {
  for (size_t i = 0; i < kCount; ++i)
    if (decf_to_int64(money().dec[i]) != __bid128_to_int64_int(money().bid[i], &bid_flags)) return false;
  for (int64_t v : integers()) {
    char theirs[64];
    __bid128_to_string(theirs, __bid128_from_int64(v), &bid_flags);
    if (decf_to_int64(decf_from_int64(v)) != v || decf_eq(strtod128(theirs, nullptr), decf_from_int64(v)) == 0)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Without options of its own, the run repeats every benchmark in random
  // interleaved order so that the ratios compare like with like.
  std::vector<char*> args(argv, argv + argc);
  bool own_options = false;
  for (int i = 1; i < argc; ++i) own_options |= std::string(argv[i]).rfind("--benchmark_", 0) == 0;
  static char repetitions[] = "--benchmark_repetitions=9", interleave[] = "--benchmark_enable_random_interleaving=true",
              min_time[] = "--benchmark_min_time=0.05", report[] = "--benchmark_report_aggregates_only=false";
  if (!own_options) args.insert(args.end(), {repetitions, interleave, min_time, report});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (!same_results(wide()) || !same_results(money()) || !same_integers()) {
    std::fprintf(stderr, "the two decimal libraries disagree on the benchmark inputs\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
