// Win32 stand-in: posting, sending and retrieving messages, and timers.
//
// Divisions: (1) the per-thread state: local queues of posted and sent
// messages already taken from the sockets, timers, the stack of sent messages
// being served; (2) the wire: one datagram per message, delivered through a
// connected socket so that a full receive queue can be waited on with poll
// (POLLOUT) and a dead receiver is seen as a refused connection; (3) draining
// and serving; (4) the public calls.
//
// Order: every datagram carries a CLOCK_MONOTONIC stamp taken by the sender,
// and the local queue is kept sorted by stamp. Each retrieval looks at the
// sockets once, with one poll over all of them (plus timers and the parent
// watch), and takes what each readable socket holds; it looks again (see
// collect) when a socket may have received after poll looked at the others.
// So when one thread posts A (to one window) and then B (to another), B found
// means A found too. A retrieval that has something to return already still
// polls (without blocking) first, so a sent message is served first and an
// older posted one comes in before it returns.
//
// Waiting: a retrieval that has nothing to return blocks in that same poll;
// no system call in the common path is expected to fail (only sockets and
// timers that poll found ready are read). A thread that lives on one window
// (winapi_wait_on_window: the channel's) blocks instead in that window's
// receive, one system call, while its last full poll is recent; the receive
// is bounded, and a wait whose look is stale, or on a thread that has more
// windows, polls as above. The wait set (sockets, poll vector) is kept
// between retrievals and built again only when a window of the process comes
// or goes, a timer or the queue socket of the thread changes, or the parent
// watch closes.
//
// A full receive queue: the post waits (poll POLLOUT on its connected
// socket) and takes its own thread's sockets meanwhile, as a retrieval would
// (wait_for_room), for at most the full-queue bound; see deliver.
//
// Replies: a sent message carries one end of a SOCK_SEQPACKET pair. The
// receiver writes the 8-byte result and closes its end; if it ends or destroys
// the window first, the sender reads end-of-file.
//
// Sockets live as files in the user's runtime directory (message_names.cpp);
// descriptors that come with a datagram that is dropped go to the closer
// (descriptor_closer.cpp), never closed in the thread that reads.
//
// Cost: a post is one sendto on a cached connected socket (socket + connect
// the first time, and again after the receiver changed); a retrieval is one
// poll and one receive per readable socket or timer (a socket's receive takes
// up to eight datagrams at once), or on a thread that lives on one window
// just the receive.
//
// Tested by tests/winapi/message_test.cpp, tests/winapi/timer_test.cpp and
// tests/channel/channel_process_test.cpp (strangers at a session's sockets).
#include "winapi/window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

#include "winapi/internal.h"
#include "winapi/syscalls.h"
#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_detail;

