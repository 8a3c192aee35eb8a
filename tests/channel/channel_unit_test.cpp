// The channel pieces that one process can show: rebasing across two views of
// one mapping, the hidden window's handle rule, the report of a code on an
// empty channel, and the window procedure's message handling.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <vector>

#include "ap/ap_error.h"
#include "ap/chan_platform.h"
#include "ap/aploop.h"
#include "ap/channel.h"
#include "winapi/memory.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

namespace {

uint64_t addr(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

TEST(ChannelRebase, TwoViewsOfOneMapping) {
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(CHAN_MAPPING_SIZE), nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, SIZE_T(CHAN_MAPPING_SIZE)));
  auto* b = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, SIZE_T(CHAN_MAPPING_SIZE)));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  // Process A wrote 5 bytes and read 2 of them, in its own addresses.
  auto* ha = reinterpret_cast<chan_header*>(a);
  ha->base = addr(a);
  ha->end = addr(a) + CHAN_MAPPING_SIZE;
  ha->read_pos = addr(a) + CHAN_HEADER_SIZE + 2;
  ha->write_pos = addr(a) + CHAN_HEADER_SIZE + 5;
  std::memcpy(a + CHAN_HEADER_SIZE, "hello", 5);

  // B sees the same words and rebases them to its own view.
  auto* hb = reinterpret_cast<chan_header*>(b);
  chan_rebase_view(hb, b);
  EXPECT_EQ(hb->base, addr(b));
  EXPECT_EQ(hb->end, addr(b) + CHAN_MAPPING_SIZE);
  EXPECT_EQ(hb->read_pos, addr(b) + CHAN_HEADER_SIZE + 2);
  EXPECT_EQ(hb->write_pos, addr(b) + CHAN_HEADER_SIZE + 5);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(uintptr_t(hb->read_pos)), "llo", 3), 0);

  // A header whose base is already the view is used unchanged.
  const chan_header before = *hb;
  chan_rebase_view(hb, b);
  EXPECT_EQ(std::memcmp(&before, hb, sizeof before), 0);

  // And back to A (a negative delta).
  chan_rebase_view(ha, a);
  EXPECT_EQ(ha->write_pos, addr(a) + CHAN_HEADER_SIZE + 5);
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  CloseHandle(m);
}

// Records creations and destructions of the windows of the test class.
std::vector<std::pair<char, uint64_t>> window_events;
LRESULT logging_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) window_events.push_back({'c', uint64_t(reinterpret_cast<uintptr_t>(h))});
  if (msg == WM_DESTROY) window_events.push_back({'d', uint64_t(reinterpret_cast<uintptr_t>(h))});
  return chan_wndproc(h, msg, w, l);
}

TEST(ChannelWindow, RefusedHandlesAreDestroyedAfterTheAcceptedOneExists) {
  // The channel's class, with a procedure that logs and then does the channel's work.
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = logging_proc;
  wc.lpszClassName = CHAN_CLASS_BASE;
  ASSERT_NE(register_window_class(&wc), 0);
  const uint64_t forced[] = {200, 0x100000000ull};
  winapi_force_next_window_handles(forced, 2);
  window_events.clear();
  ASSERT_EQ(chan_create_window(nullptr), 1);
  const uint64_t own = uint64_t(reinterpret_cast<uintptr_t>(chan_own_window()));
  EXPECT_NE(own, 200u);
  EXPECT_NE(own, 0x100000000ull);
  EXPECT_TRUE(int64_t(own) == int64_t(int32_t(own)) && (int64_t(own) < -1 || int64_t(own) > 256));
  const std::vector<std::pair<char, uint64_t>> expected = {
      {'c', 200}, {'c', 0x100000000ull}, {'c', own}, {'d', 0x100000000ull}, {'d', 200}};
  EXPECT_EQ(window_events, expected);
  EXPECT_FALSE(IsWindowEnabled(chan_own_window()));
  EXPECT_EQ(timer_window, chan_own_window());
}

