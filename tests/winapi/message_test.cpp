// Posted and sent messages between processes and threads: what the parent
// channel relies on (a dead peer is seen, a full queue is waited on, mutual
// sends complete, order is kept, sent messages come first, early replies).
#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <ctime>
#include <thread>
#include <string>
#include <vector>

#include "test_support.h"
#include "winapi/syscalls.h"
#include "winapi/window_internal.h"
#include "winapi/winerror.h"

using namespace winapi_test;

namespace {

constexpr UINT kAsk = WM_USER + 1;       // sender asks; the receiver answers wParam * 2
constexpr UINT kCallBack = WM_USER + 2;  // the receiver sends kAsk back before answering
constexpr UINT kDie = WM_USER + 3;       // the receiver ends without answering
constexpr UINT kEarly = WM_USER + 4;     // the receiver answers early, then ends

HWND peer_window = nullptr;  // set in each process before messages flow

LRESULT CALLBACK peer_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kAsk: return LRESULT(wp * 2);
    case kCallBack: return SendMessageW(peer_window, kAsk, wp, 0) + 2;
    case kDie: _exit(0);
    case kEarly:
      ReplyMessage(LRESULT(wp));
      _exit(0);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

TEST(Post, ToWindowOfEndedProcessFails) {
  Pipe to_parent, to_child;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"PostEnded", peer_proc);
    to_parent.put(handle_value(w));
    to_child.get();  // hold the window until told to end
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  uint64_t before = winapi_posted_message_count();
  EXPECT_TRUE(PostMessageW(w, WM_USER, 1, 2));
  EXPECT_EQ(winapi_posted_message_count(), before + 1);
  to_child.put(1);
  EXPECT_EQ(wait_child(pid), 0);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 1, 2));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(winapi_posted_message_count(), before + 1) << "a failed post is not counted";
  EXPECT_FALSE(IsWindow(w));
}

int queue_full_fd = -1;
void on_queue_full(HWND) { (void)!write(queue_full_fd, "f", 1); }

TEST(Post, FullQueueWaitsThenArrivesInOrder) {
  constexpr int kCount = 300;  // far beyond the kernel's datagram queue
  Pipe to_parent, start_reading;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"PostFull", peer_proc);
    to_parent.put(handle_value(w));
    char c;
    if (read(start_reading.r, &c, 1) != 1) return 2;  // the sender has hit a full queue
    MSG m;
    for (int i = 0; i < kCount; ++i) {
      if (GetMessageW(&m, nullptr, 0, 0) != TRUE) return 3;
      if (m.message != WM_USER || m.wParam != WPARAM(i) || m.hwnd != w) return 4;
    }
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  queue_full_fd = start_reading.w;
  winapi_set_queue_full_hook(on_queue_full);
  uint64_t before = winapi_posted_message_count();
  int posted = 0;
  for (int i = 0; i < kCount; ++i) posted += PostMessageW(w, WM_USER, WPARAM(i), 0) ? 1 : 0;
  winapi_set_queue_full_hook(nullptr);
  EXPECT_EQ(posted, kCount);
  EXPECT_EQ(winapi_posted_message_count(), before + kCount);
  EXPECT_EQ(wait_child(pid), 0) << "receiver saw a lost or reordered message";
}

TEST(Post, FullQueueOfProcessThatEndsGivesUp) {
  Pipe to_parent, end_now;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"PostFullEnd", peer_proc);
    to_parent.put(handle_value(w));
    char c;
    (void)!read(end_now.r, &c, 1);
    return 0;  // ends without reading anything
  });
  HWND w = handle_from(to_parent.get());
  queue_full_fd = end_now.w;
  winapi_set_queue_full_hook(on_queue_full);
  BOOL ok = TRUE;
  int tries = 0;
  while (ok && tries++ < 10000) ok = PostMessageW(w, WM_USER, 0, 0);
  winapi_set_queue_full_hook(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(wait_child(pid), 0);
}