namespace {

// ---- (1) per-thread state ----

struct Queued {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  uint64_t stamp = 0;
  int reply_fd = -1;  // sent messages only
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  int fd;
  TIMERPROC proc;
  bool pending;
};

struct SendFrame {
  int reply_fd;
  bool replied;
  SendFrame* prev;
};

// A socket connected to one receiver, kept for the next message to it
// (creating and connecting a socket costs more than the send itself).
struct Link {
  uint64_t key = 0;  // window value, or kThreadKey | thread id
  int fd = -1;
};
constexpr size_t kLinks = 8;
constexpr uint64_t kThreadKey = uint64_t(1) << 63;

struct ThreadState {
  pid_t tid = 0;
  int sock = -1;  // thread queue socket (PostThreadMessageW)
  Link links[kLinks];
  size_t next_link = 0;  // round-robin eviction
  std::deque<Queued> posted;
  std::deque<Queued> sent;
  bool quit = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  UINT_PTR next_timer_id = 1;
  SendFrame* frame = nullptr;
  uint64_t last_stamp = 0;          // of the posted message last retrieved
  // What a wait looks at, kept between waits (building it locks the window
  // registry): the thread's sockets (its windows', then its queue socket),
  // and the poll set over them, the timers and the parent watch in that
  // order. Valid while no window joined or left the registry, no timer or
  // queue socket came or went, and the parent watch is the same.
  std::vector<std::pair<HWND, int>> sockets;
  std::vector<pollfd> poll_set;
  bool wait_set_valid = false;
  uint64_t wait_generation = 0;
  int wait_parent_fd = -1;
  // The window the thread's waits block on (winapi_wait_on_window), and its
  // socket while it is the thread's only window (-1 otherwise).
  HWND wait_window = nullptr;
  int wait_window_fd = -1;
  uint64_t wait_bound_ns = 0;
  uint64_t full_look_ns = 0;  // when a poll last looked at every source
};

thread_local ThreadState* current_state = nullptr;
pthread_key_t state_key;
std::atomic<uint64_t> posted_count{0};
std::atomic<uint64_t> failed_thread_posts{0};
std::atomic<uint64_t> refused_count{0};
std::atomic<void (*)(HWND)> queue_full_hook{nullptr};
std::atomic<unsigned> window_wait_bound_ms{WINAPI_WINDOW_WAIT_MS};
std::atomic<unsigned> full_queue_wait_ms{WINAPI_FULL_QUEUE_WAIT_MS};

void release_state(ThreadState* t) {
  close_bound_socket(t->sock);
  for (Link& l : t->links)
    if (l.fd >= 0) close(l.fd);
  for (Timer& tm : t->timers) close(tm.fd);
  for (Queued& q : t->sent)
    if (q.reply_fd >= 0) close(q.reply_fd);
  delete t;
}

// Thread exit: its windows, queue socket and timers go with it.
void on_thread_exit(void* p) {
  auto* t = static_cast<ThreadState*>(p);
  destroy_thread_windows(t->tid);
  release_state(t);
}

// After fork the child's thread is a new one with an empty queue.
void state_child_fork() {
  if (current_state) {
    ThreadState* old = current_state;
    current_state = nullptr;
    release_state(old);
  }
}

ThreadState& state() {
  static bool once = [] {
    pthread_key_create(&state_key, on_thread_exit);
    pthread_atfork(nullptr, nullptr, state_child_fork);
    return true;
  }();
  (void)once;
  if (!current_state) {
    current_state = new ThreadState;
    current_state->tid = gettid();
    pthread_setspecific(state_key, current_state);
  }
  return *current_state;
}

// The thread's queue socket, bound on first use so PostThreadMessageW can
// reach it. False when binding failed (the thread then has no queue socket).
bool ensure_thread_socket(ThreadState& t) {
  if (t.sock >= 0) return true;
  sockaddr_un addr;
  socklen_t len = thread_address(t.tid, addr);
  t.sock = bind_datagram_socket(addr, len);
  t.wait_set_valid = false;
  return t.sock >= 0;
}

// Brings the thread's wait set (ThreadState::sockets, poll_set) up to date.
// The generation is read before the registry is: a window that comes or goes
// meanwhile makes the next wait build the set again.
void refresh_wait_set(ThreadState& t) {
  const uint64_t generation = registry().generation.load();
  const int pfd = parent_watch_fd();
  if (t.wait_set_valid && generation == t.wait_generation && pfd == t.wait_parent_fd) return;
  t.sockets = thread_window_sockets(t.tid);
  if (t.sock >= 0) t.sockets.emplace_back(nullptr, t.sock);
  t.poll_set.clear();
  for (auto& [hwnd, fd] : t.sockets) t.poll_set.push_back(pollfd{fd, POLLIN, 0});
  for (Timer& tm : t.timers) t.poll_set.push_back(pollfd{tm.fd, POLLIN, 0});
  if (pfd >= 0) t.poll_set.push_back(pollfd{pfd, POLLIN, 0});
  t.wait_set_valid = true;
  t.wait_generation = generation;
  t.wait_parent_fd = pfd;
  t.wait_window_fd = -1;
  size_t windows = 0;
  for (auto& [hwnd, fd] : t.sockets) {
    if (!hwnd) continue;
    ++windows;
    if (hwnd == t.wait_window) t.wait_window_fd = fd;
  }
  if (windows != 1) t.wait_window_fd = -1;
}

// Whether `hwnd` is a window of this thread, from the kept wait set: a post
// to another process's window (every hand-over of the channel) takes no
// registry lock.
bool is_own_window(HWND hwnd) {
  ThreadState& t = state();
  refresh_wait_set(t);
  for (const auto& [own, fd] : t.sockets)
    if (own == hwnd) return true;
  return false;
}

// Every socket of the thread: its windows', then its queue socket (window null).
std::vector<std::pair<HWND, int>> own_sockets(ThreadState& t) {
  refresh_wait_set(t);
  return t.sockets;
}

DWORD message_time() { return static_cast<DWORD>(monotonic_ms()); }

// ---- (2) the wire ----

constexpr uint32_t kMagic = 0x4B574D31;
enum : uint32_t { kPost = 1, kSend = 2 };

struct Wire {
  uint32_t magic;
  uint32_t kind;
  uint64_t hwnd;
  uint32_t message;
  uint32_t reserved;
  uint64_t wparam;
  int64_t lparam;
  uint64_t stamp;
};
static_assert(sizeof(Wire) == 48, "one datagram per message");

enum class Delivery { ok, gone, failed };

int collect(ThreadState& t, int timeout_ms);

// The cached socket connected to `key`, or -1.
int cached_link(ThreadState& t, uint64_t key) {
  for (Link& l : t.links)
    if (l.fd >= 0 && l.key == key) return l.fd;
  return -1;
}

void drop_link(ThreadState& t, int fd) {
  for (Link& l : t.links)
    if (l.fd == fd) l = Link{};
  close(fd);
}

void keep_link(ThreadState& t, uint64_t key, int fd) {
  Link& slot = t.links[t.next_link];
  t.next_link = (t.next_link + 1) % kLinks;
  if (slot.fd >= 0) close(slot.fd);
  slot = Link{key, fd};
}

// The address of the receiver named by a link key.
socklen_t address_of(uint64_t key, sockaddr_un& addr) {
  return (key & kThreadKey) ? thread_address(static_cast<pid_t>(key & ~kThreadKey), addr) : window_address(key, addr);
}

// Sends the datagram on socket `s` (with pass_fd >= 0, that descriptor goes
// along): the bytes sent, or -1 with errno.
ssize_t send_wire(int s, const Wire& w, int pass_fd) {
  if (pass_fd < 0) return winapi_sys.sendto(s, &w, sizeof w, MSG_NOSIGNAL, nullptr, 0);
  iovec iov{const_cast<Wire*>(&w), sizeof w};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  return winapi_sys.sendmsg(s, &m, MSG_NOSIGNAL);
}

void serve_one_sent(ThreadState& t);
unsigned receive_batch(ThreadState& t, HWND hwnd, int fd, bool block);

// The wait of a post for room in a full queue: up to `timeout_ms` for the
// receiver that `s` is connected to to take a datagram (POLLOUT), taking
// meanwhile what reaches this thread's own sockets. What strangers sent is
// dropped there; the rest is queued locally, in order, for later retrieval;
// messages sent to this thread are served, as a send's wait serves them (the
// receiver this post waits for may be waiting for one of their answers).
// The poster taking its own queue is what keeps two processes that post to
// each other from waiting on each other for good: a queue that a stranger
// filled stays full until its owner reads it. `watch` >= 0: a descriptor
// that becomes readable when the receiver's process ends, which ends the
// wait (*ended set). Returns poll's result (-1 with errno).
//
// The wait counts as a message wait for the starter (WaitForInputIdle): the
// thread takes its queue here, as it would in GetMessageW, and a Win32 post
// would not have waited at all. A child whose first post finds its starter's
// queue full (another process of the user flooding it) thus never keeps the
// starter in WaitForInputIdle, where it reads nothing, until the time given
// runs out.
int wait_for_room(ThreadState& t, int s, int timeout_ms, int watch, bool* ended) {
  ensure_thread_socket(t);  // before the starter hears of the wait, as in a retrieval
  note_message_wait();
  const std::vector<std::pair<HWND, int>> sockets = own_sockets(t);  // serving may change the thread's set
  std::vector<pollfd> fds{pollfd{s, POLLOUT, 0}};
  for (const auto& [hwnd, fd] : sockets) fds.push_back(pollfd{fd, POLLIN, 0});
  const int pfd = parent_watch_fd();
  if (pfd >= 0) fds.push_back(pollfd{pfd, POLLIN, 0});
  if (watch >= 0) fds.push_back(pollfd{watch, POLLIN, 0});
  const int r = winapi_sys.poll(fds.data(), fds.size(), timeout_ms);
  if (r <= 0) return r;
  if (watch >= 0 && (fds.back().revents & POLLIN)) {
    *ended = true;
    return r;
  }
  for (size_t i = 0; i < sockets.size(); ++i)
    if (fds[i + 1].revents & POLLIN) receive_batch(t, sockets[i].first, sockets[i].second, false);
  if (pfd >= 0 && (fds[sockets.size() + 1].revents & POLLIN)) parent_gone();
  while (!t.sent.empty()) serve_one_sent(t);
  return r;
}

// A cached link's socket, held out of the cache while its post waits for
// room: a message served meanwhile may post in turn, and its post must not
// evict (close) the socket under the waiting one. Put back when the holder
// goes (unless the cache has meanwhile got a link to the same receiver), or
// closed when the socket failed.
struct HeldLink {
  ThreadState& t;
  uint64_t key;
  int fd = -1;
  void hold(int s) {
    if (fd >= 0) return;
    for (Link& l : t.links)
      if (l.fd == s) l = Link{};
    fd = s;
  }
  bool holds(int s) const { return fd >= 0 && fd == s; }
  void close_it() {
    close(fd);
    fd = -1;
  }
  ~HeldLink() {
    if (fd < 0) return;
    if (cached_link(t, key) >= 0) {
      close(fd);
    } else {
      keep_link(t, key, fd);
    }
  }
};

// Sends one datagram to the receiver named by key (its address is made only
// when a new connection is needed); with pass_fd >= 0 that descriptor goes
// along. `self` says the receiver is this thread. A cached connection that
// fails is replaced by a fresh one once: its receiver may have been replaced
// by a new socket of the same name.
//
// A full receive queue is waited on, taking this thread's own queue
// meanwhile (wait_for_room; for `self`, the own queue is what is full, and
// taking it makes the room), for at most the full-queue bound from the
// moment the queue was first found full: when no room comes for that long
// (a receiver that no longer reads, a socket that a stranger bound under the
// name) the post fails with ERROR_NOT_ENOUGH_QUOTA, Win32's error for a full
// queue. With `watch` >= 0 (a descriptor that becomes readable when the
// receiver's process ends) the wait also ends, as for a receiver that is
// gone, when that process ends.
Delivery deliver(uint64_t key, const Wire& w, int pass_fd, HWND target, bool self, int watch = -1) {
  ThreadState& t = state();
  HeldLink held{t, key};
  uint64_t deadline_ns = 0;  // set when the queue is first found full
  bool hooked = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int s = attempt == 0 ? cached_link(t, key) : -1;
    const bool cached = s >= 0;
    if (!cached && attempt > 0 && watch >= 0) {
      // The receiver refused the cached link: when its process has ended,
      // whatever answers at the name now is another's.
      pollfd pf{watch, POLLIN, 0};
      if (poll(&pf, 1, 0) == 1) return Delivery::gone;
    }
    if (!cached) {
      s = winapi_sys.socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0) {
        set_error_from_errno(errno);
        return Delivery::failed;
      }
      sockaddr_un addr;
      const socklen_t len = address_of(key, addr);
      if (len == 0) {  // no directory to reach it through
        const int e = errno;
        close(s);
        set_error_from_errno(e);
        return Delivery::failed;
      }
      if (winapi_sys.connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        int e = errno;
        close(s);
        if (e == ECONNREFUSED || e == ENOENT) return Delivery::gone;
        set_error_from_errno(e);
        return Delivery::failed;
      }
      keep_link(t, key, s);
    }
    for (;;) {
      const ssize_t n = send_wire(s, w, pass_fd);
      if (n == static_cast<ssize_t>(sizeof w)) return Delivery::ok;
      if (n >= 0) {  // a datagram is never sent in part
        SetLastError(ERROR_INVALID_PARAMETER);
        return Delivery::failed;
      }
      const int e = errno;
      if (e == EINTR) continue;
      if (e == ECONNREFUSED || e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
        if (held.holds(s)) {
          held.close_it();
        } else {
          drop_link(t, s);
        }
        if (cached) break;  // try once more with a fresh connection
        return Delivery::gone;
      }
      if (e != EAGAIN) {
        set_error_from_errno(e);
        return Delivery::failed;
      }
      // The receiver's queue is full: wait for room (or for its end), within
      // the bound.
      const uint64_t now = monotonic_ns();
      if (deadline_ns == 0) {
        deadline_ns = now + uint64_t(full_queue_wait_ms.load()) * 1000000u;
      } else if (now >= deadline_ns) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return Delivery::failed;
      }
      if (self) {
        collect(t, 0);
        continue;
      }
      if (!hooked) {
        hooked = true;
        if (auto hook = queue_full_hook.load()) hook(target);
      }
      held.hold(s);
      // A lost wake-up costs a retry, never the message.
      const int timeout = int(std::min<uint64_t>((deadline_ns - now + 999999u) / 1000000u, 1000));
      bool ended = false;
      if (wait_for_room(t, s, timeout, watch, &ended) < 0 && errno != EINTR) {
        set_error_from_errno(errno);
        return Delivery::failed;
      }
      if (ended) return Delivery::gone;
    }
  }
  return Delivery::gone;
}

