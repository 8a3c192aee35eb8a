// Whole-process test of the registry store under contention: 16 writer
// processes and 8 readers at once. Writers are served in turn (none waits
// through many rounds of the others, none fails), readers never take the
// store for an empty one, and nothing committed is lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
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

// A writer that is stopped (not gone) while it holds its place in the
// queue: the kernel keeps its locks, so the writer behind it waits, but only
// to the end of its write wait, then fails; once the stopped writer is gone,
// writes go on. The stopped writer here takes its place as every writer does:
// under the guard byte it draws the next ticket from the turns file's first
// eight bytes and locks that ticket's slot (guard at 2^40, slots after it).
TEST(RegistryContention, AWriterBehindAStoppedOneFailsAtTheEndOfItsWait) {
  TempRegistry temp;
  ASSERT_EQ(write_dword(u"Shared", u"before", 1), ERROR_SUCCESS);
  int placed[2];
  ASSERT_EQ(pipe(placed), 0);
  const pid_t stopped = fork();
  ASSERT_GE(stopped, 0);
  if (stopped == 0) {
    close(placed[0]);
    const int fd = open((temp.file() + "-turns").c_str(), O_RDWR | O_CLOEXEC);
    auto lock = [fd](off_t at, short type) {
      struct flock l {};
      l.l_type = type;
      l.l_whence = SEEK_SET;
      l.l_start = at;
      l.l_len = 1;
      return fcntl(fd, F_OFD_SETLKW, &l) == 0;
    };
    constexpr off_t kGuard = off_t(1) << 40;
    uint64_t ticket = 0;
    if (fd < 0 || !lock(kGuard, F_WRLCK)) _exit(2);
    if (pread(fd, &ticket, sizeof ticket, 0) != ssize_t(sizeof ticket)) ticket = 0;
    const uint64_t next = ticket + 1;
    if (pwrite(fd, &next, sizeof next, 0) != ssize_t(sizeof next)) _exit(3);
    if (!lock(kGuard + 1 + off_t(ticket % (1 << 16)), F_WRLCK) || !lock(kGuard, F_UNLCK)) _exit(4);
    if (write(placed[1], "p", 1) != 1) _exit(5);
    raise(SIGSTOP);
    pause();
    _exit(0);
  }
  close(placed[1]);
  char c = 0;
  ASSERT_EQ(read(placed[0], &c, 1), 1) << "the stopped writer could not take its place";
  close(placed[0]);

  // The write runs in a child of its own, so that a write that waited without
  // end shows as a failure here after 20 s instead of holding the test.
  const pid_t behind = fork();
  ASSERT_GE(behind, 0);
  if (behind == 0) {
    registry_set_write_wait_ms(300);
    const LONG got = write_dword(u"Shared", u"behind", 2);
    _exit(got == ERROR_REGISTRY_IO_FAILED ? 0 : got == ERROR_SUCCESS ? 10 : 11);
  }
  int status = 0;
  pid_t done = 0;
  const double t0 = now_seconds();
  while ((done = waitpid(behind, &status, WNOHANG)) == 0 && now_seconds() - t0 < 20) usleep(10000);
  if (done == 0) {
    kill(behind, SIGKILL);
    waitpid(behind, &status, 0);
  }
  const double waited = now_seconds() - t0;
  kill(stopped, SIGKILL);
  waitpid(stopped, nullptr, 0);
  ASSERT_NE(done, 0) << "the write behind a stopped writer waited without end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the write behind a stopped writer answered other than ERROR_REGISTRY_IO_FAILED (exit "
      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  EXPECT_GE(waited, 0.3) << "the write gave up before its wait was over";
  // The stopped writer is gone: its place is free and writes go on.
  EXPECT_EQ(write_dword(u"Shared", u"after", 3), ERROR_SUCCESS);
  EXPECT_EQ(read_dword(u"Shared", u"after"), ok(3u));
  EXPECT_EQ(read_dword(u"Shared", u"before"), ok(1u));
}

}  // namespace