TEST(Send, MutualSendsBetweenTwoProcessesComplete) {
  Pipe to_parent, to_child;
  HWND mine = make_window(u"SendMutual", peer_proc);
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"SendMutual", peer_proc);
    peer_window = handle_from(to_child.get());
    to_parent.put(handle_value(w));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  });
  to_child.put(handle_value(mine));
  HWND theirs = handle_from(to_parent.get());
  // The child, serving our send, sends to us before it answers: we must serve
  // its send while we wait, or both wait for ever.
  EXPECT_EQ(SendMessageW(theirs, kCallBack, 20, 0), 42);
  EXPECT_EQ(SendMessageW(theirs, kAsk, 5, 0), 10);
  EXPECT_EQ(SendMessageW(theirs, kDie, 0, 0), 0);
  EXPECT_EQ(wait_child(pid), 0);
  DestroyWindow(mine);
}

TEST(Send, ToProcessThatEndsReturnsZeroAndEarlyReplyArrives) {
  Pipe to_parent;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"SendDies", peer_proc);
    to_parent.put(handle_value(w));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  EXPECT_EQ(SendMessageW(w, kAsk, 4, 0), 8);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(w, kDie, 0, 0), 0) << "the receiver ended before answering";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(SendMessageW(w, kAsk, 4, 0), 0) << "no such window any more";

  Pipe again;
  pid = fork_child([&] {
    HWND w2 = make_window(u"SendEarly", peer_proc);
    again.put(handle_value(w2));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  });
  HWND w2 = handle_from(again.get());
  EXPECT_EQ(SendMessageW(w2, kEarly, 77, 0), 77) << "ReplyMessage answers before the receiver ends";
  EXPECT_EQ(wait_child(pid), 0);
}

// The sent message is served before posted ones that were queued earlier;
// posted ones then come in the order posted.
int delivered_fd = -1;
ssize_t sendmsg_then_signal(int fd, const msghdr* m, int flags) {
  ssize_t n = winapi_sys_real.sendmsg(fd, m, flags);
  (void)!write(delivered_fd, "d", 1);
  return n;
}

std::vector<WPARAM> seen;
LRESULT CALLBACK recording_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kAsk) {
    seen.push_back(1000 + wp);
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(Retrieve, SentServedFirstThenPostedInOrder) {
  HWND mine = make_window(u"Order", recording_proc);
  HWND other = make_window(u"Order", recording_proc);
  seen.clear();
  Pipe delivered;
  pid_t pid = fork_child([&] {
    for (int i = 0; i < 3; ++i) PostMessageW(i == 1 ? other : mine, WM_USER, WPARAM(i), 0);
    delivered_fd = delivered.w;
    winapi_sys.sendmsg = sendmsg_then_signal;
    return SendMessageW(mine, kAsk, 7, 0) == 1 ? 0 : 1;
  });
  char c;
  ASSERT_EQ(read(delivered.r, &c, 1), 1);  // the sent message is in our socket now
  MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    seen.push_back(m.wParam);
    EXPECT_EQ(m.hwnd, i == 1 ? other : mine);
  }
  EXPECT_EQ(seen, (std::vector<WPARAM>{1007, 0, 1, 2}));
  EXPECT_EQ(wait_child(pid), 0);
  DestroyWindow(mine);
  DestroyWindow(other);
}

TEST(Retrieve, ThreadQueueQuitAndFilters) {
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 3, 4));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 10, 5, 6));
  // A range that excludes the first leaves it queued.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 10, WM_USER + 10, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 10);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 9);
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 9);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 3u);
  PostQuitMessage(12);
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 12u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT is taken once";
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetMessageW(&m, handle_from(0x7FFFFFF0), 0, 0), -1) << "filter on a window not ours";
}