Wire make_wire(uint32_t kind, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return Wire{kMagic, kind, hwnd_value(hwnd), msg, 0, wparam, lparam, monotonic_ns()};
}

// ---- (3) draining and serving ----

void insert_by_stamp(std::deque<Queued>& q, Queued m) {
  auto it = q.end();
  while (it != q.begin() && std::prev(it)->stamp > m.stamp) --it;
  q.insert(it, m);
}

// Datagrams taken from a socket by one receive.
constexpr unsigned kReceiveBatch = 8;
// The most descriptors one datagram can carry (the kernel's SCM_MAX_FD).
constexpr size_t kMaxPassedFds = 253;

// Whether a descriptor is what a sent message carries: one end of a Unix
// SOCK_SEQPACKET pair (whose close never waits).
bool is_reply_socket(int fd) {
  int type = 0, domain = 0;
  socklen_t n = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_SEQPACKET) return false;
  n = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) == 0 && domain == AF_UNIX;
}

// Checks one received datagram and queues it locally; a datagram that is not
// ours (malformed, carrying other descriptors than a message may, or from a
// sender the window does not accept) is dropped, and whatever descriptors
// came with it go to the closer (discard_received_descriptor: their last
// close may wait, never in this thread).
void accept_datagram(ThreadState& t, HWND hwnd, const Wire& w, msghdr& m, size_t n) {
  std::vector<int> fds;
  bool have_sender = false;
  ucred sender{};
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof sender)) {
      memcpy(&sender, CMSG_DATA(c), sizeof sender);
      have_sender = true;
      continue;
    }
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int f;
      memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
      fds.push_back(f);
    }
  }
  bool valid = n == sizeof w && !(m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && w.magic == kMagic &&
               ((w.kind == kPost && fds.empty()) || (w.kind == kSend && fds.size() == 1));
  if (valid && !(have_sender && sender_accepted(hwnd, sender.pid, sender.uid))) {
    valid = false;
    refused_count.fetch_add(1);
  }
  if (valid && w.kind == kSend && !is_reply_socket(fds[0])) valid = false;
  if (!valid) {
    for (int f : fds) discard_received_descriptor(f);
    return;
  }
  Queued q{hwnd, w.message, w.wparam, static_cast<LPARAM>(w.lparam), w.stamp, w.kind == kSend ? fds[0] : -1};
  insert_by_stamp(w.kind == kSend ? t.sent : t.posted, q);
}

