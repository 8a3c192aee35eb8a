// zuvadar's own work on a call carrying 4 MiB of text, beside the channel:
// each iteration parses the argument's JSON ("text" decoded into the block),
// sends it to the test processor's echo command and reads the result back
// (the channel round trip, the reference), then prints the result's JSON to
// /dev/null. Counters: parse_ms, channel_ms, print_ms and the two ratios
// parse / channel and print / channel (zuvadar's aim: at most 1 each).
// Arg 7: one-byte text (ASCII with escapes); arg 9: four-byte text whose
// characters take 1 to 4 UTF-8 bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/pocket.h"
#include "hosts/zuvadar/array_json.h"
#include "hosts/zuvadar/zuvadar_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTextBytes = size_t(4) << 20;

std::string build_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));  // bench/zuvadar
  return dir + "/../..";
}

// The JSON of a character vector of `type` whose text takes 4 MiB of UTF-8.
std::string text_json(unsigned type) {
  const char* pieces7[] = {"The quick brown fox ", "jumps over the lazy dog", "\\n", "\\\"", "\\t"};
  const char* pieces9[] = {"plain ", "caf\xc3\xa9 ", "\xe2\x82\xac 12 ", "\xf0\x9f\x98\x80", "\\n"};
  const char* const* pieces = type == 9 ? pieces9 : pieces7;
  const size_t chars7[] = {20, 23, 1, 1, 1};
  const size_t chars9[] = {6, 5, 5, 1, 1};
  const size_t* chars = type == 9 ? chars9 : chars7;
  std::string text;
  size_t count = 0;
  for (size_t i = 0; text.size() < kTextBytes; i = (i + 1) % 5) {
    text += pieces[i];
    count += chars[i];
  }
  return "{\"type\":" + std::to_string(type) + ",\"shape\":[" + std::to_string(count) + "],\"text\":\"" + text + "\"}";
}

void Text4MiB(benchmark::State& state) {
  std::string error;
  if (!ZuvadarSession::prepare(&error)) abort();
  ZuvadarSession s;
  if (!s.start(build_dir() + "/tests/channel/echo_ap", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  const int echo = s.find("echo");
  const std::string json = text_json(unsigned(state.range(0)));
  std::FILE* null = std::fopen("/dev/null", "w");
  double parse_s = 0, channel_s = 0, print_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Pocket* right = nullptr;
    if (!array_from_json_text(json, &right, &error)) state.SkipWithError(error.c_str());
    auto t1 = Clock::now();
    Pocket* result = nullptr;
    if (s.call(echo, nullptr, right, &result) != 0) state.SkipWithError("echo failed");
    auto t2 = Clock::now();
    {
      JsonSink out(null);
      array_write_json(result, out);
    }
    auto t3 = Clock::now();
    array_free(result);
    array_free(right);
    parse_s += std::chrono::duration<double>(t1 - t0).count();
    channel_s += std::chrono::duration<double>(t2 - t1).count();
    print_s += std::chrono::duration<double>(t3 - t2).count();
  }
  std::fclose(null);
  bool unclean;
  s.stop(&unclean);
  const double n = double(state.iterations());
  state.counters["parse_ms"] = parse_s / n * 1e3;
  state.counters["channel_ms"] = channel_s / n * 1e3;
  state.counters["print_ms"] = print_s / n * 1e3;
  state.counters["parse_ratio"] = parse_s / channel_s;
  state.counters["print_ratio"] = print_s / channel_s;
}
BENCHMARK(Text4MiB)->Arg(7)->Arg(9)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
