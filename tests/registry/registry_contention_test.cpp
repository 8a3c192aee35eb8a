// Whole-process test of the registry store under contention: 16 writer
// processes and 8 readers at once. Writers are served in turn (none waits
// through many rounds of the others, none fails), readers never take the
// store for an empty one, and nothing committed is lost.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/registry/registry_children.h"
#include "tests/registry/temp_registry.h"
#include "winapi/registry.h"

namespace {

using namespace registry_children;

constexpr int kWriters = 16, kReaders = 8, kWrites = 8;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::u16string name_of(int writer, int i) {
  std::string n = "w" + std::to_string(writer) + "_" + (i < 0 ? std::string("base") : std::to_string(i));
  return std::u16string(n.begin(), n.end());
}

// What the processes record, in memory they share with the test.
struct Board {
  struct Write {
    double start, end;
    LONG error;
  } writes[kWriters][kWrites];
  struct Reader {
    int reads, busy, wrong;
    double longest;
  } readers[kReaders];
  std::atomic<int> writers_done;
};

void writer_process(Board* board, int w, int go) {
  HKEY key = nullptr;
  const LONG opened =
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  char c;
  if (read(go, &c, 1) != 0) _exit(3);  // all start together at the end of file
  for (int i = 0; i < kWrites; ++i) {
    const uint32_t value = uint32_t(i);
    const std::u16string name = name_of(w, i);
    Board::Write& rec = board->writes[w][i];
    rec.start = now_seconds();
    rec.error = opened != ERROR_SUCCESS
                    ? opened
                    : RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    rec.end = now_seconds();
  }
  RegCloseKey(key);
  _exit(0);
}

void reader_process(Board* board, int r, int go) {
  char c;
  if (read(go, &c, 1) != 0) _exit(3);
  Board::Reader& rec = board->readers[r];
  for (int n = 0; board->writers_done.load() < kWriters; ++n) {
    const int w = (r + n) % kWriters;
    const std::u16string name = name_of(w, -1);
    const double t0 = now_seconds();
    const Read got = read_dword(u"Shared", name.c_str());
    rec.longest = std::max(rec.longest, now_seconds() - t0);
    ++rec.reads;
    if (got.error == ERROR_REGISTRY_IO_FAILED)
      ++rec.busy;  // the half second passed: an error, never an empty answer
    else if (!(got == ok(uint32_t(w))))
      ++rec.wrong;
  }
  _exit(0);
}

TEST(RegistryContention, SixteenWritersAreServedInTurnBesideEightReaders) {
  TempRegistry temp;
  for (int w = 0; w < kWriters; ++w)
    ASSERT_EQ(write_dword(u"Shared", name_of(w, -1).c_str(), uint32_t(w)), ERROR_SUCCESS);
  void* shared = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Board* board = new (shared) Board{};
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> writers, readers;
  for (int i = 0; i < kWriters + kReaders; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      if (i < kWriters) writer_process(board, i, go[0]);
      reader_process(board, i - kWriters, go[0]);
    }
    (i < kWriters ? writers : readers).push_back(pid);
  }
  close(go[0]);
  const double t0 = now_seconds();
  close(go[1]);  // releases every process at once
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    board->writers_done.fetch_add(1);
  }
  const double run = now_seconds() - t0;
  for (pid_t pid : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Each write's wait in turns: the writes of the others that ended while it
  // was under way. Served in turn, a write waits for each other writer about
  // once; polling, a writer can watch the others go round many times.
  int failed = 0, most_turns = 0;
  double longest = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWrites; ++i) {
      const Board::Write& me = board->writes[w][i];
      if (me.error != ERROR_SUCCESS) ++failed;
      longest = std::max(longest, me.end - me.start);
      int turns = 0;
      for (int v = 0; v < kWriters; ++v)
        for (int j = 0; j < kWrites; ++j)
          if (v != w && board->writes[v][j].end > me.start && board->writes[v][j].end < me.end) ++turns;
      most_turns = std::max(most_turns, turns);
    }
  int lost = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWrites; ++i)
      if (!(read_dword(u"Shared", name_of(w, i).c_str()) == ok(uint32_t(i)))) ++lost;
  int reads = 0, busy = 0, wrong = 0;
  double longest_read = 0;
  for (const Board::Reader& r : board->readers) {
    reads += r.reads;
    busy += r.busy;
    wrong += r.wrong;
    longest_read = std::max(longest_read, r.longest);
  }
  std::printf(
      "%d writes in %.2f s: longest write %.3f s, most turns waited %d, failed %d, lost %d; "
      "%d reads: busy %d, wrong %d, longest read %.3f s\n",
      kWriters * kWrites, run, longest, most_turns, failed, lost, reads, busy, wrong, longest_read);
  RecordProperty("longest_write_seconds", std::to_string(longest));
  RecordProperty("most_turns_waited", most_turns);
  RecordProperty("longest_read_seconds", std::to_string(longest_read));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost, 0) << "committed writes were lost";
  EXPECT_EQ(wrong, 0) << "a reader took the store for an empty one or read a wrong value";
  EXPECT_GT(reads, 0);
  EXPECT_LE(most_turns, 3 * kWriters) << "a writer waited through more than three rounds of the others";
  board->~Board();
  munmap(shared, sizeof(Board));
}

}  // namespace