TEST(Retrieve, PostToOwnWindowBeyondQueueSizeDoesNotBlock) {
  HWND w = make_window(u"SelfPost", recording_proc);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(w, WM_USER, WPARAM(i), 0));
  MSG m;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(m.wParam, WPARAM(i));
  }
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST(Retrieve, APostedMessageCarriesTheTimeItWasPostedAndAQuitTheTimeItIsTaken) {
  // Milliseconds of the monotonic clock, as message times count them.
  auto now_ms = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
  };
  HWND w = make_window(u"PostTime", recording_proc);
  const DWORD before = now_ms();
  ASSERT_TRUE(PostMessageW(w, WM_USER, 0, 0));
  const DWORD posted_by = now_ms();
  // The clock moves on before the message is taken.
  DWORD later = now_ms();
  while (later - posted_by < 3) later = now_ms();
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_GE(int32_t(m.time - before), 0);
  EXPECT_LE(int32_t(m.time - posted_by), 0) << "the time of the post, not of the retrieval";
  PostQuitMessage(0);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  EXPECT_GE(int32_t(m.time - later), 0) << "a message made at retrieval carries the retrieval's time";
  EXPECT_LE(int32_t(m.time - now_ms()), 0);
  DestroyWindow(w);
}

// A message out of date is dropped from what the thread has taken in: only
// that message, to that window, posted before the moment; the rest keeps its
// order, and what has not been taken in yet is not touched.
TEST(Retrieve, DroppingOutOfDateMessagesTakesOnlyThoseAlreadyTakenIn) {
  HWND w = make_window(u"Drop", recording_proc);
  HWND other = make_window(u"Drop", recording_proc);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 0, 0));
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(other, WM_USER, 2, 0));
  const uint64_t moment = winapi_message_clock_ns();
  ASSERT_TRUE(PostMessageW(w, WM_USER, 3, 0));
  MSG m;
  // A filter that nothing matches takes every datagram in without returning one.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER + 100, WM_USER + 100, PM_NOREMOVE));
  EXPECT_EQ(winapi_queued_message_count(), 4u);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 4, 0));  // still in the socket
  EXPECT_EQ(winapi_drop_posted_messages(w, WM_USER, moment), 1u);
  EXPECT_EQ(winapi_queued_message_count(), 3u);
  for (WPARAM expected : {1, 2, 3, 4}) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, expected);
  }
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(winapi_queued_message_count(), 0u);
  EXPECT_EQ(winapi_drop_posted_messages(w, WM_USER, winapi_message_clock_ns()), 0u);
  DestroyWindow(w);
  DestroyWindow(other);
}

TEST(Post, ReachesANewWindowThatReusesAHandle) {
  // The layer keeps connected sockets for the next post to the same window;
  // a handle that comes back for a new window must reach the new one.
  const uint64_t value = 0x00ABCDE1;
  for (int round = 0; round < 3; ++round) {
    winapi_force_next_window_handles(&value, 1);
    HWND w = make_window(u"Reused", recording_proc);
    ASSERT_EQ(handle_value(w), value);
    ASSERT_TRUE(PostMessageW(w, WM_USER, WPARAM(round), 0)) << round;
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM(round));
    DestroyWindow(w);
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0)) << "gone between rounds";
  }
}

TEST(Send, BetweenThreadsOfOneProcess) {
  HWND w = make_window(u"Threads", peer_proc);
  std::atomic<LRESULT> result{-1};
  std::thread t([&] { result = SendMessageW(w, kAsk, 21, 0); });
  MSG m;
  // The send is served inside the retrieval; the thread then posts nothing,
  // so wait for its result by pumping with a posted wake from the thread.
  while (result.load() == -1) {
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    else std::this_thread::yield();
  }
  t.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_FALSE(InSendMessage());
  DestroyWindow(w);
}

}  // namespace