TEST(ChannelWindow, ProcedureHandlesTheChannelMessages) {
  if (!chan_own_window()) {
    ASSERT_EQ(chan_register_class(nullptr), 1);
  }
  HWND w = chan_own_window();
  // NOP and an unknown message answer 0.
  EXPECT_EQ(chan_wndproc(w, WM_AP_NOP, 0, 0), 0);
  // A code other than -1 is stored and ends a wait.
  chan_wndproc(w, WM_AP_CODE, 0, LPARAM(1007));
  EXPECT_EQ(chan_pending_code(), 1007);
  EXPECT_EQ(chan_wait_flag(), 1);
  // The next wait raises it (the flag is already set, nothing is pumped).
  ap_set_return_point();
  int raised = 0;
  try {
    chan_wndproc(w, WM_AP_CODE, 0, LPARAM(0x100000000ll | 11));  // only the low 32 bits count
    chan_wait();
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    raised = s.code;
  }
  EXPECT_EQ(raised, 11);
  EXPECT_EQ(chan_pending_code(), 0);
}

// A wait that ends through the wake word retrieves nothing, so what only a
// wait would take (a wake sent before the hand-over, the no-op posted after
// a code) must go when it becomes stale; any other message stays, and so
// does a wake sent later, in order.
TEST(ChannelWindow, DiscardingStaleWakesDropsThoseTakenInAndKeepsTheRest) {
  if (!chan_own_window()) {
    ASSERT_EQ(chan_register_class(nullptr), 1);
  }
  HWND w = chan_own_window();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  constexpr UINT kOther = WM_USER + 5;
  auto take_in = [&] { EXPECT_FALSE(PeekMessageW(&m, nullptr, kOther + 1, kOther + 1, PM_NOREMOVE)); };
  ASSERT_TRUE(PostMessageW(w, WM_AP_WAKE, 0, 0));
  ASSERT_TRUE(PostMessageW(w, kOther, 1, 0));
  ASSERT_TRUE(PostMessageW(w, WM_AP_NOP, 0, 0));
  take_in();
  ASSERT_EQ(winapi_queued_message_count(), 3u);
  chan_discard_stale_wakes();
  EXPECT_EQ(winapi_queued_message_count(), 1u);
  ASSERT_TRUE(PostMessageW(w, WM_AP_WAKE, 2, 0));
  take_in();
  EXPECT_EQ(winapi_queued_message_count(), 2u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, kOther);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_AP_WAKE);
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

// The header as this process's own channel (parent role, no child): states
// that a broken or misbehaving peer could leave behind.
class ChannelHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chan_set_program_name("zuvadar");
    if (!chan_own_window()) {
      ASSERT_EQ(chan_register_class(nullptr), 1);
    }
    chan_map_shared();
    ASSERT_NE(chan_view(), nullptr);
    std::memcpy(chan_view(), chan_template(), CHAN_HEADER_SIZE);
    ap_set_return_point();
  }
  static uint64_t own() { return uint64_t(reinterpret_cast<uintptr_t>(chan_own_window())); }
  static constexpr int kPeer = 0x12345;  // a window handle nobody owns
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (const ApSignal& s) {
      ap_return_point_restore();
      return s.code;
    }
    return 0;
  }
};

TEST_F(ChannelHeaderTest, WritingWhileUnreadBytesAreMeantForUsIsRefused) {
  chan_header* h = chan_view();
  h->reader_window = own();
  h->writer_window = uint64_t(kPeer);
  h->write_pos += 8;  // eight unread bytes for this process
  const uint64_t word = 1;
  EXPECT_EQ(raised([&] { chan_write(kPeer, &word, 8); }), 16);
  EXPECT_EQ(h->reader_window, 0u) << "the channel is freed";
  EXPECT_EQ(h->write_pos, h->read_pos);
}

TEST_F(ChannelHeaderTest, PositionsOutsideTheDataAreaAreRefused) {
  chan_header* h = chan_view();
  struct Case {
    const char* hazard;
    uint64_t read_offset, write_offset;  // from the start of the data area
  };
  const Case cases[] = {
      {"write position past the end", 0, CHAN_DATA_SIZE + 8},
      {"read position after the write position", 16, 8},
      {"read position before the data area", uint64_t(-8), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hazard);
    std::memcpy(h, chan_template(), CHAN_HEADER_SIZE);
    const uint64_t start = chan_template()[2];
    h->read_pos = start + c.read_offset;
    h->write_pos = start + c.write_offset;
    h->reader_window = own();
    h->writer_window = uint64_t(kPeer);
    uint64_t word = 0;
    EXPECT_EQ(raised([&] { chan_read(kPeer, &word, 8); }), 16);
    EXPECT_EQ(h->reader_window, 0u);
  }
}