// Takes the datagrams waiting in the socket (at most kReceiveBatch) into the
// local queues with one receive; returns how many came (0: none, or the
// receive failed). With `block` the receive waits for the first one (for as
// long as the socket's receive timeout).
unsigned receive_batch(ThreadState& t, HWND hwnd, int fd, bool block = false) {
  Wire w[kReceiveBatch];
  iovec iov[kReceiveBatch];
  // Room for every descriptor a datagram can carry (the kernel's limit per
  // message, SCM_MAX_FD): those that do not fit the kernel closes in this
  // thread, where their close may wait.
  alignas(cmsghdr) char control[kReceiveBatch][CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
  mmsghdr mm[kReceiveBatch];
  // A waiting receive takes the one datagram it waited for: asking for more
  // would cost the kernel a second look that finds the queue empty.
  const unsigned slots = block ? 1 : kReceiveBatch;
  memset(mm, 0, sizeof mm[0] * slots);
  for (unsigned i = 0; i < slots; ++i) {
    iov[i] = iovec{&w[i], sizeof w[i]};
    mm[i].msg_hdr.msg_iov = &iov[i];
    mm[i].msg_hdr.msg_iovlen = 1;
    mm[i].msg_hdr.msg_control = control[i];
    mm[i].msg_hdr.msg_controllen = sizeof control[i];
  }
  const int flags = (block ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC;
  const int n = winapi_sys.recvmmsg(fd, mm, slots, flags, nullptr);
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) accept_datagram(t, hwnd, w[i], mm[i].msg_hdr, mm[i].msg_len);
  return unsigned(n);
}

// Looks at the thread's sockets, timers and parent watch (poll with
// `timeout_ms`, -1: until one is ready) and takes what the readable ones hold:
// the datagrams of each socket, the expirations of each timer (coalesced: one
// pending tick per timer). Runs the parent-death handler when the parent's
// watch fires. Returns poll's result (-1 with errno).
//
// Order (see the top of the file): a socket that poll found readable held
// its first datagram when poll looked. When every readable socket gave just
// one, all of them were there then, and so was anything their senders sent
// before them. A socket that gave more may have received the later ones after
// poll looked at the others: then the sockets are looked at again, without
// blocking, until a look finds no socket with more than one.
int collect(ThreadState& t, int timeout_ms) {
  for (;;) {
    refresh_wait_set(t);
    const std::vector<std::pair<HWND, int>>& sockets = t.sockets;
    std::vector<pollfd>& fds = t.poll_set;
    const int pfd = t.wait_parent_fd;
    const int r = winapi_sys.poll(fds.data(), fds.size(), timeout_ms);
    if (r >= 0) t.full_look_ns = monotonic_ns();
    if (r <= 0) return r;
    bool again = false;
    for (size_t i = 0; i < sockets.size(); ++i)
      if ((fds[i].revents & POLLIN) && receive_batch(t, sockets[i].first, sockets[i].second) > 1) again = true;
    for (size_t i = 0; i < t.timers.size(); ++i) {
      if (!(fds[sockets.size() + i].revents & POLLIN)) continue;
      uint64_t count = 0;
      if (read(t.timers[i].fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0)
        t.timers[i].pending = true;
    }
    if (pfd >= 0 && (fds.back().revents & POLLIN)) parent_gone();
    if (!again) return r;
    timeout_ms = 0;
  }
}

// The wait of a thread that lives on one window (winapi_wait_on_window): one
// blocking receive from that window's socket, taken only while the thread's
// other sources were looked at recently. True when datagrams came; false
// (nothing taken: not such a thread, a stale look, the receive timed out or
// was interrupted) sends the wait through collect.
bool receive_on_window(ThreadState& t) {
  refresh_wait_set(t);
  if (t.wait_window_fd < 0) return false;
  if (monotonic_ns() - t.full_look_ns >= t.wait_bound_ns) return false;
  return receive_batch(t, t.wait_window, t.wait_window_fd, true) > 0;
}

void send_reply(SendFrame& f, LRESULT result) {
  if (f.replied) return;
  f.replied = true;
  int64_t r = result;
  (void)send(f.reply_fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
  close(f.reply_fd);
  f.reply_fd = -1;
}

// Serves the oldest sent message: calls the window procedure and answers
// (with 0 when the procedure unwinds without answering).
void serve_one_sent(ThreadState& t) {
  Queued q = t.sent.front();
  t.sent.pop_front();
  SendFrame frame{q.reply_fd, false, t.frame};
  t.frame = &frame;
  struct Pop {
    ThreadState& t;
    SendFrame& f;
    ~Pop() {
      send_reply(f, 0);
      t.frame = f.prev;
    }
  } pop{t, frame};
  auto w = find_window(q.hwnd);
  if (!w || w->thread != t.tid) return;
  LRESULT r = w->proc(q.hwnd, q.message, q.wparam, q.lparam);
  send_reply(frame, r);
}

bool in_range(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

bool window_matches(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return hwnd == nullptr;
  return filter == hwnd;
}

// `time`: when the message was posted (its sender's stamp), or for messages
// made at retrieval (WM_QUIT, WM_TIMER) the retrieval's time.
void fill(LPMSG msg, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, DWORD time) {
  *msg = MSG{hwnd, message, wparam, lparam, time, POINT{0, 0}, 0};
}

// Whether the local queues hold something a retrieval with this filter
// would return.
bool has_deliverable(ThreadState& t, HWND filter, UINT lo, UINT hi) {
  for (const Queued& q : t.posted)
    if (window_matches(filter, q.hwnd) && in_range(q.message, lo, hi)) return true;
  if (t.quit && in_range(WM_QUIT, lo, hi)) return true;
  for (const Timer& tm : t.timers)
    if (tm.pending && window_matches(filter, tm.hwnd) && in_range(WM_TIMER, lo, hi)) return true;
  return false;
}

enum { kNone = -2, kError = -1, kQuit = 0, kMessage = 1 };

// One retrieval: serves sent messages, then returns the first posted message,
// WM_QUIT or WM_TIMER that matches the filter; waits for one when `wait`.
int retrieve(LPMSG msg, HWND filter, UINT lo, UINT hi, UINT remove, bool wait) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kError;
  }
  ThreadState& t = state();
  if (filter && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    auto w = find_window(filter);
    if (!w || w->thread != t.tid) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return kError;
    }
  }
  // The queue socket exists before the starter hears that we are idle, so
  // that a thread message posted right after WaitForInputIdle arrives.
  ensure_thread_socket(t);
  note_message_wait();
  if (parent_already_gone()) parent_gone();
  const bool take = (remove & PM_REMOVE) != 0;
  for (;;) {
    if (!t.sent.empty()) {
      serve_one_sent(t);
      continue;
    }
    // Something to return already: look at the sockets without blocking (a
    // sent message is served first, an older posted one returned first);
    // nothing: block until a socket, a timer or the parent watch is ready
    // (or, on a thread that lives on one window, in that window's receive).
    const bool block = wait && !has_deliverable(t, filter, lo, hi);
    const int r = block && receive_on_window(t) ? 1 : collect(t, block ? -1 : 0);
    if (r < 0 && errno != EINTR) {
      set_error_from_errno(errno);
      return kError;
    }
    if (!t.sent.empty()) continue;
    for (auto it = t.posted.begin(); it != t.posted.end(); ++it) {
      if (!window_matches(filter, it->hwnd) || !in_range(it->message, lo, hi)) continue;
      fill(msg, it->hwnd, it->message, it->wparam, it->lparam, static_cast<DWORD>(it->stamp / 1000000u));
      t.last_stamp = it->stamp;
      if (take) t.posted.erase(it);
      return msg->message == WM_QUIT ? kQuit : kMessage;  // a posted WM_QUIT ends GetMessageW too
    }
    if (t.quit && in_range(WM_QUIT, lo, hi)) {
      fill(msg, nullptr, WM_QUIT, static_cast<WPARAM>(t.quit_code), 0, message_time());
      t.last_stamp = 0;
      if (take) t.quit = false;
      return kQuit;
    }
    for (Timer& tm : t.timers) {
      if (!tm.pending || !window_matches(filter, tm.hwnd) || !in_range(WM_TIMER, lo, hi)) continue;
      fill(msg, tm.hwnd, WM_TIMER, tm.id, reinterpret_cast<LPARAM>(tm.proc), message_time());
      t.last_stamp = 0;
      if (take) tm.pending = false;
      return kMessage;
    }
    if (!wait) return kNone;
  }
}

// Waits for the answer to a sent message, serving messages sent to this
// thread meanwhile. 0 with ERROR_INVALID_WINDOW_HANDLE when the receiver
// closed the reply socket without answering, or (`watch` >= 0) when the
// process that descriptor watches has ended.
LRESULT await_reply(ThreadState& t, int reply, int watch) {
  note_message_wait();
  for (;;) {
    while (!t.sent.empty()) serve_one_sent(t);
    auto sockets = own_sockets(t);
    std::vector<pollfd> fds{pollfd{reply, POLLIN, 0}};
    for (auto& [hwnd, fd] : sockets) fds.push_back(pollfd{fd, POLLIN, 0});
    int pfd = parent_watch_fd();
    if (pfd >= 0) fds.push_back(pollfd{pfd, POLLIN, 0});
    if (watch >= 0) fds.push_back(pollfd{watch, POLLIN, 0});
    int r = winapi_sys.poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno(errno);
      return 0;
    }
    // Messages that came meanwhile: the sent ones are served above, the
    // posted ones wait in the local queue.
    for (size_t i = 0; i < sockets.size(); ++i)
      if (fds[i + 1].revents & POLLIN) receive_batch(t, sockets[i].first, sockets[i].second);
    if (fds[0].revents) {
      int64_t result = 0;
      ssize_t n = recv(reply, &result, sizeof result, MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(sizeof result)) return static_cast<LRESULT>(result);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (watch >= 0 && (fds.back().revents & POLLIN)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (pfd >= 0 && (fds[sockets.size() + 1].revents & POLLIN)) parent_gone();
  }
}

}  // namespace

// ---- internals used by the window module ----

void winapi_detail::forget_window(HWND hwnd) {
  if (!current_state) return;
  ThreadState& t = *current_state;
  if (t.wait_window == hwnd) t.wait_window = nullptr;
  // Take what is still in the (now closed) socket's queue? The socket is
  // closed, so its datagrams are gone; only the local queues remain.
  for (auto it = t.posted.begin(); it != t.posted.end();)
    it = it->hwnd == hwnd ? t.posted.erase(it) : std::next(it);
  for (auto it = t.sent.begin(); it != t.sent.end();) {
    if (it->hwnd == hwnd) {
      close(it->reply_fd);  // the sender reads end-of-file: 0
      it = t.sent.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = t.timers.begin(); it != t.timers.end();) {
    if (it->hwnd == hwnd) {
      close(it->fd);
      it = t.timers.erase(it);
      t.wait_set_valid = false;
    } else {
      ++it;
    }
  }
}

void winapi_detail::destroy_thread_windows(pid_t thread) {
  Registry& r = registry();
  std::vector<int> sockets;  // closed once the registry is unlocked
  {
    std::lock_guard<std::mutex> lock(r.mu);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->thread == thread) {
        sockets.push_back(it->second->sock);
        it->second->sock = -1;
        size_t i = size_t(it->second->atom) - 0xC000;
        if (i < r.classes.size() && r.classes[i]) r.classes[i]->windows--;
        it = r.windows.erase(it);
        r.generation.fetch_add(1);
      } else {
        ++it;
      }
    }
  }
  for (int fd : sockets) close_bound_socket(fd);
}

