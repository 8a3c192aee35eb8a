// Commands with piped output, run for real: output and exit codes, silence,
// a missing program, blanks and quotes reaching the child unchanged, the
// eleventh command, and the mode check coming after the slot check.
#include "platform/pipe_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "core/fd_dirty.h"
#include "winapi/process.h"

namespace {

struct CommandRun {
  std::string out;
  int code = -2;
};

CommandRun run(const char16_t* line) {
  CommandRun r;
  const int d = pipe_open_command(line, 0x4000, 0);
  EXPECT_GE(d, 0);
  if (d < 0) return r;
  EXPECT_NE(pipe_process_of(d), nullptr);
  for (int c; (c = pipe_read_byte(d)) >= 0;) r.out += char(c);
  EXPECT_EQ(pipe_read_byte(d), -1) << "the end stays the end";
  r.code = pipe_close_command(d);
  EXPECT_EQ(pipe_process_of(d), nullptr);
  EXPECT_EQ(fd_close(d), 0) << "the read descriptor is the caller's to close";
  return r;
}

int raised(auto f) {
  try {
    f();
  } catch (const ApSignal& s) {
    return s.code;
  }
  return 0;
}

class PipeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ap_set_return_point(); }
};

TEST_F(PipeCommandTest, OutputExitCodesAndArgumentsAsWritten) {
  struct Row {
    const char16_t* line;
    const char* out;
    int code;
  };
  const Row rows[] = {
      {u"printf ab", "ab", 0},
      {u"true", "", 0},                              // silence
      {u"sh -c \"exit 3\"", "", 3},                  // the exit code
      {u"sh -c \"printf x; exit 7\"", "x", 7},
      // blanks and quotes reach the child as the design platform splits them
      {u"printf \"%s|\" \"a  b\" c\\\"d \"e\\\"f\" \\\\x", "a  b|c\"d|e\"f|\\\\x|", 0},
      // standard input and error are /dev/null: nothing to read, nothing seen
      {u"sh -c \"cat; echo err >&2\"", "", 0},
  };
  for (const Row& r : rows) {
    const CommandRun got = run(r.line);
    EXPECT_EQ(got.out, r.out) << std::string(r.line, r.line + std::u16string(r.line).size());
    EXPECT_EQ(got.code, r.code);
  }
}

TEST_F(PipeCommandTest, AMissingProgramFailsWithEnoent) {
  errno = 0;
  EXPECT_EQ(pipe_open_command(u"no-such-program-kelvro-test x", 0x4000, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(pipe_open_command(u"/no/such/dir/prog", 0x4000, 1), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(pipe_close_command(0), -1) << "a descriptor no command opened";
  EXPECT_EQ(pipe_close_command(12345), -1);
  EXPECT_EQ(pipe_process_of(0), nullptr);
}

TEST_F(PipeCommandTest, TenAtOnceTheEleventhIsRefusedAndTheModeIsCheckedAfterTheSlot) {
  std::vector<int> running;
  for (int i = 0; i < 10; ++i) {
    const int d = pipe_open_command(u"sleep 600", 0x4000, 0);
    ASSERT_GE(d, 0) << i;
    running.push_back(d);
  }
  errno = 0;
  EXPECT_EQ(pipe_open_command(u"true", 0x4000, 0), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(raised([] { EXPECT_EQ(pipe_open_command(u"true", 0x8000, 0), -1); }), 0)
      << "no free slot: refused before the mode is looked at";
  // end one command: a slot frees, and now the mode check raises 16
  TerminateProcess(pipe_process_of(running.back()), 9);
  EXPECT_EQ(pipe_close_command(running.back()), 9);
  fd_close(running.back());
  running.pop_back();
  EXPECT_EQ(raised([] { pipe_open_command(u"true", 0x8000, 0); }), 16);
  const CommandRun r = run(u"printf ok");
  EXPECT_EQ(r.out, "ok");
  for (int d : running) {
    TerminateProcess(pipe_process_of(d), 1);
    EXPECT_EQ(pipe_close_command(d), 1);
    fd_close(d);
  }
}

TEST_F(PipeCommandTest, PipeMakeGivesTwoConnectedTextDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe_make(fds), 0);
  ASSERT_EQ(write(fds[1], "z", 1), 1);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(fd_close(fds[0]), 0);
  EXPECT_EQ(fd_close(fds[1]), 0);
}

}  // namespace
