// The layer's system calls, routed through one replaceable table.
//
// Every socket, file-mapping and timer system call of the layer goes through
// `winapi_sys`, so a test can make a chosen call fail and check that the
// layer stays consistent (nothing leaked, nothing half-registered, the next
// call works). `winapi_fail_nth` is the usual way: the nth call (1-based,
// counted from now) of one entry fails with the given errno, once.
//
// Tested by tests/winapi/fault_test.cpp.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

struct itimerspec;

struct WinapiSyscalls {
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const struct sockaddr* addr, socklen_t len);
  int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
  ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr, socklen_t alen);
  ssize_t (*sendmsg)(int fd, const struct msghdr* msg, int flags);
  ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, struct sockaddr* addr, socklen_t* alen);
  ssize_t (*recvmsg)(int fd, struct msghdr* msg, int flags);
  int (*socketpair)(int domain, int type, int protocol, int fds[2]);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
  int (*memfd_create)(const char* name, unsigned flags);
  int (*ftruncate)(int fd, off_t length);
  void* (*mmap)(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* addr, size_t len);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*timerfd_create)(int clockid, int flags);
  int (*timerfd_settime)(int fd, int flags, const struct itimerspec* value, struct itimerspec* old);
  int (*recvmmsg)(int fd, struct mmsghdr* msgs, unsigned n, int flags, struct timespec* timeout);
};

// The table the layer calls through. Starts as the real calls.
extern WinapiSyscalls winapi_sys;
// The real calls (to restore the table, or to call from a replacement).
extern const WinapiSyscalls winapi_sys_real;

enum class WinapiCall {
  socket, bind, connect, sendto, sendmsg, recvfrom, recvmsg, socketpair, poll,
  memfd_create, ftruncate, mmap, munmap, open, timerfd_create, timerfd_settime, recvmmsg,
};

// Makes the nth call (n >= 1, counted from now) of `which` fail with `error`
// (errno) once; the other calls go to the real functions. One pending fault
// per entry; n 0 cancels it. Not thread-safe: for single-threaded tests.
void winapi_fail_nth(WinapiCall which, int n, int error);
// Cancels every pending fault and restores the real table.
void winapi_fail_reset();