namespace {

// Senders: a window takes messages only from its own user and, once it names
// peers, only from them and its own process; the others are dropped and
// counted. Another user's process cannot reach the window at all: its socket
// lives where only its user can enter.
LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// Makes this (forked) process one of user 65534 (the tests that need one
// run as root). False on failure.
bool become_other_user() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

// Posts one message to `target` from a forked process (as user 65534 when
// `other_user`); the child's status: 0 when the post went out, 1 when it
// failed.
int post_from_child(HWND target, bool other_user, UINT msg) {
  pid_t pid = fork_child([&] {
    if (other_user && !become_other_user()) return 90;
    return PostMessageW(target, msg, 7, 8) ? 0 : 1;
  });
  return wait_child(pid);
}

// The messages `msg` waiting for the window.
int waiting(HWND w, UINT msg) {
  int n = 0;
  MSG m;
  while (PeekMessageW(&m, w, msg, msg, PM_REMOVE)) ++n;
  return n;
}

// What another user's process tries with a window's socket, its address
// taken as this user sees it; each must fail with EACCES.
enum class Attempt { connect, send, bind, remove, list };

// Forks a process of user 65534 that tries `what` on the window's socket:
// its status, 0 when the attempt failed with EACCES, 1 when it succeeded.
int other_user_tries(HWND w, Attempt what) {
  sockaddr_un addr;
  const socklen_t len = winapi_detail::window_address(handle_value(w), addr);
  if (len == 0) return 80;
  pid_t pid = fork_child([&] {
    if (!become_other_user()) return 90;
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 91;
    const auto* a = reinterpret_cast<const sockaddr*>(&addr);
    const char junk[48] = {};
    int rc = 0;
    switch (what) {
      case Attempt::connect: rc = connect(s, a, len); break;
      case Attempt::send: rc = sendto(s, junk, sizeof junk, 0, a, len) < 0 ? -1 : 0; break;
      case Attempt::bind: {
        std::string other(addr.sun_path);
        other += "-taken";  // a name beside the window's, in the same directory
        sockaddr_un beside = addr;
        if (other.size() >= sizeof beside.sun_path) return 92;
        memcpy(beside.sun_path, other.c_str(), other.size() + 1);
        rc = bind(s, reinterpret_cast<const sockaddr*>(&beside), socklen_t(offsetof(sockaddr_un, sun_path) + other.size() + 1));
        break;
      }
      case Attempt::remove: rc = unlink(addr.sun_path); break;
      case Attempt::list: {
        std::string dir(addr.sun_path);
        dir.resize(dir.rfind('/'));
        DIR* d = opendir(dir.c_str());
        rc = d ? 0 : -1;
        if (d) closedir(d);
        break;
      }
    }
    if (rc == 0) return 1;
    return errno == EACCES ? 0 : 93;
  });
  return wait_child(pid);
}

TEST(Senders, AnotherUserCannotReachAWindow) {
  if (geteuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  HWND w = make_window(u"SendersUnreachable", plain_proc);
  ASSERT_NE(w, nullptr);
  const uint64_t refused = winapi_refused_message_count();
  const struct {
    const char* what;
    Attempt attempt;
  } cases[] = {
      {"connect to its socket", Attempt::connect},
      {"send a datagram to its socket", Attempt::send},
      {"bind a socket beside it", Attempt::bind},
      {"remove its name", Attempt::remove},
      {"list its directory", Attempt::list},
  };
  for (const auto& c : cases) EXPECT_EQ(other_user_tries(w, c.attempt), 0) << c.what;
  EXPECT_EQ(post_from_child(w, true, WM_USER + 9), 1) << "the layer's post fails too";
  EXPECT_EQ(waiting(w, WM_USER + 9), 0);
  EXPECT_EQ(winapi_refused_message_count(), refused) << "nothing came to be refused";
  ASSERT_EQ(post_from_child(w, false, WM_USER + 9), 0);
  EXPECT_EQ(waiting(w, WM_USER + 9), 1) << "the same user's message arrives";
  DestroyWindow(w);
}

// Writes the text (and its terminator) to a pipe; reads it back.
void put_text(const Pipe& p, const std::string& text) {
  p.put(text.size());
  (void)!write(p.w, text.data(), text.size());
}
std::string get_text(const Pipe& p) {
  const uint64_t n = p.get();
  if (n > 4096) return std::string();
  std::string text(size_t(n), '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(p.r, text.data() + got, size_t(n) - got);
    if (r <= 0) return std::string();
    got += size_t(r);
  }
  return text;
}

// What still arrives from another user (root enters every directory) is
// checked all the same: a window of user 65534 drops root's message and
// counts it, and takes one of its own user.
TEST(Senders, AnotherUsersMessageIsDroppedAndCounted) {
  if (geteuid() != 0) GTEST_SKIP() << "a window of another user needs root";
  Pipe to_parent, go;
  pid_t receiver = fork_child([&] {
    if (!become_other_user()) return 90;
    HWND w = make_window(u"SendersOtherUser", plain_proc);
    if (!w) return 91;
    sockaddr_un addr;
    if (winapi_detail::window_address(handle_value(w), addr) == 0) return 92;
    std::string dir(addr.sun_path);
    dir.resize(dir.rfind('/'));
    const uint64_t refused = winapi_refused_message_count();
    to_parent.put(handle_value(w));
    put_text(to_parent, dir);
    go.get();  // both posts are made
    if (waiting(w, WM_USER + 9) != 1) return 93;           // the same user's message arrives
    if (winapi_refused_message_count() != refused + 1) return 94;  // root's is dropped and counted
    return 0;
  });
  const HWND w = handle_from(to_parent.get());
  const std::string dir = get_text(to_parent);
  ASSERT_FALSE(dir.empty());
  for (const bool other_user : {false, true}) {  // root, then user 65534
    pid_t poster = fork_child([&] {
      if (other_user && !become_other_user()) return 90;
      winapi_detail::use_socket_dir(dir);
      return PostMessageW(w, WM_USER + 9, 7, 8) ? 0 : 1;
    });
    EXPECT_EQ(wait_child(poster), 0) << (other_user ? "user 65534's post" : "root's post");
  }
  go.put(1);
  EXPECT_EQ(wait_child(receiver), 0) << "93: the same user's message did not arrive; 94: root's was not refused";
}

TEST(Senders, AWindowWithPeersTakesOnlyTheirMessagesAndItsOwn) {
  HWND w = make_window(u"SendersPeers", plain_proc);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(winapi_accept_messages_from(w, DWORD(getppid())));  // a peer that never posts
  const uint64_t refused = winapi_refused_message_count();
  ASSERT_EQ(post_from_child(w, false, WM_USER + 10), 0);
  EXPECT_EQ(waiting(w, WM_USER + 10), 0);
  EXPECT_EQ(winapi_refused_message_count(), refused + 1);
  // This process itself, and a child once it is named a peer.
  ASSERT_TRUE(PostMessageW(w, WM_USER + 10, 0, 0));
  EXPECT_EQ(waiting(w, WM_USER + 10), 1);
  Pipe go;
  pid_t pid = fork_child([&] {
    go.get();
    return PostMessageW(w, WM_USER + 10, 0, 0) ? 0 : 1;
  });
  ASSERT_TRUE(winapi_accept_messages_from(w, DWORD(pid)));
  go.put(1);
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(waiting(w, WM_USER + 10), 1);
  EXPECT_EQ(winapi_refused_message_count(), refused + 1);
  EXPECT_FALSE(winapi_accept_messages_from(handle_from(0x12345), 1)) << "not a window of this process";
  DestroyWindow(w);
}

}  // namespace

namespace {

// A full queue: a post waits for room only for a bounded time, and while it
// waits it takes what reaches its own windows (dropping what strangers sent,
// keeping the rest in order, serving sent messages). Every test here is
// bounded by an alarm: the faults it guards against are hangs.

// The stranger is a process of this user that the test's windows have not
// named as a peer, so they refuse its messages (another user's process
// cannot reach them at all: Senders.AnotherUserCannotReachAWindow).

// The window a stranger posts to until its queue is full; it then ends.
void stranger_stops_at_full_queue(HWND) { _exit(0); }

// Fills the receive queue of each window with messages from a stranger
// process, which then ends: its datagrams stay queued, to be refused only
// when they are read. 0 when every queue was filled.
int fill_queues_as_stranger(std::initializer_list<HWND> targets) {
  for (HWND target : targets) {
    pid_t pid = fork_child([&] {
      winapi_set_queue_full_hook(stranger_stops_at_full_queue);
      for (int i = 0; i < 100000; ++i)
        if (!PostMessageW(target, WM_USER + 20, 0, 0)) return 91;
      return 92;  // the queue never filled
    });
    if (int status = wait_child(pid); status != 0) return status;
  }
  return 0;
}

// Both processes of a pair of windows post to each other while a stranger
// has filled both queues: each must take its own queue while it waits, or
// both wait for room for ever. The messages posted before the stranger's
// come first, then the others in the order posted; the stranger's are gone.
TEST(FullQueue, TwoProcessesWhoseQueuesAStrangerFilledPostToEachOther) {
  constexpr int kCount = 40;  // each side's posts, well beyond the queue
  alarm(60);                  // a hang ends the test as a failure
  HWND mine = make_window(u"FloodedPair", plain_proc);
  ASSERT_NE(mine, nullptr);
  Pipe to_parent, to_child, go;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"FloodedPair", plain_proc);
    winapi_accept_messages_from(w, DWORD(getppid()));
    to_parent.put(handle_value(w));
    HWND peer = handle_from(to_child.get());
    if (!PostMessageW(peer, WM_USER, 1000, 0)) return 2;  // before the stranger's
    to_parent.put(1);
    go.get();
    for (int i = 0; i < kCount; ++i)
      if (!PostMessageW(peer, WM_USER, WPARAM(i), 0)) return 3;
    MSG m;
    for (int i = -1; i < kCount; ++i) {
      if (GetMessageW(&m, nullptr, 0, 0) != TRUE) return 4;
      if (m.message != WM_USER || m.wParam != WPARAM(i < 0 ? 1000 : i)) return 5;
    }
    return PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) ? 6 : 0;
  });
  HWND theirs = handle_from(to_parent.get());
  ASSERT_TRUE(winapi_accept_messages_from(mine, DWORD(pid)));
  to_child.put(handle_value(mine));
  ASSERT_EQ(to_parent.get(), 1u);
  ASSERT_TRUE(PostMessageW(theirs, WM_USER, 1000, 0));
  ASSERT_EQ(fill_queues_as_stranger({mine, theirs}), 0);
  const uint64_t refused = winapi_refused_message_count();
  go.put(1);
  int posted = 0;
  for (int i = 0; i < kCount; ++i) posted += PostMessageW(theirs, WM_USER, WPARAM(i), 0) ? 1 : 0;
  EXPECT_EQ(posted, kCount);
  MSG m;
  for (int i = -1; i < kCount; ++i) {
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, UINT(WM_USER));
    EXPECT_EQ(m.wParam, WPARAM(i < 0 ? 1000 : i));
  }
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing of the stranger's";
  EXPECT_GT(winapi_refused_message_count(), refused) << "the stranger's messages were read and refused";
  EXPECT_EQ(wait_child(pid), 0) << "the child's posts or its messages went wrong";
  alarm(0);
  DestroyWindow(mine);
}

