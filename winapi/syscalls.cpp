// The replaceable system-call table of the layer and its fault injector.
//
// `winapi_sys` starts as the real calls. `winapi_fail_nth` swaps one entry for
// a counting wrapper that fails the nth call once and then puts the real
// entry back. Tested by tests/winapi/fault_test.cpp.
#include "winapi/syscalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
// The C library declares open with variable arguments, so its address does not fit a table entry
// with three fixed parameters. This wrapper supplies that form; the mode matters only when the
// flags can create a file.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_memfd_create(const char* name, unsigned flags) { return ::memfd_create(name, flags); }
}  // namespace

// The entries are matched to the struct's members by position. Neighbours with the same signature,
// such as bind and connect, would still compile if swapped and would then call each other's
// function.
const WinapiSyscalls winapi_sys_real = {
    ::socket, ::bind,           ::connect, ::sendto,   ::sendmsg,   ::recvfrom,       ::recvmsg,
    ::socketpair, ::poll,       real_memfd_create, ::ftruncate, ::mmap, ::munmap, real_open,
    ::timerfd_create, ::timerfd_settime, ::recvmmsg,
};

WinapiSyscalls winapi_sys = winapi_sys_real;

namespace {
struct Fault {
  int remaining = 0;  // calls until the failing one; 0: none pending
  int error = 0;
};
// Indexed by the WinapiCall value. The assertion below covers the array only while recvmmsg is the
// highest value, so a call added after it must take its place there.
Fault faults[32];
static_assert(static_cast<int>(WinapiCall::recvmmsg) < 32);

// True when this call of `which` is the one to fail (errno then set).
bool should_fail(WinapiCall which) {
  // With remaining 3, the first two calls lower it to 2 and 1 and pass; the third brings it to 0,
  // sets errno and fails. Later calls find 0 and pass.
  Fault& f = faults[static_cast<int>(which)];
  if (f.remaining <= 0) return false;
  if (--f.remaining > 0) return false;
  errno = f.error;
  return true;
}

// The failing call never reaches the system. Passing calls go through winapi_sys_real because the
// entry in winapi_sys is this wrapper itself, and calling it would recurse without end.
#define KELVRO_FAULTY(name, ret, failval, params, args)                  \
  ret faulty_##name params {                                              \
    if (should_fail(WinapiCall::name)) {                                  \
      winapi_sys.name = winapi_sys_real.name;                             \
      return failval;                                                     \
    }                                                                     \
    return winapi_sys_real.name args;                                     \
  }

// The failure value is the one the real call returns on error: MAP_FAILED for mmap, -1 for the
// others.
KELVRO_FAULTY(socket, int, -1, (int d, int t, int p), (d, t, p))
KELVRO_FAULTY(bind, int, -1, (int fd, const sockaddr* a, socklen_t l), (fd, a, l))
KELVRO_FAULTY(connect, int, -1, (int fd, const sockaddr* a, socklen_t l), (fd, a, l))
KELVRO_FAULTY(sendto, ssize_t, -1, (int fd, const void* b, size_t n, int fl, const sockaddr* a, socklen_t l),
              (fd, b, n, fl, a, l))
KELVRO_FAULTY(sendmsg, ssize_t, -1, (int fd, const msghdr* m, int fl), (fd, m, fl))
KELVRO_FAULTY(recvfrom, ssize_t, -1, (int fd, void* b, size_t n, int fl, sockaddr* a, socklen_t* l),
              (fd, b, n, fl, a, l))
KELVRO_FAULTY(recvmsg, ssize_t, -1, (int fd, msghdr* m, int fl), (fd, m, fl))
KELVRO_FAULTY(socketpair, int, -1, (int d, int t, int p, int fds[2]), (d, t, p, fds))
KELVRO_FAULTY(poll, int, -1, (pollfd* f, nfds_t n, int t), (f, n, t))
KELVRO_FAULTY(memfd_create, int, -1, (const char* n, unsigned fl), (n, fl))
KELVRO_FAULTY(ftruncate, int, -1, (int fd, off_t l), (fd, l))
KELVRO_FAULTY(mmap, void*, MAP_FAILED, (void* a, size_t l, int p, int fl, int fd, off_t o), (a, l, p, fl, fd, o))
KELVRO_FAULTY(munmap, int, -1, (void* a, size_t l), (a, l))
KELVRO_FAULTY(open, int, -1, (const char* p, int fl, mode_t m), (p, fl, m))
KELVRO_FAULTY(timerfd_create, int, -1, (int c, int fl), (c, fl))
KELVRO_FAULTY(timerfd_settime, int, -1, (int fd, int fl, const itimerspec* v, itimerspec* o), (fd, fl, v, o))
KELVRO_FAULTY(recvmmsg, int, -1, (int fd, mmsghdr* m, unsigned n, int fl, timespec* t), (fd, m, n, fl, t))
#undef KELVRO_FAULTY
}  // namespace

// Counting starts at the next call, so n = 1 fails that one. Zero or less disarms the fault, and
// arming the same call again replaces its count; faults on other calls stay armed.
void winapi_fail_nth(WinapiCall which, int n, int error) {
  faults[static_cast<int>(which)] = Fault{n > 0 ? n : 0, error};
  switch (which) {
// A call missing from this list would have its count stored but never fail, since its entry would
// stay real.
#define KELVRO_SWAP(name)                                                   \
  case WinapiCall::name:                                                    \
    winapi_sys.name = n > 0 ? faulty_##name : winapi_sys_real.name;         \
    break;
    KELVRO_SWAP(socket)
    KELVRO_SWAP(bind)
    KELVRO_SWAP(connect)
    KELVRO_SWAP(sendto)
    KELVRO_SWAP(sendmsg)
    KELVRO_SWAP(recvfrom)
    KELVRO_SWAP(recvmsg)
    KELVRO_SWAP(socketpair)
    KELVRO_SWAP(poll)
    KELVRO_SWAP(memfd_create)
    KELVRO_SWAP(ftruncate)
    KELVRO_SWAP(mmap)
    KELVRO_SWAP(munmap)
    KELVRO_SWAP(open)
    KELVRO_SWAP(timerfd_create)
    KELVRO_SWAP(timerfd_settime)
    KELVRO_SWAP(recvmmsg)
#undef KELVRO_SWAP
  }
}

void winapi_fail_reset() {
  for (Fault& f : faults) f = Fault{};
  winapi_sys = winapi_sys_real;
}
