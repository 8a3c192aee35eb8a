// Whole-process tests of the registry store under contention: 16 writer
// processes and 8 readers at once (writers are served in turn, none waits
// through many rounds of the others, none fails; readers never take the
// store for an empty one; nothing committed is lost); a writer behind a
// stopped one, and one queued behind a writer that is killed, which sleeps
// until its turn comes; and reads beside a waiting write of their own process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
// writes go on.
TEST(RegistryContention, AWriterBehindAStoppedOneFailsAtTheEndOfItsWait) {
  TempRegistry temp;
  ASSERT_EQ(write_dword(u"Shared", u"before", 1), ERROR_SUCCESS);
  StoppedWriter stopped(temp.file());
  ASSERT_TRUE(stopped.placed()) << "the stopped writer could not take its place";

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
  stopped.end();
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

// ---- Reads beside a waiting write of their own process ----------------------

// The tickets the writers' queue of the store at `file` has handed out (the
// turns file's first eight bytes).
uint64_t tickets_drawn(const std::string& file) {
  uint64_t tickets = 0;
  const int fd = open((file + "-turns").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && pread(fd, &tickets, sizeof tickets, 0) != ssize_t(sizeof tickets)) tickets = 0;
  if (fd >= 0) close(fd);
  return tickets;
}

// Whether a writer holds byte `at` of the turns file of the store at `file`:
// a queued writer holds its ticket's slot (2^40 + 1 + ticket), one with no
// one ahead the byte of a write alone (2^40 - 1), until its write is over.
bool byte_held(const std::string& file, off_t at) {
  const int fd = open((file + "-turns").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock look {};
  look.l_type = F_WRLCK;
  look.l_whence = SEEK_SET;
  look.l_start = at;
  look.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &look) == 0 && look.l_type != F_UNLCK;
  close(fd);
  return held;
}

// True once `ready` answers true; false after 10 s.
bool wait_until(const std::function<bool()>& ready) {
  for (const double t0 = now_seconds(); now_seconds() - t0 < 10; usleep(1000))
    if (ready()) return true;
  return false;
}

// A write of HKEY_CURRENT_USER\A `name` on a thread of its own.
class WriteThread {
 public:
  WriteThread(const char16_t* name, uint32_t value)
      : thread_([this, name, value] { result_ = write_dword(u"A", name, value); }) {}
  ~WriteThread() {
    if (thread_.joinable()) thread_.join();
  }
  LONG finish() {
    thread_.join();
    return result_;
  }

 private:
  LONG result_ = -1;
  std::thread thread_;  // last: it starts once the members above exist
};

// A thread of the process writes and waits: for its turn behind a stopped
// writer of another process, or on the lock another program holds on the
// store (a write transaction, which readers may read beside). A read on
// another thread answers the committed value while that write still waits:
// it takes only the readers' lock. A second write, which waits for the
// process's writers' lock behind the first, ends at its own deadline (here
// 0.3 s) while the first still waits. Once the other process lets go, the
// first write goes through.
TEST(RegistryContention, AReadNeverWaitsBehindAWriteOfItsOwnProcess) {
  const struct {
    const char* what;
    bool stopped;  // else another program holds the store
  } rows[] = {
      {"a write waiting for its turn behind a stopped writer", true},
      {"a write waiting for another program's lock", false},
  };
  struct DefaultWaitAtTheEnd {
    ~DefaultWaitAtTheEnd() { registry_set_write_wait_ms(0); }
  } restore;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempRegistry temp;
    ASSERT_EQ(write_dword(u"A", u"v", 1), ERROR_SUCCESS);
    std::optional<StoppedWriter> stopped;
    std::optional<StoreHolder> holder;
    if (row.stopped) {
      stopped.emplace(temp.file());
      ASSERT_TRUE(stopped->placed());
    } else {
      holder.emplace(temp.file(), "BEGIN IMMEDIATE; UPDATE reg_values SET data = x'02000000'", 60000);
      ASSERT_TRUE(holder->ready());
    }
    // The first write waits holding the slot of the next ticket (the one
    // after the stopped writer's), or the byte of a write alone; it gives
    // that up when its wait is over.
    const off_t first_byte = row.stopped ? StoppedWriter::kGuard + 1 + off_t(tickets_drawn(temp.file()))
                                         : StoppedWriter::kGuard - 1;
    registry_set_write_wait_ms(10000);
    WriteThread first(u"w", 2);
    ASSERT_TRUE(wait_until([&] { return byte_held(temp.file(), first_byte); })) << "the write did not start";

    const Read read = read_dword(u"A", u"v");
    const bool waited_for_the_read = byte_held(temp.file(), first_byte);
    EXPECT_EQ(read, ok(1));
    EXPECT_TRUE(waited_for_the_read) << "the read waited until the write of its own process was over";

    registry_set_write_wait_ms(300);
    const LONG second = WriteThread(u"x", 3).finish();
    const bool waited_for_the_second = byte_held(temp.file(), first_byte);
    EXPECT_EQ(second, ERROR_REGISTRY_IO_FAILED);
    EXPECT_TRUE(waited_for_the_second) << "the second write waited past its deadline for the first";

    if (row.stopped) {
      stopped->end();
    } else {
      EXPECT_TRUE(holder->finish());
    }
    EXPECT_EQ(first.finish(), ERROR_SUCCESS);
    registry_set_write_wait_ms(0);
    EXPECT_EQ(read_dword(u"A", u"w"), ok(2));
  }
}

