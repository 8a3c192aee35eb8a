// Channel speed against bare references between two processes, interleaved
// in one run (bench/support/interleave.h), each configuration pinned to one
// CPU and unpinned:
//  - RoundTrip: one call of worbex's avx on one character (index, argument
//    and result through the channel, one wake each way) beside an 8-byte
//    ping-pong over a datagram socket pair, over two pipes, and over a futex
//    word in shared memory (short spin with sched_yield before sleeping);
//  - Transfer: a 64 MiB one-byte character vector sent to the test
//    processor's echo command and back, beside the same 64 MiB each way
//    handed over 64 KiB at a time through a shared area, woken by datagrams
//    or by the futex; "warm" reuses both sides' destination buffers, "fresh"
//    maps new ones for every transfer (their page faults included).
// Pinned: the benchmark, worbex and the anchors' children share the CPU the
// benchmark runs on (the affinity is inherited by the children). Beside a
// busy process: the same on one CPU with a CPU-bound process pinned there
// too, and on two CPUs with such a process pinned on each, as on a machine
// with other work on it.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/interleave.h"
#include "bench/support/places.h"
#include "core/pocket.h"
#include "hosts/zuvadar/zuvadar_session.h"

namespace {

namespace bi = bench_interleave;
using namespace bench_places;

constexpr size_t kBig = size_t(64) << 20;
constexpr size_t kPiece = size_t(64) << 10;

std::string build_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));  // bench/channel
  return dir + "/../..";
}

std::unique_ptr<ZuvadarSession> start_session(const std::string& program) {
  static bool prepared = false;
  if (!prepared) {
    std::string error;
    if (!ZuvadarSession::prepare(&error)) abort();
    prepared = true;
  }
  auto s = std::make_unique<ZuvadarSession>();
  std::string error;
  if (!s->start(build_dir() + program, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  return s;
}

void stop_session(ZuvadarSession& s) {
  bool unclean = false;
  s.stop(&unclean);
}

long futex(std::atomic<uint32_t>* w, int op, uint32_t v) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), op, v, nullptr, nullptr, 0);
}

// What the two processes of an anchor share: a wake counter per direction
// with a sleeping flag, the command, and the 64 KiB hand-off area.
struct Shared {
  std::atomic<uint32_t> seq[2];
  std::atomic<uint32_t> sleeping[2];
  std::atomic<uint32_t> command;
  alignas(64) uint8_t area[kPiece];
};

enum class Wake { datagram, pipe, futex };
enum Command : uint32_t { kPing, kWarm, kFresh, kStop };

// One side of an anchor: `side` 0 is the benchmark, 1 its child.
struct Side {
  Wake kind;
  Shared* sh;
  int side;
  int in = -1, out = -1;  // descriptors (the same socket for datagrams)
  uint32_t seen = 0;

  void signal() {
    const char b = 1;
    switch (kind) {
      case Wake::datagram:
      case Wake::pipe:
        if (write(out, &b, 1) != 1) _exit(3);
        return;
      case Wake::futex: {
        const int peer = 1 - side;
        sh->seq[peer].fetch_add(1);
        if (sh->sleeping[peer].load()) futex(&sh->seq[peer], FUTEX_WAKE, 1);
        return;
      }
    }
  }
  void wait() {
    char b;
    switch (kind) {
      case Wake::datagram:
      case Wake::pipe:
        if (read(in, &b, 1) != 1) _exit(0);  // the other side has gone
        return;
      case Wake::futex: {
        for (int i = 0; i < 64; ++i) {
          if (sh->seq[side].load() != seen) break;
          if (i >= 16) sched_yield();
        }
        while (sh->seq[side].load() == seen) {
          sh->sleeping[side].store(1);
          if (sh->seq[side].load() == seen) futex(&sh->seq[side], FUTEX_WAIT, seen);
          sh->sleeping[side].store(0);
        }
        ++seen;  // one signal consumed: two sent before this wait are two waits' worth
        return;
      }
    }
  }
};

