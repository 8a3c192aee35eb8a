// Channel speed as ratios against references measured in the same run:
//  - RoundTrip: one call of worbex's avx on one character (index, argument
//    and result through the channel, one wake each way) beside one 8-byte
//    ping-pong over a Unix socket pair between two processes;
//  - Transfer: a 64 MiB one-byte character vector sent to the test
//    processor's sink command (it sums the bytes and answers a scalar) beside
//    memcpy of the same 64 MiB.
// Counters: ref_us (the reference per iteration), ratio (channel / reference).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/pocket.h"
#include "hosts/zuvadar/zuvadar_session.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string build_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));  // bench/channel
  return dir + "/../..";
}

ZuvadarSession& session_for(const std::string& program) {
  static bool prepared = false;
  if (!prepared) {
    std::string error;
    if (!ZuvadarSession::prepare(&error)) abort();
    prepared = true;
  }
  static std::string current;
  static ZuvadarSession session;
  if (current != program) {
    bool unclean;
    if (session.child()) session.stop(&unclean);
    std::string error;
    if (!session.start(build_dir() + program, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    current = program;
  }
  return session;
}

// A child process answering every 8-byte message on a socket pair.
struct PingPong {
  int fd = -1;
  pid_t pid = -1;
  PingPong() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    pid = fork();
    if (pid == 0) {
      close(sv[0]);
      uint64_t w;
      while (read(sv[1], &w, 8) == 8) {
        if (write(sv[1], &w, 8) != 8) break;
      }
      _exit(0);
    }
    close(sv[1]);
    fd = sv[0];
  }
  ~PingPong() {
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  void once() {
    uint64_t w = 1;
    if (write(fd, &w, 8) != 8 || read(fd, &w, 8) != 8) abort();
  }
};

void RoundTrip(benchmark::State& state) {
  ZuvadarSession& s = session_for("/commands/worbex");
  const int avx = s.find("avx");
  Pocket* right = mkarray(ET_CHAR8, 0, nullptr);
  *static_cast<uint8_t*>(arraystart(right)) = 'A';
  PingPong pp;
  double channel_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Pocket* result = nullptr;
    if (s.call(avx, nullptr, right, &result) != 0) state.SkipWithError("avx failed");
    array_free(result);
    auto t1 = Clock::now();
    pp.once();
    auto t2 = Clock::now();
    channel_s += std::chrono::duration<double>(t1 - t0).count();
    ref_s += std::chrono::duration<double>(t2 - t1).count();
  }
  array_free(right);
  const double n = double(state.iterations());
  state.counters["call_us"] = channel_s / n * 1e6;
  state.counters["ref_us"] = ref_s / n * 1e6;
  state.counters["ratio"] = channel_s / ref_s;
}
BENCHMARK(RoundTrip)->UseRealTime()->MinTime(2.0);

void Transfer64MiB(benchmark::State& state) {
  ZuvadarSession& s = session_for("/tests/channel/echo_ap");
  const int sink = s.find("sink");
  const uint64_t n = uint64_t(64) << 20;
  Pocket* right = mkarray(ET_CHAR8, 1, &n);
  std::memset(arraystart(right), 0x5A, size_t(n));
  std::vector<uint8_t> copy(static_cast<size_t>(n));
  double channel_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    Pocket* result = nullptr;
    if (s.call(sink, nullptr, right, &result) != 0) state.SkipWithError("sink failed");
    array_free(result);
    auto t1 = Clock::now();
    std::memcpy(copy.data(), arraystart(right), size_t(n));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    channel_s += std::chrono::duration<double>(t1 - t0).count();
    ref_s += std::chrono::duration<double>(t2 - t1).count();
  }
  array_free(right);
  const double iters = double(state.iterations());
  state.counters["call_ms"] = channel_s / iters * 1e3;
  state.counters["memcpy_ms"] = ref_s / iters * 1e3;
  state.counters["ratio"] = channel_s / ref_s;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(Transfer64MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
