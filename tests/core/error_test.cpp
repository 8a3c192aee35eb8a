// The error channel: a raise calls the installed handler once and throws
// ApSignal whatever the handler does; mkarray reports and returns null while
// array_new raises; a quit calls its handler and exits 0.
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/pocket.h"

namespace {

// Global because `record` is passed as a plain function pointer and has no other place to store
// the codes it receives.
std::vector<int> seen;
void record(int code) { seen.push_back(code); }

struct ErrorChannel : ::testing::Test {
  void SetUp() override { seen.clear(); }
  // The handler outlives a test, so leaving `record` installed would let it catch the raises of
  // the next one.
  void TearDown() override { set_error_callback(nullptr); }
};

int raised_code(void (*body)()) {
  try {
    body();
  } catch (const ApSignal& s) {
    return s.code;
  }
  // Reached only if the body returned without throwing; no test expects -999, so a missing throw
  // fails the comparison.
  return -999;
}

TEST_F(ErrorChannel, RaiseThrowsWithOrWithoutAHandler) {
  EXPECT_EQ(raised_code([] { ap_signal_error(7); }), 7);
  set_error_callback(record);
  EXPECT_EQ(raised_code([] { ap_error16(); }), 16);
  EXPECT_EQ(raised_code([] {
              errno = 2;
              ap_error_errno();
            }),
            102);
  // The 7 is absent because it was raised before `record` was installed; errno 2 arrives as 102.
  EXPECT_EQ(seen, (std::vector<int>{16, 102}));
}

TEST_F(ErrorChannel, TheRaiseItselfIsNoHandler) {
  // Installing the raise as its own handler would recurse; it installs none.
  set_error_callback(ap_signal_error);
  EXPECT_EQ(error_callback(), nullptr);
  EXPECT_EQ(raised_code([] { ap_error11(); }), 11);
}

struct AllocCase {
  const char* what;
  uint32_t type, rank;
  uint64_t dim;
  int code;
};

TEST_F(ErrorChannel, MkarrayReportsOnceArrayNewRaisesOnce) {
  set_error_callback(record);
  // Each row breaks one limit: the rank row uses dimensions of 1, so its element count stays 1,
  // while 2^63 floats of 8 bytes need 2^66 bytes, beyond 64 bits.
  const AllocCase cases[] = {
      {"type", 14, 0, 0, 11},
      {"rank", ET_INT8, 16, 1, 4},
      {"size", ET_FLOAT, 1, uint64_t(1) << 63, 10},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint64_t> shape(c.rank, c.dim);
    seen.clear();
    EXPECT_EQ(mkarray(c.type, c.rank, shape.data()), nullptr);
    EXPECT_EQ(seen, std::vector<int>{c.code});
    seen.clear();
    try {
      PocketPtr p = array_new(c.type, c.rank, shape.data());
      ADD_FAILURE() << "array_new returned";
    } catch (const ApSignal& s) {
      EXPECT_EQ(s.code, c.code);
    }
    EXPECT_EQ(seen, std::vector<int>{c.code});
  }
}

// Forks because `ap_quit` ends the process; a child killed by a signal yields 128 plus its number,
// so it cannot pass for exit 0.
int quit_status(void (*setup)()) {
  pid_t pid = fork();
  if (pid == 0) {
    setup();
    ap_quit();
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int quit_marker_fd = -1;

TEST(ErrorChannelQuit, QuitCallsItsHandlerThenExitsZero) {
  EXPECT_EQ(quit_status([] {}), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  quit_marker_fd = fds[1];
  EXPECT_EQ(quit_status([] {
              set_quit_callback([] { (void)!write(quit_marker_fd, "q", 1); });
            }),
            0);
  // With the parent's write end still open, the read below would block forever if the child wrote
  // nothing.
  close(fds[1]);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'q');
  close(fds[0]);
}

}  // namespace