// A receiver that never reads: a post to its full queue gives up after the
// bound (FALSE, ERROR_NOT_ENOUGH_QUOTA), and so does a send, which then
// returns 0; once the receiver reads again, posts go through.
TEST(FullQueue, APostToAQueueThatIsNeverReadFailsAfterTheBound) {
  constexpr unsigned kBoundMs = 300;
  alarm(60);
  Pipe to_parent, start_reading;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"NeverRead", plain_proc);
    to_parent.put(handle_value(w));
    start_reading.get();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    to_parent.put(2);
    start_reading.get();  // until the parent is done
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  winapi_set_full_queue_wait_ms(kBoundMs);
  int posted = 0;
  while (posted < 1000 && PostMessageW(w, WM_USER, 0, 0)) ++posted;
  const DWORD error = GetLastError();
  EXPECT_LT(posted, 1000) << "the queue never filled";
  EXPECT_EQ(error, DWORD(ERROR_NOT_ENOUGH_QUOTA));
  const uint64_t start = winapi_message_clock_ns();
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  const uint64_t waited_ms = (winapi_message_clock_ns() - start) / 1000000u;
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_GE(waited_ms, kBoundMs) << "gave up before the bound";
  SetLastError(0);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  winapi_set_full_queue_wait_ms(0);
  start_reading.put(1);
  ASSERT_EQ(to_parent.get(), 2u);
  EXPECT_TRUE(PostMessageW(w, WM_USER, 0, 0)) << "the receiver reads again";
  start_reading.put(1);
  EXPECT_EQ(wait_child(pid), 0);
  alarm(0);
}

