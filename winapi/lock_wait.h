// A wait for an open-file-description lock (F_OFD_SETLKW) that ends at a
// deadline. Linux has no timed wait for a file lock, and a plain blocking
// one waits without end behind a holder that is stopped (a dead holder's
// locks the kernel frees). Polling instead wakes every waiter again and
// again: many processes queued behind one lock then take the CPU the
// holder needs to finish.
//
// So the wait sleeps in the kernel, in a helper process that shares the
// caller's open file description (the lock it takes is the caller's) and
// that the kernel wakes the moment the lock comes free; the caller sleeps
// on the helper's pidfd until it ends or the deadline passes, and then
// kills it (a lock wait ended so takes nothing). The helper is made by the
// clone system call alone, runs nothing but system calls (no fork handler,
// no lock another thread may have held), keeps no descriptor but the
// locked file's, blocks every signal, sends none when it ends (exit
// signal 0, so a program's SIGCHLD handling never sees it) and dies with
// the caller. A thread would serve as well but for a process forked beside
// busy threads: there a new thread may wait for good on a lock of the
// memory allocator that a thread of the parent held at the fork (as under
// AddressSanitizer). Where no helper can be made, the wait falls back to
// looking again after short sleeps.
//
// Used by the registry's writers' turns (registry_db.cpp); tested through
// tests/registry/registry_contention_test.cpp and registry_fork_test.cpp.
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace lock_wait {

// Takes the lock `want` (its type, start and length; l_whence SEEK_SET) on
// `fd`, waiting for whoever holds it until `deadline_ns` (CLOCK_MONOTONIC,
// in nanoseconds). True when the lock is held; false when the deadline
// passed (errno EAGAIN) or the lock cannot be had (errno as fcntl set it).
// The caller holds no lock on the range: a wait that ends unanswered leaves
// the range unlocked by `fd`.
bool take_by(int fd, const struct flock& want, int64_t deadline_ns);

}  // namespace lock_wait