TEST_F(ChannelHeaderTest, BytesThatFitStayWithoutAWakeAndReadingThemAllFreesTheChannel) {
  // This process writes to itself as reader: claim, then read it back.
  const uint64_t posts = winapi_posted_message_count();
  const char text[] = "0123456789abcdef";
  ASSERT_EQ(chan_write(int(own()), text, 16), 16);
  EXPECT_EQ(winapi_posted_message_count(), posts);
  chan_header* h = chan_view();
  EXPECT_EQ(h->reader_window, own());
  EXPECT_EQ(h->write_pos - h->read_pos, 16u);
  // Read as the reader (the writer word names us too: make it a peer's).
  h->writer_window = uint64_t(kPeer);
  char back[16];
  ASSERT_EQ(chan_read(kPeer, back, 10), 10);
  EXPECT_EQ(h->reader_window, own()) << "six bytes remain";
  ASSERT_EQ(chan_read(kPeer, back + 10, 6), 6);
  EXPECT_EQ(std::memcmp(back, text, 16), 0);
  EXPECT_EQ(h->reader_window, 0u) << "the last byte frees the channel";
  EXPECT_EQ(std::memcmp(h, chan_template(), CHAN_HEADER_SIZE), 0);
}

TEST_F(ChannelHeaderTest, WaitingOnItselfIsRefusedInsteadOfSpinning) {
  // Reading more than this process wrote to itself would wake itself forever.
  const char text[] = "abc";
  ASSERT_EQ(chan_write(int(own()), text, 3), 3);
  char back[8];
  EXPECT_EQ(raised([&] { chan_read(int(own()), back, 8); }), 16);
  EXPECT_EQ(chan_view()->reader_window, 0u);
  // And a write that overflows the channel towards itself.
  std::vector<char> big(CHAN_DATA_SIZE + 1, 'x');
  EXPECT_EQ(raised([&] { chan_write(int(own()), big.data(), uint32_t(big.size())); }), 16);
  EXPECT_EQ(chan_view()->reader_window, 0u);
}

// A peer living in this process, on a window of its own: it answers a wake by
// writing "pong" to this process and waking it, as a child does with a result.
HWND seam_peer = nullptr;
int peer_requests_seen = 0;

uint64_t word_of(HWND w) { return uint64_t(int64_t(reinterpret_cast<intptr_t>(w))); }

LRESULT seam_peer_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_AP_WAKE) return DefWindowProcW(hwnd, msg, w, l);
  chan_header* h = chan_view();
  if (h->reader_window != 0) return 0;  // not free: nothing to answer yet
  std::memcpy(h, chan_template(), CHAN_HEADER_SIZE);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(h->write_pos)), "pong", 4);
  h->write_pos += 4;
  h->writer_window = word_of(hwnd);
  h->reader_window = word_of(chan_own_window());
  PostMessageW(chan_own_window(), WM_AP_WAKE, 0, 0);
  return 0;
}

// Runs where the writer has just handed its request over: the peer (let go
// early, as a stale wake does) has already read all of it and freed the
// channel before the writer gets to run again.
void peer_reads_everything_at_once() {
  chan_header* h = chan_view();
  if (h->reader_window != word_of(seam_peer) || h->write_pos - h->read_pos != 4 ||
      std::memcmp(reinterpret_cast<const void*>(uintptr_t(h->read_pos)), "ping", 4) != 0)
    return;
  ++peer_requests_seen;
  std::memcpy(h, chan_template(), CHAN_HEADER_SIZE);
}