// ---- (4) public calls ----

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
  bool self = thread_id == static_cast<DWORD>(gettid());
  if (self && !ensure_thread_socket(state())) {
    set_error_from_errno(errno);
    return FALSE;
  }
  switch (deliver(kThreadKey | thread_id, make_wire(kPost, nullptr, msg, wparam, lparam), -1, nullptr, self)) {
    case Delivery::ok: ++posted_count; return TRUE;
    case Delivery::gone: ++failed_thread_posts; SetLastError(ERROR_INVALID_THREAD_ID); return FALSE;
    default: ++failed_thread_posts; return FALSE;
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!hwnd) return PostThreadMessageW(static_cast<DWORD>(gettid()), msg, wparam, lparam);
  switch (deliver(hwnd_value(hwnd), make_wire(kPost, hwnd, msg, wparam, lparam), -1, hwnd, is_own_window(hwnd))) {
    case Delivery::ok: ++posted_count; return TRUE;
    case Delivery::gone: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return FALSE;
    default: return FALSE;
  }
}

namespace {

// SendMessageW, and with `watch` >= 0 (a descriptor that becomes readable
// when a process ends) a send that is abandoned once that process has ended.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, int watch) {
  if (!hwnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto local = find_window(hwnd);
  if (local && local->thread == gettid()) return local->proc(hwnd, msg, wparam, lparam);
  local.reset();
  ThreadState& t = state();
  if (watch >= 0) {
    pollfd pf{watch, POLLIN, 0};
    if (poll(&pf, 1, 0) == 1) {  // ended: whatever answers at the name now is another's
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  int pair[2];
  if (winapi_sys.socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    set_error_from_errno(errno);
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } keep{pair[0]};
  Delivery d = deliver(hwnd_value(hwnd), make_wire(kSend, hwnd, msg, wparam, lparam), pair[1], hwnd, false, watch);
  close(pair[1]);  // the receiver holds the only other end now
  if (d != Delivery::ok) {
    if (d == Delivery::gone) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return await_reply(t, pair[0], watch);
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return send_message(hwnd, msg, wparam, lparam, -1);
}

LRESULT winapi_send_message_watching(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HANDLE process) {
  const int watch = process_end_fd(process);
  if (watch < 0) return 0;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } keep{watch};
  return send_message(hwnd, msg, wparam, lparam, watch);
}

BOOL ReplyMessage(LRESULT result) {
  ThreadState& t = state();
  if (!t.frame || t.frame->replied) return FALSE;
  send_reply(*t.frame, result);
  return TRUE;
}

BOOL InSendMessage() { return current_state && current_state->frame != nullptr; }

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  int r = retrieve(msg, hwnd, filter_min, filter_max, PM_REMOVE, true);
  return r == kMessage ? TRUE : r == kQuit ? FALSE : -1;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  int r = retrieve(msg, hwnd, filter_min, filter_max, remove, false);
  return r == kMessage || r == kQuit ? TRUE : FALSE;
}

BOOL WaitMessage() {
  MSG m;
  return retrieve(&m, nullptr, 0, 0, PM_NOREMOVE, true) >= 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto w = find_window(msg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC proc = w->proc;
  w.reset();
  return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

size_t winapi_drop_posted_messages(HWND hwnd, UINT msg, uint64_t sent_before_ns) {
  if (!current_state || current_state->posted.empty()) return 0;
  std::deque<Queued>& q = current_state->posted;
  const auto kept_end = std::remove_if(q.begin(), q.end(), [&](const Queued& m) {
    return m.hwnd == hwnd && m.message == msg && m.stamp < sent_before_ns;
  });
  const size_t dropped = size_t(q.end() - kept_end);
  q.erase(kept_end, q.end());
  return dropped;
}

void PostQuitMessage(int exit_code) {
  ThreadState& t = state();
  t.quit = true;
  t.quit_code = exit_code;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  ThreadState& t = state();
  if (hwnd) {
    auto w = find_window(hwnd);
    if (!w || w->thread != t.tid) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (milliseconds < 10) milliseconds = 10;
  if (milliseconds > 0x7FFFFFFF) milliseconds = 0x7FFFFFFF;
  itimerspec spec{};
  spec.it_interval.tv_sec = milliseconds / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  spec.it_value = spec.it_interval;
  for (Timer& tm : t.timers) {
    if (tm.hwnd != hwnd || tm.id != id) continue;
    if (winapi_sys.timerfd_settime(tm.fd, 0, &spec, nullptr) != 0) {
      set_error_from_errno(errno);
      return 0;
    }
    tm.proc = proc;
    tm.pending = false;
    uint64_t stale;
    (void)!read(tm.fd, &stale, sizeof stale);  // expirations of the old period
    return hwnd ? (id ? id : 1) : id;
  }
  int fd = winapi_sys.timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    set_error_from_errno(errno);
    return 0;
  }
  if (winapi_sys.timerfd_settime(fd, 0, &spec, nullptr) != 0) {
    int e = errno;
    close(fd);
    set_error_from_errno(e);
    return 0;
  }
  if (!hwnd) {
    auto taken = [&](UINT_PTR v) {
      for (Timer& tm : t.timers)
        if (!tm.hwnd && tm.id == v) return true;
      return false;
    };
    while (t.next_timer_id == 0 || taken(t.next_timer_id)) ++t.next_timer_id;
    id = t.next_timer_id++;
  }
  t.timers.push_back(Timer{hwnd, id, fd, proc, false});
  t.wait_set_valid = false;
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadState& t = state();
  for (auto it = t.timers.begin(); it != t.timers.end(); ++it) {
    if (it->hwnd != hwnd || it->id != id) continue;
    close(it->fd);  // a pending tick goes with it
    t.timers.erase(it);
    t.wait_set_valid = false;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

uint64_t winapi_posted_message_count() { return posted_count.load(); }
uint64_t winapi_failed_thread_post_count() { return failed_thread_posts.load(); }
size_t winapi_queued_message_count() {
  return current_state ? current_state->posted.size() + current_state->sent.size() : 0;
}
uint64_t winapi_message_stamp() { return current_state ? current_state->last_stamp : 0; }
uint64_t winapi_message_clock_ns() { return monotonic_ns(); }
uint64_t winapi_refused_message_count() { return refused_count.load(); }

void winapi_set_queue_full_hook(void (*hook)(HWND target)) { queue_full_hook.store(hook); }

BOOL winapi_wait_on_window(HWND hwnd) {
  ThreadState& t = state();
  auto w = find_window(hwnd);
  if (!w || w->thread != t.tid || w->sock < 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The socket blocks from now on (every other read passes MSG_DONTWAIT),
  // for at most the wait's bound.
  const unsigned ms = window_wait_bound_ms.load();
  const timeval bound{time_t(ms / 1000), suseconds_t(ms % 1000) * 1000};
  const int flags = fcntl(w->sock, F_GETFL);
  if (flags < 0 || fcntl(w->sock, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(w->sock, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  t.wait_window = hwnd;
  t.wait_bound_ns = uint64_t(ms) * 1000000u;
  t.wait_set_valid = false;
  return TRUE;
}

void winapi_set_window_wait_bound_ms(unsigned milliseconds) {
  window_wait_bound_ms.store(milliseconds ? milliseconds : WINAPI_WINDOW_WAIT_MS);
}

void winapi_set_full_queue_wait_ms(unsigned milliseconds) {
  full_queue_wait_ms.store(milliseconds ? milliseconds : WINAPI_FULL_QUEUE_WAIT_MS);
}