// ---- A queued writer's wait --------------------------------------------------

// A writer queued behind another sleeps until its turn comes: the kernel
// wakes it when the writer ahead lets go, where a wait that looked again
// every millisecond would wake a thousand times a second, and a hundred
// writers queued would take the CPU the one whose turn it is needs. Here
// the writer ahead is stopped, holding its place, for half a second, and
// then killed: its place passes on with the kill, the queued write goes
// through, and the queued writer (with any helper it made) woke a few times
// at most: the kernel counts its voluntary context switches, which a
// writer that slept through its wait keeps far below the half second's
// hundreds of looks.
TEST(RegistryContention, AQueuedWriterSleepsUntilTheWriterAheadIsGone) {
  constexpr long kFewWakes = 60;  // a commit's syncs and the wait's own few; looks every millisecond make over 400
  TempRegistry temp;
  ASSERT_EQ(write_dword(u"Shared", u"before", 1), ERROR_SUCCESS);
  StoppedWriter stopped(temp.file());
  ASSERT_TRUE(stopped.placed()) << "the stopped writer could not take its place";
  const off_t queued_slot = StoppedWriter::kGuard + 1 + off_t(tickets_drawn(temp.file()));

  const pid_t queued = fork();
  ASSERT_GE(queued, 0);
  if (queued == 0) {
    registry_set_write_wait_ms(20000);
    _exit(write_dword(u"Shared", u"queued", 2) == ERROR_SUCCESS ? 0 : 10);
  }
  const bool placed = wait_until([&] { return byte_held(temp.file(), queued_slot); });
  usleep(500000);
  stopped.end();
  int status = 0;
  rusage used{};
  pid_t done = 0;
  for (const double t0 = now_seconds(); (done = wait4(queued, &status, WNOHANG, &used)) == 0 && now_seconds() - t0 < 20;)
    usleep(10000);
  if (done == 0) {
    kill(queued, SIGKILL);
    waitpid(queued, &status, 0);
  }
  std::printf("the queued writer woke %ld times (voluntary context switches)\n", long(used.ru_nvcsw));
  ASSERT_TRUE(placed) << "the queued writer did not take its place behind the stopped one";
  ASSERT_NE(done, 0) << "the queued writer's turn did not come once the writer ahead was killed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the queued write failed";
  EXPECT_LT(used.ru_nvcsw, kFewWakes) << "the queued writer woke " << used.ru_nvcsw
                                      << " times while it waited half a second for its turn";
  EXPECT_EQ(read_dword(u"Shared", u"queued"), ok(2u));
  EXPECT_EQ(read_dword(u"Shared", u"before"), ok(1u));
}

}  // namespace
