// ss against PCRE2 (32-bit code units, interpreter without JIT): every match
// of a pattern over 1M- and 16M-character texts, pattern compiled per run in
// both engines. The run ends with a table of ss time / PCRE2 time per case,
// and the growth of '.*.*.*x' and 'a*a*a*b' with text length (time per
// character should stay flat when the search is linear).
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/pocket.h"
#include "commands/commands.h"
#include "commands/regex.h"

namespace {

struct PatternPair {
  const char* name;
  std::u32string ss;
  std::u32string pcre;
};

const std::vector<PatternPair>& pairs() {
  static const std::vector<PatternPair> p = {
      {"literal", U"hello", U"hello"},
      {"digits", U"[0-9][0-9]*", U"[0-9][0-9]*"},
      {"a.*z", U"a.*z", U"a.*z"},
      {"word3to8", U"[a-z]\\{3,8\\}", U"[a-z]{3,8}"},
      {"anchored", U"\u2227qu[a-z]*", U"^qu[a-z]*"},
      {"end_anchored", U"[0-9]*x$", U"[0-9]*x$"},
  };
  return p;
}

// Words of letters and digits with spaces; 'hello' now and then; ends in 'x'.
const std::u32string& text_of(size_t n) {
  static std::map<size_t, std::u32string> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::mt19937 rng(7);
  std::u32string t;
  t.reserve(n);
  t += U"quick ";
  while (t.size() < n) {
    const unsigned r = rng() % 100;
    if (r < 2) t += U"hello";
    else if (r < 20) for (unsigned k = 1 + rng() % 5; k--;) t += char32_t('0' + rng() % 10);
    else for (unsigned k = 1 + rng() % 9; k--;) t += char32_t('a' + rng() % 26);
    t += U' ';
  }
  t.resize(n - 1);
  t += U'x';
  return cache.emplace(n, std::move(t)).first->second;
}

Pocket* block_of(const std::u32string& s) {
  const uint64_t n = s.size();
  Pocket* p = mkarray(ET_CHAR32, 1, &n);
  std::copy(s.begin(), s.end(), static_cast<char32_t*>(arraystart(p)));
  return p;
}

// The argument block is built once per benchmark (cmd_ss leaves four-byte
// items as they are), so only the command's own work is timed.
struct SsArgs {
  Pocket* right;
  SsArgs(const std::u32string& text, const std::u32string& pattern) {
    const uint64_t two = 2;
    right = mkarray(ET_NESTED, 1, &two);
    array_items(right)[0] = block_of(text);
    array_items(right)[1] = block_of(pattern);
  }
  ~SsArgs() { array_free(right); }
};

size_t run_ss(const SsArgs& args) {
  Pocket* result = cmd_ss(nullptr, args.right);
  const size_t count = pocket_type(result) == ET_INT32 ? size_t(array_count_dims(result)) : 0;
  array_free(result);
  return count;
}

size_t run_pcre(const std::u32string& text, const std::u32string& pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL,
                                 &err, &off, nullptr);
  if (!re) std::abort();
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  size_t count = 0;
  PCRE2_SIZE start = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::vector<uint32_t> positions;
  while (start <= text.size()) {
    const int rc = pcre2_match(re, subject, text.size(), start, 0, md, nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[1] == ov[0]) {  // empty match: step on, as ss does not record it
      start = ov[1] + 1;
      continue;
    }
    positions.push_back(uint32_t(ov[0] + 1));
    ++count;
    start = ov[1];
  }
  benchmark::DoNotOptimize(positions.data());
  pcre2_match_data_free(md);
  pcre2_code_free(re);
  return count;
}

void BM_ss(benchmark::State& state, size_t which) {
  const PatternPair& p = pairs()[which];
  const std::u32string& t = text_of(size_t(state.range(0)));
  const SsArgs args(t, p.ss);
  size_t matches = 0;
  for (auto _ : state) matches = run_ss(args);
  state.counters["matches"] = double(matches);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_pcre2(benchmark::State& state, size_t which) {
  const PatternPair& p = pairs()[which];
  const std::u32string& t = text_of(size_t(state.range(0)));
  size_t matches = 0;
  for (auto _ : state) matches = run_pcre(t, p.pcre);
  state.counters["matches"] = double(matches);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Growth: texts that never match.
void BM_growth(benchmark::State& state, int which) {
  const size_t n = size_t(state.range(0));
  const std::u32string text(n, which == 0 ? U'y' : U'a');
  const std::u32string pattern = which == 0 ? U".*.*.*x" : U"a*a*a*b";
  const SsArgs args(text, pattern);
  for (auto _ : state) benchmark::DoNotOptimize(run_ss(args));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Prints ss/PCRE2 ratios and the growth table after the normal console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nss time / PCRE2 time (lower is better for ss)\n");
    for (const auto& [name, t] : times_) {
      if (name.rfind("ss/", 0) != 0) continue;
      const auto other = times_.find("pcre2/" + name.substr(3));
      if (other != times_.end()) std::printf("  %-28s %6.2f\n", name.substr(3).c_str(), t / other->second);
    }
    std::printf("\ngrowth: time per character relative to the smallest text\n");
    for (const char* g : {"growth/.*.*.*x/", "growth/a*a*a*b/"}) {
      std::map<double, double> per_char;  // text length -> time per character
      for (const auto& [name, t] : times_)
        if (name.rfind(g, 0) == 0) {
          const double n = std::stod(name.substr(std::string(g).size()));
          per_char[n] = t / n;
        }
      for (const auto& [n, t] : per_char)
        std::printf("  %s%-12.0f %6.2f\n", g, n, t / per_char.begin()->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  set_error_callback(nullptr);  // a raise throws ApSignal by itself
  ap_set_return_point();
  for (size_t i = 0; i < pairs().size(); ++i) {
    const std::string name = pairs()[i].name;
    for (int64_t n : {int64_t(1) << 20, int64_t(1) << 24}) {
      benchmark::RegisterBenchmark(("ss/" + name).c_str(), BM_ss, i)
          ->Args({n})->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("pcre2/" + name).c_str(), BM_pcre2, i)
          ->Args({n})->Unit(benchmark::kMillisecond);
    }
  }
  for (int g = 0; g < 2; ++g) {
    for (int64_t n = 1 << 12; n <= (1 << 22); n <<= 2) {
      const std::string name = std::string("growth/") + (g == 0 ? ".*.*.*x" : "a*a*a*b");
      benchmark::RegisterBenchmark(name.c_str(), BM_growth, g)->Args({n})->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
