// Win32 stand-in: closing descriptors that came with a datagram the layer
// does not take (a refused sender's, or one that carries more than a message
// may). The last close of some descriptors waits in the kernel: a TCP socket
// with unsent data and SO_LINGER {1, L} waits up to L seconds, which its
// sender chooses. Such a close must never hold the thread that reads a
// queue, so:
//  - a socket's lingering is switched off first (SO_LINGER {0, 0}: the
//    kernel finishes the connection in the background and the close returns
//    at once); for other descriptors the call fails and changes nothing;
//  - the close itself is left to one closer thread of the process, started
//    on first need, so that a descriptor whose close waits for another
//    reason (a file system that answers slowly) holds nothing but that
//    thread;
//  - at most kPendingMax descriptors wait for the closer; beyond that (the
//    closer is held) the caller closes them itself, lingering off.
// After fork the child starts without a closer; what was pending stays for
// the child's own closer (the parent's thread closes the parent's copies).
//
// Tested by tests/channel/channel_process_test.cpp
// (ParentTest.ADescriptorWhoseCloseWaitsHoldsNoCall).
#include <csignal>
#include <deque>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "winapi/window_internal.h"

namespace winapi_detail {

namespace {

constexpr size_t kPendingMax = 64;

struct Closer {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
  std::deque<int> pending;
  bool running = false;
};

void closer_prepare_fork();
void closer_parent_fork();
void closer_child_fork();

Closer& closer() {
  static Closer* c = [] {
    auto* made = new Closer;  // never destroyed: the thread outlives static destructors
    pthread_atfork(closer_prepare_fork, closer_parent_fork, closer_child_fork);
    return made;
  }();
  return *c;
}

void closer_prepare_fork() { pthread_mutex_lock(&closer().mu); }
void closer_parent_fork() { pthread_mutex_unlock(&closer().mu); }
void closer_child_fork() {
  Closer& c = closer();
  pthread_mutex_init(&c.mu, nullptr);
  pthread_cond_init(&c.ready, nullptr);
  c.running = false;
}

void* closer_main(void*) {
  Closer& c = closer();
  pthread_mutex_lock(&c.mu);
  for (;;) {
    while (c.pending.empty()) pthread_cond_wait(&c.ready, &c.mu);
    const int fd = c.pending.front();
    c.pending.pop_front();
    pthread_mutex_unlock(&c.mu);
    close(fd);
    pthread_mutex_lock(&c.mu);
  }
  return nullptr;
}

// Starts the closer thread (lock held); false when it cannot be started.
bool start_closer() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // Signals meant for the process go to its other threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, closer_main, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace

void discard_received_descriptor(int fd) {
  if (fd < 0) return;
  const linger off{0, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  Closer& c = closer();
  pthread_mutex_lock(&c.mu);
  if (!c.running) c.running = start_closer();
  const bool queued = c.running && c.pending.size() < kPendingMax;
  if (queued) {
    c.pending.push_back(fd);
    pthread_cond_signal(&c.ready);
  }
  pthread_mutex_unlock(&c.mu);
  if (!queued) close(fd);
}

}  // namespace winapi_detail