// A poster that waits serves what is sent to it meanwhile: here the
// receiver's thread that would read the queue waits for another of its
// threads, whose send to the poster must be answered first.
constexpr UINT kDouble = WM_USER + 21;
LRESULT CALLBACK doubling_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return msg == kDouble ? LRESULT(wp * 2) : DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(FullQueue, AMessageSentToAWaitingPosterIsServed) {
  alarm(60);
  winapi_set_full_queue_wait_ms(20000);  // far beyond the test's own pace
  HWND mine = make_window(u"ServedWhilePosting", doubling_proc);
  ASSERT_NE(mine, nullptr);
  Pipe to_parent, to_child;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"ServedWhilePosting", plain_proc);
    winapi_accept_messages_from(w, DWORD(getppid()));
    to_parent.put(handle_value(w));
    HWND peer = handle_from(to_child.get());
    to_child.get();  // the parent has filled our queue and is about to post
    LRESULT answer = 0;
    std::thread asker([&] { answer = SendMessageW(peer, kDouble, 21, 0); });
    asker.join();  // this thread reads its queue only once answered
    if (answer != 42) return 2;
    MSG m;
    return GetMessageW(&m, nullptr, WM_USER, WM_USER) == TRUE ? 0 : 3;
  });
  HWND theirs = handle_from(to_parent.get());
  to_child.put(handle_value(mine));
  ASSERT_EQ(fill_queues_as_stranger({theirs}), 0);
  to_child.put(1);
  EXPECT_TRUE(PostMessageW(theirs, WM_USER, 0, 0));
  EXPECT_EQ(wait_child(pid), 0) << "the send was not answered, or the post did not arrive";
  winapi_set_full_queue_wait_ms(0);
  alarm(0);
  DestroyWindow(mine);
}

}  // namespace

