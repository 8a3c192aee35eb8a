// Whole-process test of fork beside registry calls: a child forked at any
// moment, while other threads of its parent open and close keys and write
// values (inside SQLite, holding the layer's locks), reads and writes the
// store at once. The parent waits a bounded time for each child and kills
// one that has not answered: a child that inherited a lock nobody will
// free hangs on its first call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/registry/temp_registry.h"
#include "winapi/registry.h"

namespace {

using namespace registry_children;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The exit status of a child whose calls all answered as they should.
constexpr int kAnswered = 0;

// What each child does: reads the value the parent wrote, writes one of its
// own and reads it back.
int child_calls(int n) {
  if (!(read_dword(u"Fork", u"base") == ok(7))) return 10;
  const std::string text = "child" + std::to_string(n);
  const std::u16string name(text.begin(), text.end());
  if (write_dword(u"Fork\\Children", name.c_str(), uint32_t(n)) != ERROR_SUCCESS) return 11;
  if (!(read_dword(u"Fork\\Children", name.c_str()) == ok(uint32_t(n)))) return 12;
  return kAnswered;
}

TEST(RegistryFork, ChildrenForkedBesideBusyThreadsAllAnswer) {
  constexpr int kChildren = 100;
  constexpr double kWaitSeconds = 30;  // for all children together; each needs milliseconds
  TempRegistry temp;
  ASSERT_EQ(write_dword(u"Fork", u"base", 7), ERROR_SUCCESS);

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, written{0};
  std::thread opener([&] {
    while (!stop.load()) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Fork", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = 0;
        RegQueryValueExW(key, u"base", nullptr, nullptr, nullptr, &size);
        RegCloseKey(key);
        opened.fetch_add(1);
      }
    }
  });
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load(); ++i)
      if (write_dword(u"Fork\\Parent", u"v", i) == ERROR_SUCCESS) written.fetch_add(1);
  });

  std::vector<pid_t> children;
  for (int n = 0; n < kChildren; ++n) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child_calls(n));
    if (pid > 0) children.push_back(pid);
    usleep(200 + 37 * (n % 11));  // forks land at different points of the threads' calls
  }
  stop = true;
  opener.join();
  writer.join();

  int answered = 0, failed = 0, hung = 0;
  const double t0 = now_seconds();
  for (pid_t pid : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && now_seconds() - t0 < kWaitSeconds) usleep(2000);
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ++hung;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kAnswered) {
      ++answered;
    } else {
      ++failed;
    }
  }
  std::printf("%d children: %d answered, %d failed, %d hung (killed); beside them %d opens and %d writes\n",
              int(children.size()), answered, failed, hung, opened.load(), written.load());
  EXPECT_EQ(int(children.size()), kChildren);
  EXPECT_EQ(hung, 0) << "children hung on their first registry call";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(opened.load(), 0);
  EXPECT_GT(written.load(), 0);
}

}  // namespace
