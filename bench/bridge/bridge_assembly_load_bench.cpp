// LoadAssembly with the read flag (call-in 30) of a large framework assembly
// beside its reference, the runtime's own load from the path followed by the
// metadata reader (AssemblyBenchFixtures.LoadAndRead): what the call-in adds
// to that work is the figure.
//
// A first load is what a user meets, and it happens once per process, so each
// measurement is a fresh child process (this program started again with
// "child"), the two kinds alternating round by round. A child times its
// first load and then a second one of the same file (loaded and installed
// already; the mean of 200 such loads). The parent prints the medians and
// the ratios call-in/reference.
//
//   bridge_assembly_load_bench [ROUNDS] [ASSEMBLY]
// Default: 9 rounds of System.Windows.Forms.dll from the runtime's 4.5 folder.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

// One child: the first load of `file` and the mean of the loads after it, in
// microseconds, on standard output.
int child(const std::string& kind, const std::string& file) {
  static bridge_host::TestHost host;
  host.free_on_release(true);
  auto table = static_cast<const CallInTable*>(bridge_test::exports().init(host.interfaces(), nullptr, nullptr));
  if (table == nullptr) return 2;
  std::u16string path(file.begin(), file.end());
  auto load = [&] {
    if (kind == "callin") return int64_t(table->LoadAssembly(host.interfaces(), const_cast<char16_t*>(path.c_str()), 1));
    return bridge_test::fixture("AssemblyBenchFixtures::LoadAndRead",
                                {reinterpret_cast<int64_t>(host.interfaces()), reinterpret_cast<int64_t>(path.c_str())});
  };
  Clock::time_point t = Clock::now();
  int64_t first = load();
  double first_us = us_since(t);
  constexpr int kRepeats = 200;
  int64_t second = 1;
  t = Clock::now();
  for (int i = 0; i < kRepeats; ++i) second &= load();
  double second_us = us_since(t) / kRepeats;
  if (first != 1 || second != 1) return 3;
  std::printf("%.1f %.1f\n", first_us, second_us);
  std::fflush(stdout);
  std::_Exit(0);  // the runtime's end is no part of the figure
}

bool run_child(const char* self, const std::string& kind, const std::string& file, double* first, double* second) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv = {self, "child", kind, file};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(out.c_str(), "%lf %lf", first, second) == 2;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "child") return child(argv[2], argv[3]);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  std::string file = argc > 2 ? argv[2] : "/usr/lib/mono/4.5/System.Windows.Forms.dll";
  const char* kinds[] = {"reference", "callin"};
  std::vector<double> first[2], second[2];
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 2; ++i) {
      int k = (r % 2 == 0) ? i : 1 - i;  // alternate which kind goes first
      double a = 0, b = 0;
      if (!run_child(argv[0], kinds[k], file, &a, &b)) {
        std::fprintf(stderr, "the %s child failed\n", kinds[k]);
        return 1;
      }
      first[k].push_back(a);
      second[k].push_back(b);
    }
  }
  std::printf("%s, %d rounds, median wall time of one load in a fresh process\n", file.c_str(), rounds);
  std::printf("%-10s %12s %12s\n", "", "first (ms)", "again (us)");
  for (int k = 0; k < 2; ++k)
    std::printf("%-10s %12.1f %12.1f\n", kinds[k], median(first[k]) / 1000, median(second[k]));
  std::printf("ratio call-in/reference: first %.3f, again %.3f\n", median(first[1]) / median(first[0]),
              median(second[1]) / median(second[0]));
  return 0;
}