namespace {

// A send to the window of a process the sender holds ends with that process:
// once it has died, a stranger may bind the window's socket name and take
// the message without ever answering. A live receiver answers as usual.
TEST(Send, AWatchingSendEndsWithTheReceiversProcessWhateverAnswersAtTheName) {
  alarm(60);  // a hang ends the test as a failure
  Pipe to_parent, to_child;
  pid_t pid = fork_child([&] {
    HWND w = make_window(u"WatchedReceiver", doubling_proc);
    to_parent.put(handle_value(w));
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
  });
  HWND w = handle_from(to_parent.get());
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(winapi_send_message_watching(w, kDouble, 21, 0, process), 42);
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_child(pid), -1);
  if (geteuid() == 0) {
    EXPECT_EQ(other_user_tries(w, Attempt::connect), 0) << "another user cannot reach the dead window's name";
    EXPECT_EQ(other_user_tries(w, Attempt::remove), 0) << "nor remove it";
    EXPECT_EQ(other_user_tries(w, Attempt::bind), 0) << "nor bind there";
  }
  // A process of this user can: it replaces the name the killed receiver
  // left behind.
  Pipe ready, hold;
  pid_t stranger = fork_child([&] {
    sockaddr_un addr;
    const socklen_t len = winapi_detail::window_address(handle_value(w), addr);
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    unlink(addr.sun_path);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return 91;
    ready.put(1);
    hold.get();  // until the test lets go
    return 0;
  });
  ASSERT_EQ(ready.get(), 1u) << "the stranger could not take the name";
  EXPECT_TRUE(IsWindow(w)) << "a socket answers at the name";
  SetLastError(0);
  EXPECT_EQ(winapi_send_message_watching(w, kDouble, 21, 0, process), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  EXPECT_EQ(winapi_send_message_watching(w, kDouble, 21, 0, handle_from(0x1234)), 0) << "not a process handle";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  hold.put(1);
  EXPECT_EQ(wait_child(stranger), 0);
  CloseHandle(process);
  alarm(0);
}

}  // namespace