TEST_F(ChannelHeaderTest, AWriterDelayedAfterItsHandOverStillWakesItsPeerAndGetsTheAnswer) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = seam_peer_proc;
  wc.lpszClassName = u"KelvroSeamPeer";
  ASSERT_NE(register_window_class(&wc), 0);
  seam_peer = CreateWindowExW(0, unique_class_name(u"KelvroSeamPeer"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(seam_peer, nullptr);
  const int peer = chan_descriptor_of(seam_peer);
  ASSERT_FALSE(chan_is_crt_descriptor(peer));
  peer_requests_seen = 0;
  chan_set_hand_over_hook(peer_reads_everything_at_once);
  char answer[5] = {};
  const int code = raised([&] {
    ASSERT_EQ(chan_write(peer, "ping", 4), 4);
    ASSERT_EQ(chan_read(peer, answer, 4), 4);
  });
  chan_set_hand_over_hook(nullptr);
  EXPECT_EQ(code, 0) << "the writer lost its peer after the hand-over";
  EXPECT_EQ(peer_requests_seen, 1);
  EXPECT_STREQ(answer, "pong");
  EXPECT_EQ(chan_view()->reader_window, 0u) << "the answer read frees the channel";
  DestroyWindow(seam_peer);
}

// A peer in this process that answers a request handed to it: it reads the
// request (freeing the channel), writes "pong" back and wakes this process.
HWND echo_peer = nullptr;

LRESULT echo_peer_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_AP_WAKE) return DefWindowProcW(hwnd, msg, w, l);
  chan_header* h = chan_view();
  if (h->reader_window != word_of(hwnd)) return 0;  // nothing handed to it
  std::memcpy(h, chan_template(), CHAN_HEADER_SIZE);
  std::memcpy(reinterpret_cast<void*>(uintptr_t(h->write_pos)), "pong", 4);
  h->write_pos += 4;
  h->writer_window = word_of(hwnd);
  h->reader_window = word_of(chan_own_window());
  PostMessageW(chan_own_window(), WM_AP_WAKE, 0, 0);
  return 0;
}

// The message layer's system calls in order: what, result, poll's timeout.
struct SysCall {
  char what;  // 's' sendto, 'p' poll, 'r' recvmmsg, 'm' recvmsg
  long result;
  int timeout;
};
std::vector<SysCall> sys_calls;

ssize_t recorded_sendto(int fd, const void* b, size_t n, int fl, const sockaddr* a, socklen_t al) {
  const ssize_t r = winapi_sys_real.sendto(fd, b, n, fl, a, al);
  sys_calls.push_back({'s', long(r), 0});
  return r;
}
int recorded_poll(pollfd* f, nfds_t n, int t) {
  const int r = winapi_sys_real.poll(f, n, t);
  sys_calls.push_back({'p', long(r), t});
  return r;
}
ssize_t recorded_recvmsg(int fd, msghdr* m, int fl) {
  const ssize_t r = winapi_sys_real.recvmsg(fd, m, fl);
  sys_calls.push_back({'m', long(r), 0});
  return r;
}
int recorded_recvmmsg(int fd, mmsghdr* m, unsigned n, int fl, timespec* t) {
  const int r = winapi_sys_real.recvmmsg(fd, m, n, fl, t);
  sys_calls.push_back({'r', long(r), 0});
  return r;
}

TEST_F(ChannelHeaderTest, ARoundTripMakesNoFailingCallAndAPostIsFollowedByTheBlockingWait) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = echo_peer_proc;
  wc.lpszClassName = u"KelvroEchoPeer";
  ASSERT_NE(register_window_class(&wc), 0);
  echo_peer = CreateWindowExW(0, unique_class_name(u"KelvroEchoPeer"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(echo_peer, nullptr);
  const int peer = chan_descriptor_of(echo_peer);
  // A wake left over from before (an earlier exchange's) must not end the
  // wait for the answer: the answer is read whole after it.
  ASSERT_TRUE(PostMessageW(chan_own_window(), WM_AP_WAKE, 0, 0));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    sys_calls.clear();
    winapi_sys.sendto = recorded_sendto;
    winapi_sys.poll = recorded_poll;
    winapi_sys.recvmmsg = recorded_recvmmsg;
    winapi_sys.recvmsg = recorded_recvmsg;
    char answer[5] = {};
    const int code = raised([&] {
      ASSERT_EQ(chan_write(peer, "ping", 4), 4);
      ASSERT_EQ(chan_read(peer, answer, 4), 4);
    });
    winapi_sys = winapi_sys_real;
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(answer, "pong");
    EXPECT_EQ(chan_view()->reader_window, 0u);
    int posts = 0, receives = 0;
    for (size_t i = 0; i < sys_calls.size(); ++i) {
      EXPECT_GE(sys_calls[i].result, 0) << "call " << i << " (" << sys_calls[i].what << ") failed";
      if (sys_calls[i].what == 'r') ++receives;
      if (sys_calls[i].what != 's') continue;
      ++posts;
      ASSERT_LT(i + 1, sys_calls.size());
      EXPECT_EQ(sys_calls[i + 1].what, 'p') << "the poster went on with other calls before waiting";
      EXPECT_EQ(sys_calls[i + 1].timeout, -1) << "the poster's wait does not block";
    }
    // The request's wake and the answer's wake, each received once; in the
    // first round the left-over wake is received too (from the own window's
    // socket, beside the request's in the peer's) and ends nothing: a third
    // post would show a wait it ended early, which wakes the peer again.
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(receives, round == 0 ? 3 : 2);
  }
  DestroyWindow(echo_peer);
}

