// A wait for an open-file-description lock that ends at a deadline (see
// lock_wait.h).
#include "winapi/lock_wait.h"

#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lock_wait {
namespace {

constexpr int64_t kSecond = 1000000000;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

bool try_take(int fd, const struct flock& want) {
  struct flock l = want;
  while (fcntl(fd, F_OFD_SETLK, &l) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Without a helper: looks again after sleeps that grow from 20 us to 1 ms.
bool poll_until(int fd, const struct flock& want, int64_t deadline) {
  int64_t step = kSecond / 50000;
  for (;;) {
    if (try_take(fd, want)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const int64_t left = deadline - now_ns();
    if (left <= 0) {
      errno = EAGAIN;
      return false;
    }
    timespec ts{0, long(std::min(step, left))};
    nanosleep(&ts, nullptr);
    step = std::min(step * 2, kSecond / 1000);
  }
}

// The helper's whole life, in system calls only (it is a copy of the
// calling thread made by the clone call itself, beside whatever locks other
// threads held at that moment): it dies with the caller, keeps no
// descriptor but `fd` (so that it holds nothing else open, such as a pipe
// whose reader waits for its end), waits for the lock, and ends with 0 when
// it took it, else with the error.
[[noreturn]] void helper(int fd, const struct flock& want, pid_t caller) {
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (syscall(SYS_getppid) != caller) syscall(SYS_exit_group, ESRCH);
  if (fd > 0) syscall(SYS_close_range, 0u, unsigned(fd - 1), 0u);
  syscall(SYS_close_range, unsigned(fd + 1), ~0u, 0u);
  struct flock l = want;
  long r;
  while ((r = syscall(SYS_fcntl, fd, F_OFD_SETLKW, &l)) != 0 && errno == EINTR) {
  }
  syscall(SYS_exit_group, r == 0 ? 0 : errno);
  __builtin_unreachable();
}

}  // namespace

bool take_by(int fd, const struct flock& want, int64_t deadline_ns) {
  if (try_take(fd, want)) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  if (deadline_ns <= now_ns()) {
    errno = EAGAIN;
    return false;
  }
  // The helper starts with every signal blocked (a terminal's interrupt,
  // sent to the whole process group, must not run the program's handler in
  // it); the caller's mask is restored at once. No signal tells the caller
  // of its end (exit signal 0): the caller watches it through a pidfd.
  sigset_t all, mask;
  sigfillset(&all);
  const pid_t caller = getpid();
  int pidfd = -1;
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  const long pid = syscall(SYS_clone, long(CLONE_PIDFD), 0L, &pidfd, 0L, 0L);
  if (pid == 0) helper(fd, want, caller);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (pid < 0) return poll_until(fd, want, deadline_ns);

  for (;;) {
    const int64_t left = deadline_ns - now_ns();
    if (left <= 0) break;
    pollfd pf{pidfd, POLLIN, 0};
    const timespec wait{time_t(left / kSecond), long(left % kSecond)};
    if (ppoll(&pf, 1, &wait, nullptr) > 0) break;
  }
  siginfo_t info{};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | __WALL) != 0 || info.si_pid == 0) {
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
    while (waitid(P_PID, id_t(pid), &info, WEXITED | __WALL) != 0 && errno == EINTR) {
    }
  }
  close(pidfd);
  if (info.si_code == CLD_EXITED && info.si_status == 0) return true;
  if (info.si_code == CLD_EXITED) {
    errno = info.si_status;
    return false;
  }
  // Killed at the deadline: a wait ended in the kernel takes nothing; should
  // the lock have been granted just as the helper was killed, it is given
  // back here.
  struct flock off = want;
  off.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &off);
  errno = EAGAIN;
  return false;
}

}  // namespace lock_wait