namespace {

// A sent message carries exactly one descriptor, the reply end of a Unix
// SOCK_SEQPACKET pair; one that carries anything else in its place (here a
// stream socket, swapped in on the way) is not served: nothing is written
// to that descriptor and the sender, whose reply end then has no peer, gets
// 0 at once.
int swapped_fd = -1;
ssize_t sendmsg_swapping_the_descriptor(int fd, const msghdr* m, int flags) {
  msghdr copy = *m;
  std::vector<char> control(static_cast<const char*>(m->msg_control),
                            static_cast<const char*>(m->msg_control) + m->msg_controllen);
  copy.msg_control = control.data();
  cmsghdr* c = CMSG_FIRSTHDR(&copy);
  if (c && c->cmsg_type == SCM_RIGHTS) memcpy(CMSG_DATA(c), &swapped_fd, sizeof swapped_fd);
  return winapi_sys_real.sendmsg(fd, &copy, flags);
}

int doubled = 0;
LRESULT CALLBACK counting_doubler(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kDouble) return DefWindowProcW(hwnd, msg, wp, lp);
  ++doubled;
  return LRESULT(wp * 2);
}

TEST(Send, AMessageCarryingAnotherDescriptorThanAReplySocketIsNotServed) {
  alarm(60);
  HWND w = make_window(u"ReplyDescriptor", counting_doubler);
  ASSERT_NE(w, nullptr);
  int stream[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
  doubled = 0;
  const pid_t pid = fork_child([&] {
    swapped_fd = stream[1];
    winapi_sys.sendmsg = sendmsg_swapping_the_descriptor;
    SetLastError(0);
    const LRESULT r = SendMessageW(w, kDouble, 21, 0);
    return r == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE ? 0 : 1;
  });
  int status = 0;
  MSG m;
  while (waitpid(pid, &status, WNOHANG) == 0) PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // the datagram, when the sender ended before it was taken
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sender did not get 0 at once";
  EXPECT_EQ(doubled, 0) << "the message was served";
  close(stream[1]);
  // The receiver's copy is closed by its closer thread, soon.
  pollfd p{stream[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1) << "the received copy was never closed";
  char b;
  EXPECT_EQ(recv(stream[0], &b, 1, MSG_DONTWAIT), 0) << "something was written to the stream";
  close(stream[0]);
  // A proper send is served as before.
  pid_t ok = fork_child([&] { return SendMessageW(w, kDouble, 21, 0) == 42 ? 0 : 1; });
  while (waitpid(ok, &status, WNOHANG) == 0) PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(doubled, 1);
  DestroyWindow(w);
  alarm(0);
}

}  // namespace