uint8_t* map_block() {
  void* p = mmap(nullptr, kBig, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  return static_cast<uint8_t*>(p);
}

// Sends `n` bytes from `src` 64 KiB at a time (the sender fills, wakes, waits
// for the receiver to drain), or receives them into `dst`.
void send_bytes(Side& s, const uint8_t* src, size_t n) {
  for (size_t off = 0; off < n; off += kPiece) {
    std::memcpy(s.sh->area, src + off, std::min(kPiece, n - off));
    s.signal();
    s.wait();
  }
}
void receive_bytes(Side& s, uint8_t* dst, size_t n) {
  for (size_t off = 0; off < n; off += kPiece) {
    s.wait();
    std::memcpy(dst + off, s.sh->area, std::min(kPiece, n - off));
    s.signal();
  }
}

// A child process answering pings and echoing 64 MiB transfers.
class Anchor {
 public:
  explicit Anchor(Wake kind) {
    void* m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    sh_ = new (m) Shared{};
    int a[2] = {-1, -1}, b[2] = {-1, -1};
    if (kind == Wake::datagram && socketpair(AF_UNIX, SOCK_DGRAM, 0, a) != 0) abort();
    if (kind == Wake::pipe && (pipe(a) != 0 || pipe(b) != 0)) abort();
    me_ = Side{kind, sh_, 0};
    Side child{kind, sh_, 1};
    if (kind == Wake::datagram) {
      me_.in = me_.out = a[0];
      child.in = child.out = a[1];
    } else if (kind == Wake::pipe) {
      me_.out = a[1];
      child.in = a[0];
      child.out = b[1];
      me_.in = b[0];
    }
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd : {me_.in, me_.out})
        if (fd >= 0) close(fd);
      serve(child);
      _exit(0);
    }
    for (int fd : {child.in, child.out})
      if (fd >= 0 && fd != me_.in && fd != me_.out) close(fd);
  }
  ~Anchor() {
    sh_->command.store(kStop);
    me_.signal();
    for (int fd : {me_.in, me_.out})
      if (fd >= 0) close(fd);
    waitpid(pid_, nullptr, 0);
    if (warm_) munmap(warm_, kBig);
    munmap(sh_, sizeof(Shared));
  }
  void ping() {
    sh_->command.store(kPing);
    me_.signal();
    me_.wait();
  }
  // 64 MiB to the child and back.
  void transfer(const uint8_t* src, bool fresh) {
    sh_->command.store(fresh ? kFresh : kWarm);
    me_.signal();
    me_.wait();
    uint8_t* dst = fresh ? map_block() : warm();
    send_bytes(me_, src, kBig);
    receive_bytes(me_, dst, kBig);
    benchmark::DoNotOptimize(dst[kBig - 1]);
    if (fresh) munmap(dst, kBig);
  }

 private:
  uint8_t* warm() {
    if (!warm_) {
      warm_ = map_block();
      std::memset(warm_, 0, kBig);
    }
    return warm_;
  }
  static void serve(Side& s) {
    uint8_t* warm = nullptr;
    for (;;) {
      s.wait();
      const uint32_t c = s.sh->command.load();
      if (c == kStop) return;
      s.signal();
      if (c == kPing) continue;
      uint8_t* buf = c == kFresh ? map_block() : warm ? warm : (warm = map_block());
      receive_bytes(s, buf, kBig);
      send_bytes(s, buf, kBig);
      if (c == kFresh) munmap(buf, kBig);
    }
  }
  Shared* sh_ = nullptr;
  Side me_{};
  pid_t pid_ = -1;
  uint8_t* warm_ = nullptr;
};

void RoundTrip(benchmark::State& state) {
  const Place place = Place(state.range(0));
  for (auto _ : state) {
    Pin pin(place != Place::unpinned, place == Place::two_cpus_busy ? 2 : 1);
    auto s = start_session("/commands/worbex");
    const int avx = s->find("avx");
    Pocket* right = mkarray(ET_CHAR8, 0, nullptr);
    *static_cast<uint8_t*>(arraystart(right)) = 'A';
    Anchor dgram(Wake::datagram), pipes(Wake::pipe), fut(Wake::futex);
    bool failed = false;
    const std::vector<bi::Variant> variants = {
        {"channel avx", [&] {
           Pocket* result = nullptr;
           if (s->call(avx, nullptr, right, &result) != 0) failed = true;
           array_free(result);
         }},
        {"datagram", [&] { dgram.ping(); }},
        {"pipe", [&] { pipes.ping(); }},
        {"futex", [&] { fut.ping(); }},
    };
    // Beside a busy process a round trip may take milliseconds: smaller
    // batches keep the run short.
    const auto busy = busy_for(place, pin);
    const bi::Result res = bi::run(variants, 15, busy ? 300 : 2000);
    if (failed) state.SkipWithError("avx failed");
    bi::report(state, std::string("Round trip, ") + place_name(place), res, {1, 2, 3}, 1e6, "us");
    array_free(right);
    stop_session(*s);
  }
}
BENCHMARK(RoundTrip)->Apply(every_place);

void Transfer64MiB(benchmark::State& state) {
  const Place place = Place(state.range(0));
  for (auto _ : state) {
    Pin pin(place != Place::unpinned, place == Place::two_cpus_busy ? 2 : 1);
    auto s = start_session("/tests/channel/echo_ap");
    const int echo = s->find("echo");
    const uint64_t n = kBig;
    Pocket* right = mkarray(ET_CHAR8, 1, &n);
    std::memset(arraystart(right), 0x5A, kBig);
    const uint8_t* src = static_cast<const uint8_t*>(arraystart(right));
    Anchor dgram(Wake::datagram), fut(Wake::futex);
    bool failed = false;
    const std::vector<bi::Variant> variants = {
        {"channel echo", [&] {
           Pocket* result = nullptr;
           if (s->call(echo, nullptr, right, &result) != 0) failed = true;
           array_free(result);
         }},
        {"datagram warm", [&] { dgram.transfer(src, false); }},
        {"futex warm", [&] { fut.transfer(src, false); }},
        {"datagram fresh", [&] { dgram.transfer(src, true); }},
        {"futex fresh", [&] { fut.transfer(src, true); }},
    };
    const auto busy = busy_for(place, pin);
    const bi::Result res = bi::run(variants, 9, 1);
    if (failed) state.SkipWithError("echo failed");
    bi::report(state, std::string("64 MiB in and out, ") + place_name(place), res, {1, 2, 3, 4}, 1e3, "ms");
    array_free(right);
    stop_session(*s);
  }
}
BENCHMARK(Transfer64MiB)->Apply(every_place);

}  // namespace

BENCHMARK_MAIN();
