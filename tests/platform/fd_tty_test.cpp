// Terminal tests in child processes whose 0, 1, 2 and 5 are each kind of
// descriptor, before and after forcing.
#include "platform/fd_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

enum class Kind { closed, file, pipe, socket, null_device, pty };

// Puts descriptor d in place as the given kind (in a child).
bool install(Kind k, int d) {
  int fd = -1;
  switch (k) {
    case Kind::closed: close(d); return true;
    case Kind::file: {
      char name[] = "/tmp/fd_ttyXXXXXX";
      fd = mkstemp(name);
      unlink(name);
      break;
    }
    case Kind::pipe: {
      int p[2];
      if (pipe(p) != 0) return false;
      fd = p[1];
      break;
    }
    case Kind::socket: {
      int s[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return false;
      fd = s[0];
      break;
    }
    case Kind::null_device: fd = open("/dev/null", O_RDWR); break;
    case Kind::pty: {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
      fd = open(ptsname(master), O_RDWR | O_NOCTTY);
      break;
    }
  }
  if (fd < 0) return false;
  if (fd != d && (dup2(fd, d) < 0 || close(fd) != 0)) return false;
  return true;
}

// What a child reports for one descriptor: is_tty, tty name given, kind,
// before and after fd_force_tty.
struct TtyReport {
  int is_tty[2];
  int named[2];
  int kind[2];
};

TtyReport run_in_child(Kind k, int d) {
  int out[2];
  TtyReport r{};
  if (pipe(out) != 0) return r;
  const int report_fd = fcntl(out[1], F_DUPFD, 100);
  const pid_t pid = fork();
  if (pid == 0) {
    TtyReport mine{};
    if (!install(k, d)) _exit(2);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) fd_force_tty(d);
      mine.is_tty[pass] = fd_is_tty(d);
      const char* name = fd_tty_name(d);
      mine.named[pass] = name && std::strcmp(name, "/dev/console") == 0;
      mine.kind[pass] = fd_kind(d);
    }
    _exit(write(report_fd, &mine, sizeof mine) == ssize_t(sizeof mine) ? 0 : 3);
  }
  close(report_fd);
  close(out[1]);
  if (read(out[0], &r, sizeof r) != ssize_t(sizeof r)) r.kind[0] = 99;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

TEST(TerminalTests, EachKindOfDescriptorBeforeAndAfterForcing) {
  struct Row {
    Kind kind;
    const char* what;
    int is_tty;  // unforced, for 0..2 (5 asks isatty only)
    int named;
    int kind_code;
  };
  const Row rows[] = {
      // a closed standard descriptor has the unknown type, which counts as a terminal
      {Kind::closed, "closed", 1, 0, 3},
      {Kind::file, "file", 0, 0, 0},
      {Kind::pipe, "pipe", 0, 0, 15},
      {Kind::socket, "socket", 0, 0, 15},
      // every character device is a terminal to the design's C library
      {Kind::null_device, "/dev/null", 1, 1, 3},
      {Kind::pty, "pseudo-terminal", 1, 1, 3},
  };
  for (const Row& row : rows) {
    for (int d : {0, 1, 2, 5}) {
      const TtyReport r = run_in_child(row.kind, d);
      SCOPED_TRACE(::testing::Message() << row.what << " as " << d);
      const bool standard = d <= 2;
      const bool char_dev = row.kind == Kind::null_device || row.kind == Kind::pty;
      const int unforced_tty = standard ? row.is_tty : (char_dev ? 1 : 0);
      EXPECT_EQ(r.is_tty[0], unforced_tty);
      EXPECT_EQ(r.named[0], row.named);
      EXPECT_EQ(r.kind[0], row.kind_code);
      // forcing marks 0..2 only; the name also needs an unknown or character type
      EXPECT_EQ(r.is_tty[1], standard ? 1 : unforced_tty);
      EXPECT_EQ(r.named[1], standard ? int(row.kind == Kind::closed || char_dev) : row.named);
      EXPECT_EQ(r.kind[1], row.kind_code);
    }
  }
}

}  // namespace