// A peer that answers but never wakes through the word (the echo peer above, as
// a parent that does not know the word): each spin ends without it and the
// ordinary wait takes the answer; after a few such spins the rule stops
// spinning and only probes now and then.
TEST_F(ChannelHeaderTest, APeerThatNeverWakesThroughTheWordIsServedAndSoonNotSpunFor) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = echo_peer_proc;
  wc.lpszClassName = u"KelvroEchoPeer";
  register_window_class(&wc);  // may exist from the test above
  echo_peer = CreateWindowExW(0, unique_class_name(u"KelvroEchoPeer"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(echo_peer, nullptr);
  const int peer = chan_descriptor_of(echo_peer);
  chan_set_spin_mode(chan_spin_mode::always);
  const chan_spin_counts before = chan_spin_stats();
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i) {
    char answer[5] = {};
    ASSERT_EQ(raised([&] {
                ASSERT_EQ(chan_write(peer, "ping", 4), 4);
                ASSERT_EQ(chan_read(peer, answer, 4), 4);
              }),
              0)
        << i;
    ASSERT_STREQ(answer, "pong") << i;
  }
  chan_set_spin_mode(chan_spin_mode::multi_cpu);
  const chan_spin_counts after = chan_spin_stats();
  EXPECT_EQ(after.hits, before.hits) << "nobody woke this process through the word";
  EXPECT_EQ((after.misses - before.misses) + (after.skipped - before.skipped), uint64_t(kCalls))
      << "one wait for each answer";
  EXPECT_GE(after.misses - before.misses, 1u);
  EXPECT_LE(after.misses - before.misses, 8u) << "it went on spinning for a peer that never wakes through the word";
  DestroyWindow(echo_peer);
}

// A peer that fails to confirm it took a code (its procedure reports a
// failure here) may still hold the code in its queue: the next wake to it
// goes as a message behind the code, even while the peer watches its word.
LRESULT unconfirmed_code_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_AP_CODE) return echo_peer_proc(hwnd, msg, w, l);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

TEST_F(ChannelHeaderTest, AfterAnUnconfirmedCodeTheNextWakeGoesAsAMessage) {
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = unconfirmed_code_proc;
  wc.lpszClassName = u"KelvroUnconfirmedPeer";
  ASSERT_NE(register_window_class(&wc), 0);
  HWND window = CreateWindowExW(0, unique_class_name(u"KelvroUnconfirmedPeer"), nullptr, 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(raised([&] { chan_report_code(window, 5); }), 0);
  // The peer stands watching its word: without the rule the wake would go
  // there, the peer (which only answers messages) would never answer, and the
  // wait below would never end.
  auto* words = reinterpret_cast<chan_spin_words*>(reinterpret_cast<uint8_t*>(chan_view()) + CHAN_SPIN_OFFSET);
  const uint64_t watching = chan_word_spinning(uint32_t(uintptr_t(window)));
  __atomic_store_n(&words->to_child, watching, __ATOMIC_RELEASE);
  const chan_spin_counts before = chan_spin_stats();
  alarm(60);  // turns such a hang into a failure
  char answer[5] = {};
  const int code = raised([&] {
    ASSERT_EQ(chan_write(chan_descriptor_of(window), "ping", 4), 4);
    ASSERT_EQ(chan_read(chan_descriptor_of(window), answer, 4), 4);
  });
  alarm(0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(answer, "pong");
  const chan_spin_counts after = chan_spin_stats();
  EXPECT_EQ(after.woke_by_post - before.woke_by_post, 1u);
  EXPECT_EQ(after.woke_by_word, before.woke_by_word);
  EXPECT_EQ(__atomic_load_n(&words->to_child, __ATOMIC_ACQUIRE), watching) << "the word was left alone";
  __atomic_store_n(&words->to_child, kWordIdle, __ATOMIC_RELEASE);
  DestroyWindow(window);
}

}  // namespace
