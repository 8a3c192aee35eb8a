// Whole-process tests: this test process is the parent (the "zuvadar" role,
// through the same parent-side code zuvadar uses) and starts the real worbex
// or echo_ap (the real command loop with test handlers) as its child.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "ap/chan_platform.h"
#include "ap/fd_layer.h"
#include "ap/channel.h"
#include "core/pocket.h"
#include "ap/spawn.h"
#include "hosts/zuvadar/zuvadar_session.h"
#include "winapi/process.h"
#include "winapi/window_internal.h"

namespace {

std::string build_dir() {
  const char* b = getenv("KELVRO_BUILD_DIR");
  return b ? b : ".";
}
std::string worbex_path() { return build_dir() + "/commands/worbex"; }
std::string echo_path() { return build_dir() + "/tests/channel/echo_ap"; }

// Starts the echo processor so that every wake to it is a window message
// (it never uses the shared word), as the tests of what arrives at a
// window's name need.
bool start_echo_without_word(ZuvadarSession& s, std::string* error) {
  setenv("ECHO_AP_NO_WORD", "1", 1);
  const bool started = s.start(echo_path(), error);
  unsetenv("ECHO_AP_NO_WORD");
  return started;
}
std::string helper_path(const char* name) { return build_dir() + "/tests/channel/" + name; }

std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

struct BlockFree {
  void operator()(Pocket* p) const { array_free(p); }
};
using BlockPtr = std::unique_ptr<Pocket, BlockFree>;

// The code a statement raises in this process, 0 when none.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    return s.code;
  }
  return 0;
}

bool process_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

bool blocks_equal(const Pocket* a, const Pocket* b) {
  if (!a || !b) return a == b;
  if (a->nwords != b->nwords || a->header != b->header) return false;
  const unsigned rank = pocket_rank(a);
  if (std::memcmp(pocket_dims(a), pocket_dims(b), size_t(rank) * 8) != 0) return false;
  if (pocket_kind(a) == KIND_SIMPLE)
    return std::memcmp(arraystart(a), arraystart(b), size_t(a->nwords - 2 - rank) * 8) == 0;
  for (uint64_t i = 0, n = array_count(a); i < n; ++i)
    if (!blocks_equal(array_items(a)[i], array_items(b)[i])) return false;
  return true;
}

Pocket* random_block(unsigned type, unsigned rank, const uint64_t* shape, std::mt19937& rng) {
  Pocket* p = mkarray(type, rank, shape);
  auto* w = static_cast<uint8_t*>(arraystart(p));
  for (uint64_t i = 0, n = (p->nwords - 2 - rank) * 8; i < n; ++i) w[i] = uint8_t(rng());
  return p;
}

// The wakes this process gave its peers, through the wake word or posted.
uint64_t wakes_given() {
  const chan_spin_counts c = chan_spin_stats();
  return c.woke_by_word + c.woke_by_post;
}

Pocket* int_scalar(int32_t v) {
  Pocket* p = mkarray(ET_INT32, 0, nullptr);
  *static_cast<int32_t*>(arraystart(p)) = v;
  return p;
}

class ParentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ZuvadarSession::prepare(&error)) << error;
  }
  // Starts a child by command line with the parent-side starter.
  HWND spawn(const std::string& command) {
    HWND child = nullptr;
    EXPECT_EQ(raised([&] { child = chan_spawn_ap(u32(command).c_str()); }), 0);
    return child;
  }
  // Exit status of a child started by spawn (waits for it).
  static int exit_status(HWND child) {
    HANDLE process = chan_child_process(child);
    if (!process) return -1;
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    chan_forget_child(child);
    return int(code);
  }
  static int d(HWND w) { return chan_descriptor_of(w); }
};

std::vector<uint8_t> expected_registration() {
  const char* names[] = {"avx", "box", "getenv", "hex", "ltom", "ltov", "mtol", "dbr", "ss", "vtol"};
  const uint64_t flags[] = {0x24, 0x3C, 0x24, 0x24, 0x3C, 0x3C, 0x3C, 0x24, 0x3C, 0x3C};
  std::vector<uint8_t> out;
  auto word = [&](uint64_t w) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(w >> (8 * i)));
  };
  word(~uint64_t(0));
  word(10);
  for (int i = 0; i < 10; ++i) {
    const size_t len = std::strlen(names[i]);
    word(len);
    for (size_t k = 0; k < len; ++k) {
      out.push_back(uint8_t(names[i][k]));
      out.push_back(0);
    }
    word(flags[i]);
    word(uint64_t(i));
  }
  return out;
}

TEST_F(ParentTest, WorbexRegistrationStreamByteForByte) {
  HWND child = spawn(worbex_path());
  ASSERT_NE(child, nullptr);
  const std::vector<uint8_t> expected = expected_registration();
  ASSERT_EQ(expected.size(), 328u);
  std::vector<uint8_t> got(328);
  ASSERT_EQ(raised([&] { ap_transfer_bytes(chan_read, d(child), got.data(), got.size()); }), 0);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(chan_view()->reader_window, 0u) << "reading the last byte frees the channel";
  // End of the loop: -1 is answered by 0; then the quit code ends it cleanly.
  uint64_t answer = 1;
  ASSERT_EQ(raised([&] {
              ap_write_word_to(d(child), ~uint64_t(0));
              answer = ap_read_word_from(d(child));
            }),
            0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(raised([&] { chan_report_code(child, -1); }), 0) << "no 77 after a quit";
  EXPECT_EQ(exit_status(child), 0);
}

TEST_F(ParentTest, WorbexRefusesAnUnsuitableArgumentAndServesTheNextCall) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(worbex_path(), &error)) << error;
  ASSERT_EQ(s.commands().size(), 10u);
  EXPECT_EQ(s.find("vtol"), 9);
  // A nested argument whose item is a bit vector suits none of the commands.
  const uint64_t one = 1;
  BlockPtr right(mkarray(ET_NESTED, 1, &one));
  array_items(right.get())[0] = mkarray(ET_BIT, 1, &one);
  for (const char* name : {"avx", "ss", "avx"}) {
    SCOPED_TRACE(name);
    Pocket* result = nullptr;
    EXPECT_NE(s.call(s.find(name), nullptr, right.get(), &result), 0);
    EXPECT_EQ(result, nullptr);
  }
  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

// The fatal text of a command index outside the table, for two such words.
class FatalIndexTest : public ParentTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(FatalIndexTest, PrintsTheFatalTextAndEndsWithOneAfter77) {
  char path[] = "/tmp/kelvro_fatal_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  HWND child = spawn(worbex_path());
  dup2(saved, 1);
  close(saved);
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> reg(328);
  ASSERT_EQ(raised([&] { ap_transfer_bytes(chan_read, d(child), reg.data(), reg.size()); }), 0);
  EXPECT_EQ(raised([&] {
              ap_write_word_to(d(child), GetParam());
              ap_read_word_from(d(child));
            }),
            77);
  EXPECT_EQ(exit_status(child), 1);
  char text[128] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  unlink(path);
  EXPECT_EQ(std::string(text, size_t(n > 0 ? n : 0)), "\x0fworbex sys err:  main\n");  // ": " then " " and the text
}

INSTANTIATE_TEST_SUITE_P(Indexes, FatalIndexTest, ::testing::Values(uint64_t(10), (uint64_t(1) << 32) + 3));

struct NoParentCase {
  const char* hazard;
  const char* environment;  // the variable's setting for env(1)
};

TEST(NoParent, PrintsAndEndsWithZero) {
  const NoParentCase cases[] = {
      {"variable missing", "-u Kelvro_task_swap_env"},
      {"32 characters", "Kelvro_task_swap_env='0000000000000001 000000000000000'"},
      {"34 characters", "Kelvro_task_swap_env='0000000000000001 00000000000000001'"},
      {"33 characters naming no process", "Kelvro_task_swap_env='00000000ffffffff 0000000000000003'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hazard);
    const std::string cmd = "env " + std::string(c.environment) + " " + worbex_path();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    const int status = pclose(p);
    EXPECT_EQ(std::string(buf, n), "An AP must have a parent\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

class EchoTest : public ParentTest {
 protected:
  ZuvadarSession s;
  int echo = -1, left = -1, raise = -1, sink = -1;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(s.start(echo_path(), &error)) << error;
    echo = s.find("echo");
    left = s.find("left");
    raise = s.find("raise");
    sink = s.find("sink");
    ASSERT_GE(sink, 0);
  }
  void TearDown() override {
    if (!s.child()) return;
    bool unclean = true;
    EXPECT_EQ(s.stop(&unclean), 0);
    EXPECT_FALSE(unclean);
  }
  // Echoes a block and checks that it comes back unchanged.
  void expect_echo(const Pocket* p) {
    Pocket* result = nullptr;
    ASSERT_EQ(s.call(echo, nullptr, p, &result), 0);
    BlockPtr owned(result);
    EXPECT_TRUE(blocks_equal(p, result));
    if (result && pocket_kind(result) == KIND_SIMPLE && ELTYPE_PROPS[pocket_type(result)].bytes == 16) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(arraystart(result)) & 15, 0u);
    }
  }
};

TEST_F(EchoTest, CallWithAndWithoutLeftArgument) {
  BlockPtr l(int_scalar(7)), r(int_scalar(8));
  Pocket* result = nullptr;
  ASSERT_EQ(s.call(left, l.get(), r.get(), &result), 0);
  BlockPtr owned(result);
  EXPECT_TRUE(blocks_equal(result, l.get()));
  ASSERT_EQ(s.call(left, nullptr, r.get(), &result), 0);
  EXPECT_EQ(result, nullptr) << "an absent left argument reaches the handler as null";
}

TEST_F(EchoTest, SimpleArraysOfEveryTypeAtRanksZeroToThree) {
  std::mt19937 rng(1216);
  const std::vector<std::vector<uint64_t>> shapes = {{}, {5}, {2, 3}, {2, 1, 3}, {0}, {3, 0, 2}};
  for (unsigned type = 0; type < ET_COUNT; ++type) {
    if (type == ET_NESTED) continue;
    for (const auto& shape : shapes) {
      SCOPED_TRACE("type " + std::to_string(type) + " rank " + std::to_string(shape.size()));
      BlockPtr p(random_block(type, unsigned(shape.size()), shape.data(), rng));
      expect_echo(p.get());
    }
  }
}

TEST_F(EchoTest, NestedArraysWithNullItemsAndAnEmptyOne) {
  std::mt19937 rng(7);
  const uint64_t three = 3, zero = 0, two = 2;
  BlockPtr outer(mkarray(ET_NESTED, 1, &three));
  array_items(outer.get())[0] = random_block(ET_CHAR16, 1, &two, rng);
  array_items(outer.get())[1] = nullptr;
  Pocket* empty = mkarray(ET_NESTED, 1, &zero);
  array_items(empty)[0] = random_block(ET_DECF, 1, &two, rng);  // the prototype
  array_items(outer.get())[2] = empty;
  expect_echo(outer.get());
  BlockPtr bare_empty(mkarray(ET_NESTED, 1, &zero));  // prototype slot null
  expect_echo(bare_empty.get());
}

TEST_F(EchoTest, LongCharacterVectorCrossesSeveralHandOvers) {
  std::mt19937 rng(200000);
  const uint64_t n = 200000;
  BlockPtr p(random_block(ET_CHAR8, 1, &n, rng));
  const uint64_t wakes = wakes_given();
  expect_echo(p.get());
  // At least three fills each way, each handed over with one wake.
  EXPECT_GE(wakes_given() - wakes, 6u);
}

TEST_F(EchoTest, ExactlyOneChannelFullNeedsNoWakeAndOneMoreByteOne) {
  // The call stream of sink on a one-byte character vector of 65512 bytes:
  // index, count, header, dimension and 8189 data words: 65544 bytes.
  const uint64_t n = 65512;
  std::mt19937 rng(65536);
  BlockPtr v(random_block(ET_CHAR8, 1, &n, rng));
  int64_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += static_cast<uint8_t*>(arraystart(v.get()))[i];
  std::vector<uint8_t> stream(8);
  const uint64_t index = uint64_t(sink), count = v->nwords + 1;
  std::memcpy(stream.data(), &index, 8);
  stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count) + 8);
  const uint8_t* rest = reinterpret_cast<const uint8_t*>(v.get()) + 8;
  stream.insert(stream.end(), rest, rest + (v->nwords - 1) * 8);
  ASSERT_EQ(stream.size(), 65544u);

  const int child = d(s.child());
  uint64_t wakes = wakes_given();
  ASSERT_EQ(chan_write(child, stream.data(), 65536), 65536);
  EXPECT_EQ(wakes_given() - wakes, 0u) << "a full channel is not handed over yet";
  const chan_header* h = chan_view();
  EXPECT_EQ(h->write_pos, h->end);
  wakes = wakes_given();
  ASSERT_EQ(chan_write(child, stream.data() + 65536, 1), 1);
  EXPECT_EQ(wakes_given() - wakes, 1u) << "the 65537th byte wakes the reader once";
  wakes = wakes_given();
  ASSERT_EQ(chan_write(child, stream.data() + 65537, 7), 7);
  EXPECT_EQ(wakes_given() - wakes, 0u);
  Pocket* result = nullptr;
  ASSERT_EQ(raised([&] { result = ap_read_array_from(child); }), 0);
  BlockPtr owned(result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(arraystart(result)), int32_t(sum));
}

// What the child has handed over and the parent has not read yet, seen from
// the parent between two reads: reading exactly that many bytes frees the
// channel, so the count is exact.
TEST_F(EchoTest, BytesAvailableCountsWhatThePeerHandedOver) {
  const int child = d(s.child());
  EXPECT_EQ(fd_bytes_available(child), 0) << "free channel";
  BlockPtr r(int_scalar(8));
  ASSERT_EQ(raised([&] {
              ap_write_word_to(child, uint64_t(echo));
              ap_write_array_to(child, nullptr);  // no left argument
              ap_write_array_to(child, r.get());
            }),
            0);
  EXPECT_EQ(fd_bytes_available(child), 0) << "the parent's own bytes are not for it";
  uint8_t first = 0;
  ASSERT_EQ(raised([&] { ap_transfer_bytes(chan_read, child, &first, 1); }), 0);
  const int64_t left = fd_bytes_available(child);
  ASSERT_GT(left, 0);
  EXPECT_EQ((left + 1) % 8, 0) << "a whole block of words";
  EXPECT_EQ(fd_bytes_available(child + 1), 0) << "another peer has handed nothing over";
  std::vector<uint8_t> rest(size_t(left), 0);
  ASSERT_EQ(raised([&] { ap_transfer_bytes(chan_read, child, rest.data(), rest.size()); }), 0);
  EXPECT_EQ(chan_view()->reader_window, 0u) << "exactly the available bytes freed the channel";
  EXPECT_EQ(fd_bytes_available(child), 0);
}

TEST_F(EchoTest, HandlerErrorReachesTheParentAndTheNextCallIsServed) {
  for (int code : {42, 4, 1007}) {
    BlockPtr r(int_scalar(code));
    Pocket* result = nullptr;
    EXPECT_EQ(s.call(raise, nullptr, r.get(), &result), code);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(chan_view()->reader_window, 0u) << "a report frees the channel";
    BlockPtr e(int_scalar(code + 1));
    expect_echo(e.get());
  }
}

// What the child's thread holds taken in and not yet retrieved or served.
int64_t child_queue(ZuvadarSession& s) {
  Pocket* result = nullptr;
  EXPECT_EQ(s.call(s.find("queued"), nullptr, nullptr, &result), 0);
  BlockPtr owned(result);
  return result ? int64_t(*static_cast<int32_t*>(arraystart(result))) : int64_t(-1);
}

// When the child reports an error, the parent takes the code, hands the next
// call over and wakes the child, which may be still waiting for the reply to
// its code (it then takes the wake in) or already back in its loop; either
// way it reads that call without a wait, so no wait of its own takes that
// wake. However many calls fail, neither side may keep such wakes (nor
// anything else that nothing would take) in its queue.
TEST_F(EchoTest, FailingCallsLeaveNoMessageQueuedOnEitherSide) {
  struct Case {
    const char* mix;
    int failing_in;  // every this many calls fails; the others echo
  };
  for (const Case& c : {Case{"failing calls only", 1}, Case{"one failing call in three", 3}}) {
    SCOPED_TRACE(c.mix);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3000; ++i) {
        BlockPtr r(int_scalar(4));
        Pocket* result = nullptr;
        const int code = s.call(i % c.failing_in == 0 ? raise : echo, nullptr, r.get(), &result);
        BlockPtr owned(result);
        ASSERT_EQ(code, i % c.failing_in == 0 ? 4 : 0) << i;
      }
      EXPECT_LE(child_queue(s), 2) << "round " << round;
      EXPECT_LE(winapi_queued_message_count(), 2u) << "round " << round;
    }
  }
}

// A child that comes back late from each report finds the next call handed
// over every time and never waits; the wake of each call is still in its
// window's socket then, and the next report's wait for its reply takes it
// in. The report itself must drop it: no wait follows that would.
TEST_F(EchoTest, AChildThatNeverWaitsBetweenFailingCallsKeepsNoWake) {
  BlockPtr r(mkarray(ET_INT32, 1, std::array<uint64_t, 1>{2}.data()));
  static_cast<int32_t*>(arraystart(r.get()))[0] = 4;
  static_cast<int32_t*>(arraystart(r.get()))[1] = 3;  // milliseconds back to the loop
  for (int i = 0; i < 200; ++i) {
    Pocket* result = nullptr;
    ASSERT_EQ(s.call(raise, nullptr, r.get(), &result), 4) << i;
  }
  EXPECT_LE(child_queue(s), 1);
}

TEST_F(EchoTest, ErrorWhileReadingAnArgumentDropsTheRestOfIt) {
  // A malformed second argument (first word 2) after a well-formed left one:
  // the child raises 10 and drops what remains; the next call is served.
  const int child = d(s.child());
  BlockPtr l(int_scalar(1));
  const uint64_t bad[] = {2, 0x40F, 0, 0};
  EXPECT_EQ(raised([&] {
              ap_write_word_to(child, uint64_t(echo));
              ap_write_array_to(child, l.get());
              ap_transfer_words([](int dd, void* b, uint32_t n) { return chan_write(dd, b, n); }, child,
                                const_cast<uint64_t*>(bad), 4);
              ap_read_array_from(child);
            }),
            10);
  BlockPtr e(int_scalar(3));
  expect_echo(e.get());
}

TEST_F(EchoTest, InterruptSentDuringAWaitComesBack) {
  BlockPtr warm(int_scalar(1));
  expect_echo(warm.get());  // the child now waits for the next index
  SendMessageW(s.child(), WM_AP_CODE, reinterpret_cast<WPARAM>(chan_own_window()), LPARAM(1007));
  EXPECT_EQ(raised([] { chan_wait(); }), 1007);
  BlockPtr after(int_scalar(2));
  expect_echo(after.get());
}

TEST_F(ParentTest, QuitDuringTheHandshakeEndsTheChildCleanly) {
  HWND child = spawn(echo_path());
  ASSERT_NE(child, nullptr);
  // The child still waits for our first wake; it has no loop yet.
  EXPECT_EQ(raised([&] { chan_report_code(child, -1); }), 0) << "no 77";
  EXPECT_EQ(exit_status(child), 0);
}

TEST_F(ParentTest, QuitToAPeerThatDiedWithoutHandlersReturns) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  HANDLE process = chan_child_process(s.child());
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 9);
  WaitForSingleObject(process, INFINITE);
  EXPECT_EQ(raised([&] { chan_report_code(s.child(), -1); }), 0);
  chan_forget_child(s.child());
}

TEST_F(ParentTest, CallToAPeerThatDiedRaisesInsteadOfWaiting) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  HANDLE process = chan_child_process(s.child());
  TerminateProcess(process, 9);
  WaitForSingleObject(process, INFINITE);
  BlockPtr r(int_scalar(1));
  Pocket* result = nullptr;
  EXPECT_NE(s.call(s.find("echo"), nullptr, r.get(), &result), 0);
  EXPECT_EQ(result, nullptr);
  chan_forget_child(s.child());
  // The channel is usable again by the next child.
  ZuvadarSession next;
  ASSERT_TRUE(next.start(echo_path(), &error)) << error;
  bool unclean = true;
  EXPECT_EQ(next.stop(&unclean), 0);
}

// The children's wake word, as this parent sees it.
uint64_t child_word() {
  auto* words = reinterpret_cast<chan_spin_words*>(reinterpret_cast<uint8_t*>(chan_view()) + CHAN_SPIN_OFFSET);
  return __atomic_load_n(&words->to_child, __ATOMIC_ACQUIRE);
}
uint32_t tag(HWND w) { return uint32_t(uintptr_t(w)); }

// Echoes `v` through session `s`; the call's code, the value checked.
int echo_value(ZuvadarSession& s, int32_t v);

// Waits (at most `ms`) until the children's word holds `value`: a child
// claims it just after it hands the channel over, which a reader may see first.
bool word_becomes(uint64_t value, int ms = 20000) {
  for (int waited = 0; waited < ms && child_word() != value; ++waited) usleep(1000);
  return child_word() == value;
}

// Calls until the child is seen asleep on its word after an answer (each
// side learns that the other uses the words from a wake through them, which
// a loaded machine may delay by a few calls).
bool asleep_after_a_call(ZuvadarSession& s) {
  for (int i = 0; i < 100; ++i) {
    if (echo_value(s, i) != 0) return false;
    if (word_becomes(chan_word_sleeping(tag(s.child())), 50)) return true;
  }
  return false;
}

// The watch before each wait for an answer (forced on here, whatever the
// CPUs) changes no outcome: a peer that dies before the call fails the wake
// (11), whether it knew nothing of the words or died asleep on its word (the
// wake put there finds nobody, the peer's window is gone: the wake is taken
// back and fails as the post would); a peer that dies in the middle of the
// call, while this process sleeps on its own word, is found gone by the
// liveness check (16). The channel serves the next child.
TEST_F(ParentTest, APeerThatDiesWhileThisProcessSpinsGivesTheCodesOfBefore) {
  chan_set_spin_mode(chan_spin_mode::always);
  const struct {
    const char* what;
    const char* variable;  // set for the child
    bool asleep_first;     // killed once it sleeps on its word after a call
    bool kill_first;
    int code;
    bool sure_asleep;  // still asleep when killed (its watch lasts 20 s)
  } cases[] = {
      {"killed before the call", "ECHO_AP_NO_WORD", false, true, 11, false},
      {"killed while it sleeps on its word", "ECHO_AP_WATCH_MS", true, true, 11, true},
      {"killed idle after a call, asleep on its word", nullptr, true, true, 11, false},
      {"dies in the middle of the call", nullptr, false, false, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZuvadarSession s;
    std::string error;
    if (c.variable) setenv(c.variable, "20000", 1);
    const bool started = s.start(echo_path(), &error);
    if (c.variable) unsetenv(c.variable);
    ASSERT_TRUE(started) << error;
    HANDLE process = chan_child_process(s.child());
    ASSERT_NE(process, nullptr);
    if (c.asleep_first) {
      // After an answer the child sleeps on its word until its watch ends
      // (20 ms by default, once it knows this process uses the words).
      ASSERT_TRUE(asleep_after_a_call(s));
    }
    if (c.kill_first) {
      TerminateProcess(process, 9);
      WaitForSingleObject(process, INFINITE);
    }
    const chan_spin_counts before = chan_spin_stats();
    BlockPtr r(int_scalar(1));
    Pocket* result = nullptr;
    EXPECT_EQ(s.call(s.find(c.kill_first ? "echo" : "die"), nullptr, r.get(), &result), c.code);
    EXPECT_EQ(result, nullptr);
    if (c.sure_asleep) {
      EXPECT_EQ(chan_spin_stats().roused - before.roused, 1u) << "the wake went into the word first";
    }
    EXPECT_EQ(child_word(), kWordIdle) << "nothing left in the word";
    chan_forget_child(s.child());
  }
  ZuvadarSession next;
  std::string error;
  ASSERT_TRUE(next.start(echo_path(), &error)) << error;
  BlockPtr r(int_scalar(5));
  Pocket* result = nullptr;
  EXPECT_EQ(next.call(next.find("echo"), nullptr, r.get(), &result), 0);
  BlockPtr owned(result);
  EXPECT_TRUE(blocks_equal(result, r.get()));
  bool unclean = true;
  EXPECT_EQ(next.stop(&unclean), 0);
  chan_set_spin_mode(chan_default_spin_mode());
}

// A parent that never wakes the child through its word (as one that does not
// know the words): the child's spins all miss and fall through to its
// ordinary wait; every call, small and across several hand-overs, is still
// answered.
TEST_F(ParentTest, AChildWhosePeerNeverUsesTheWordIsStillServed) {
  chan_set_word_wakes(false);
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  const int sink = s.find("sink");
  for (int i = 0; i < 60; ++i) {
    const uint64_t n = (i % 3 == 0) ? 200000 : uint64_t(i + 1);  // some need several hand-overs
    BlockPtr v(mkarray(ET_CHAR8, 1, &n));
    std::memset(arraystart(v.get()), i, size_t(n));
    Pocket* result = nullptr;
    ASSERT_EQ(s.call(sink, nullptr, v.get(), &result), 0) << i;
    BlockPtr owned(result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(arraystart(result)), int32_t(int64_t(n) * i)) << i;
  }
  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
  chan_set_word_wakes(true);
}

// Starts the echo processor watching its wake word at every wait (up to 20 s:
// it is watching whenever this parent wakes it).
bool start_watching_child(ZuvadarSession& s, std::string* error) {
  setenv("ECHO_AP_WATCH_MS", "20000", 1);
  const bool ok = s.start(echo_path(), error);
  unsetenv("ECHO_AP_WATCH_MS");
  return ok;
}

// Echoes `v` through session `s`; the call's code, the value checked.
int echo_value(ZuvadarSession& s, int32_t v) {
  BlockPtr r(int_scalar(v));
  Pocket* result = nullptr;
  const int code = s.call(s.find("echo"), nullptr, r.get(), &result);
  BlockPtr owned(result);
  if (code == 0) {
    EXPECT_TRUE(blocks_equal(result, r.get())) << v;
  }
  return code;
}

// While this parent watches its word long enough, every answer comes through
// the word: each wait takes it there, no wake message ends a wait, and the
// child posted none.
TEST_F(ParentTest, AnswersComeThroughTheWordWithoutAMessage) {
  chan_set_spin_mode(chan_spin_mode::always);
  chan_set_spin_bounds({20'000'000'000u, 20'000'000'000u});
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  const chan_spin_counts before = chan_spin_stats();
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(echo_value(s, i), 0) << i;
  const chan_spin_counts after = chan_spin_stats();
  chan_set_spin_bounds({});
  chan_set_spin_mode(chan_default_spin_mode());
  EXPECT_EQ(after.hits - before.hits, uint64_t(kCalls)) << "one wait for each answer, each ended by the word";
  EXPECT_EQ(after.misses - before.misses, 0u);
  EXPECT_EQ(after.message_wakes - before.message_wakes, 0u);
  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
  EXPECT_EQ(child_word(), kWordIdle);
}

// An int32 vector of the values given.
Pocket* int_vector(std::initializer_list<int32_t> values) {
  const uint64_t n = values.size();
  Pocket* p = mkarray(ET_INT32, 1, &n);
  std::copy(values.begin(), values.end(), static_cast<int32_t*>(arraystart(p)));
  return p;
}

// Milliseconds of the monotonic clock.
uint64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1'000'000;
}

// An answer that takes milliseconds, with the default watch: this process
// sleeps on its word (its peer is known to use the words by then) and the
// peer's wake through the word wakes it in the kernel: no wake message. A
// code the peer reports after such a nap first asks this process to look at
// its queue, which ends the sleep, and the code is raised. (Tolerances: a
// loaded machine may stretch a nap past the watch's 20 ms.)
TEST_F(ParentTest, ASlowAnswerWakesThisProcessAsleepOnItsWord) {
  chan_set_spin_mode(chan_spin_mode::always);
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  const int nap = s.find("nap");
  ASSERT_GE(nap, 0);
  // Each side learns from a wake through the words that the other uses them.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(echo_value(s, i), 0);

  constexpr uint64_t kCalls = 20;
  const chan_spin_counts before = chan_spin_stats();
  for (uint64_t i = 0; i < kCalls; ++i) {
    BlockPtr r(int_vector({1, 0}));
    Pocket* result = nullptr;
    ASSERT_EQ(s.call(nap, nullptr, r.get(), &result), 0) << i;
    BlockPtr owned(result);
    EXPECT_TRUE(blocks_equal(result, r.get())) << i;
  }
  const chan_spin_counts after = chan_spin_stats();
  const uint64_t hits = after.hits - before.hits;
  EXPECT_GE(hits, kCalls - kCalls / 4) << "answers taken through the word";
  // A 1 ms nap outlasts the busy checks and the yields: such waits slept on
  // the word (all but those whose yield gave a loaded CPU away that long).
  EXPECT_GE(after.sleeps - before.sleeps + kCalls / 4, hits);
  EXPECT_LE(after.message_wakes - before.message_wakes, kCalls / 4);
  // A 1 ms nap ends well before the sleep's first look at 5 ms (a loaded
  // machine stretches it by milliseconds): the kernel wake ended the sleep,
  // not a look that found the wake in the word.
  EXPECT_LE(after.looks - before.looks, kCalls / 4);

  constexpr int kCodes = 10;
  for (int i = 0; i < kCodes; ++i) {
    BlockPtr r(int_vector({3, 300 + i}));
    Pocket* result = nullptr;
    EXPECT_EQ(s.call(nap, nullptr, r.get(), &result), 300 + i);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_GE(chan_spin_stats().asked_to_look - after.asked_to_look, uint64_t(kCodes - kCodes / 4))
      << "codes announced through the word";
  chan_set_spin_mode(chan_default_spin_mode());
  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

// A peer that dies in the middle of a call while this process sleeps on its
// word (for up to a minute here, so that only what it serves between its
// sleeps can notice) is found gone by the liveness check: 16, long before the
// sleep's bound.
TEST_F(ParentTest, APeerThatDiesWhileThisProcessSleepsOnItsWordIsNoticed) {
  chan_set_spin_mode(chan_spin_mode::always);
  // Every watch sleeps long, also before the peer is known to use the words:
  // on a loaded machine the first answers may all come after a short probe,
  // and the peer never be known.
  chan_set_spin_bounds({60'000'000'000u, 60'000'000'000u});
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(echo_value(s, i), 0);
  const chan_spin_counts before = chan_spin_stats();
  BlockPtr r(int_scalar(1));
  Pocket* result = nullptr;
  const uint64_t t0 = now_ms();
  EXPECT_EQ(s.call(s.find("die"), nullptr, r.get(), &result), 16);
  const uint64_t took = now_ms() - t0;
  chan_set_spin_bounds({});
  chan_set_spin_mode(chan_default_spin_mode());
  EXPECT_EQ(result, nullptr);
  EXPECT_GT(chan_spin_stats().looks - before.looks, 0u) << "it slept on its word";
  EXPECT_LT(took, 30'000u) << "noticed while it slept, not after";
  chan_forget_child(s.child());
}

// Two children share the word: while one watches it, the other's wakes go as
// messages and never reach the watcher; a watcher that is killed asleep on
// the word gets its wake there, which finds nobody: the wake is taken back,
// the call fails as a post to it would (11) and the word is free for the
// next child, which is woken through it again.
TEST_F(ParentTest, SiblingsShareTheWordByTagAndADeadWatcherFreesIt) {
  ZuvadarSession a, b, c;
  std::string error;
  ASSERT_TRUE(start_watching_child(a, &error)) << error;
  ASSERT_TRUE(word_becomes(chan_word_sleeping(tag(a.child()))));
  ASSERT_TRUE(b.start(echo_path(), &error)) << error;
  const chan_spin_counts before = chan_spin_stats();
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(echo_value(b, i), 0) << i;
    ASSERT_EQ(echo_value(a, 100 + i), 0) << i;
  }
  const chan_spin_counts after = chan_spin_stats();
  EXPECT_EQ(after.woke_by_word - before.woke_by_word, uint64_t(kRounds)) << "each wake of the watcher";
  EXPECT_EQ(after.woke_by_post - before.woke_by_post, uint64_t(kRounds)) << "each wake of its sibling";

  // Killed while it sleeps on the word: the wake put there finds nobody.
  ASSERT_TRUE(word_becomes(chan_word_sleeping(tag(a.child()))));
  HANDLE process = chan_child_process(a.child());
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 9);
  WaitForSingleObject(process, INFINITE);
  EXPECT_EQ(echo_value(a, 7), 11);
  EXPECT_EQ(chan_spin_stats().woke_by_word, after.woke_by_word) << "the wake was taken back";
  EXPECT_EQ(chan_spin_stats().roused - after.roused, 1u);
  EXPECT_EQ(child_word(), kWordIdle) << "freed for the siblings";
  chan_forget_child(a.child());

  EXPECT_EQ(echo_value(b, 8), 0);
  // b may sleep on the word after its answer: c can claim it once b's watch
  // has ended.
  ASSERT_TRUE(word_becomes(kWordIdle));
  ASSERT_TRUE(start_watching_child(c, &error)) << error;
  const uint64_t by_word = chan_spin_stats().woke_by_word;
  EXPECT_EQ(echo_value(c, 9), 0);
  EXPECT_EQ(chan_spin_stats().woke_by_word - by_word, 1u);
  // Ended while it watches: reaping it frees the word.
  c.abandon();
  EXPECT_EQ(child_word(), kWordIdle);
  bool unclean = true;
  EXPECT_EQ(b.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

// A code is sent, and its sender waits for the reply, before any later wake:
// with every wake to the child going through its word, errors and results
// still come back in order, each call with its own.
TEST_F(ParentTest, CodesKeepTheirPlaceBeforeWakesThroughTheWord) {
  chan_set_spin_mode(chan_spin_mode::always);
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(start_watching_child(s, &error)) << error;
  const int raise = s.find("raise");
  const uint64_t by_word = chan_spin_stats().woke_by_word;
  constexpr int kCalls = 60;
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 1) {
      BlockPtr r(int_scalar(200 + i));
      Pocket* result = nullptr;
      EXPECT_EQ(s.call(raise, nullptr, r.get(), &result), 200 + i);
      EXPECT_EQ(result, nullptr);
    } else {
      EXPECT_EQ(echo_value(s, i), 0);
    }
  }
  chan_set_spin_mode(chan_default_spin_mode());
  // A child that answered claimed its word before it woke us, so the next
  // call wakes it there; after a code it claims only when it comes back to
  // its loop, which the next call may or may not find.
  const uint64_t words = chan_spin_stats().woke_by_word - by_word;
  EXPECT_GE(words, uint64_t(kCalls - kCalls / 3)) << "every call that followed an answer";
  EXPECT_LE(words, uint64_t(kCalls));
  s.abandon();
  EXPECT_EQ(child_word(), kWordIdle);
}

TEST_F(ParentTest, ChildThatGoesIdleWithoutConnectingIsEndedAfter11) {
  char path[] = "/tmp/kelvro_idle_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string cmd = helper_path("idle_ap") + " " + path;
  EXPECT_EQ(raised([&] { chan_spawn_ap(u32(cmd).c_str()); }), 11);
  EXPECT_EQ(chan_view()->reader_window, 0u);
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  unlink(path);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_running(pid));
}

TEST_F(ParentTest, ChildThatNeverConnectsIsEndedAfter1006) {
  char path[] = "/tmp/kelvro_slow_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string cmd = std::string("/bin/sh -c \"echo $$ > ") + path + "; exec sleep 60\"";
  chan_set_start_wait_ms(300);  // the start-up wait, shortened for the test
  const int code = raised([&] { chan_spawn_ap(u32(cmd).c_str()); });
  chan_set_start_wait_ms(CHAN_START_WAIT_MS);
  EXPECT_EQ(code, 1006);  // after the start-up wait
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  unlink(path);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_running(pid));
}

// A child started through a program that forks it (a shell that runs more
// after it) has a process id of its own: its window, which it puts in the
// header, names it, and the parent takes it from there. Its first wake came
// from a process the parent did not start, and was refused; the parent must
// not wait for it.
TEST_F(ParentTest, AChildStartedThroughAShellThatForksIsServed) {
  alarm(60);  // a hang ends the test as a failure
  HWND child = spawn("/bin/sh -c \"" + worbex_path() + "; exit $?\"");
  ASSERT_NE(child, nullptr);
  std::vector<uint8_t> got(328);
  ASSERT_EQ(raised([&] { ap_transfer_bytes(chan_read, d(child), got.data(), got.size()); }), 0);
  EXPECT_EQ(got, expected_registration());
  uint64_t answer = 1;
  ASSERT_EQ(raised([&] {
              ap_write_word_to(d(child), ~uint64_t(0));
              answer = ap_read_word_from(d(child));
            }),
            0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(raised([&] { chan_report_code(child, -1); }), 0);
  EXPECT_EQ(exit_status(child), 0) << "the shell's status is the child's";
  alarm(0);
}

TEST(Orphan, ChildEndsWhenItsParentDies) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan becomes ours to reap
  const std::string cmd = helper_path("orphan_parent") + " " + echo_path();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int pid = 0, parent = 0;
  ASSERT_EQ(fscanf(p, "%d %d", &pid, &parent), 2);
  pclose(p);
  ASSERT_GT(pid, 0);
  // Blocks until the orphan ends; a child that spun or hung would hold the
  // test until ctest's time limit.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
}

// CPU time (user and system, in clock ticks) a process has used; -1 when it
// is gone.
long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// True once the child has been reaped, polling for at most `bound_ms`.
bool reaped_within(int pid, int bound_ms) {
  for (int waited = 0; waited <= bound_ms; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(10000);
  }
  return false;
}

TEST(Orphan, ChildEndsWhenItsParentDiesDuringALongComputation) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan becomes ours to reap
  // \(a*\)\1b on 20,000 letters runs for minutes.
  const std::string cmd = helper_path("orphan_parent") + " " + worbex_path() + " ss 20000";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int pid = 0, parent = 0;
  ASSERT_EQ(fscanf(p, "%d %d", &pid, &parent), 2);
  ASSERT_GT(pid, 0);
  ASSERT_GT(parent, 0);
  // Once the child is busy with the call, the parent dies.
  bool busy = false;
  for (int waited = 0; waited < 60000 && !busy; waited += 10) {
    busy = cpu_ticks(pid) >= 20;
    if (!busy) usleep(10000);
  }
  ASSERT_TRUE(busy) << "the child never started computing";
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  pclose(p);
  // A generous bound: the child ends within moments of its parent.
  const bool gone = reaped_within(pid, 10000);
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(gone) << "the orphan kept computing";
}

}  // namespace

namespace {

// Makes this (forked) process one of user 65534 (the tests that need one
// run as root). False on failure.
bool become_other_user() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

// An address as this process sees it.
struct Address {
  sockaddr_un addr{};
  socklen_t len = 0;
};

// The four sockets of a session: the parent's window and thread queue (this
// process, whose waits bind the queue's socket), the child's window and
// thread queue (the child's main thread has its process id).
std::vector<Address> session_sockets(ZuvadarSession& s) {
  DWORD child_pid = 0;
  GetWindowThreadProcessId(s.child(), &child_pid);
  std::vector<Address> out(4);
  out[0].len = winapi_detail::window_address(uint64_t(reinterpret_cast<uintptr_t>(chan_own_window())), out[0].addr);
  out[1].len = winapi_detail::thread_address(pid_t(GetCurrentThreadId()), out[1].addr);
  out[2].len = winapi_detail::window_address(uint64_t(reinterpret_cast<uintptr_t>(s.child())), out[2].addr);
  out[3].len = winapi_detail::thread_address(pid_t(child_pid), out[3].addr);
  return out;
}

// Forks a process of user 65534 that tries to reach each socket (connect,
// send, remove its name, bind a name beside it, list its directory): its
// status, 0 when every attempt failed with EACCES, 1 when one went through.
int other_user_reaches_nothing(const std::vector<Address>& sockets) {
  for (const Address& a : sockets)
    if (a.len == 0) return 80;
  const pid_t pid = fork();
  if (pid == 0) {
    if (!become_other_user()) _exit(90);
    // A step is refused when it fails with EACCES.
    auto refused = [](bool failed) { return failed && errno == EACCES; };
    for (const Address& a : sockets) {
      const auto* sa = reinterpret_cast<const sockaddr*>(&a.addr);
      const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (s < 0) _exit(91);
      const char junk[48] = {};
      const std::string path(a.addr.sun_path);
      const std::string other = path + "-taken";
      sockaddr_un beside = a.addr;
      if (other.size() >= sizeof beside.sun_path) _exit(92);
      memcpy(beside.sun_path, other.c_str(), other.size() + 1);
      const socklen_t beside_len = socklen_t(offsetof(sockaddr_un, sun_path) + other.size() + 1);
      if (!refused(connect(s, sa, a.len) != 0)) _exit(1);
      if (!refused(sendto(s, junk, sizeof junk, 0, sa, a.len) < 0)) _exit(1);
      if (!refused(unlink(path.c_str()) != 0)) _exit(1);
      if (!refused(bind(s, reinterpret_cast<const sockaddr*>(&beside), beside_len) != 0)) _exit(1);
      DIR* d = opendir(path.substr(0, path.rfind('/')).c_str());
      if (!refused(d == nullptr)) _exit(1);
      close(s);
    }
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process of this user that is neither the child nor its parent posts the
// quit code and a wake to the child's window and an error code to the
// parent's; its status, 0 when every post went out.
int stranger_posts(HWND child) {
  const HWND parent = chan_own_window();
  const pid_t pid = fork();
  if (pid == 0) {
    const bool sent = PostMessageW(child, WM_AP_CODE, 0, LPARAM(-1)) && PostMessageW(child, WM_AP_WAKE, 0, 0) &&
                      PostMessageW(parent, WM_AP_CODE, 0, LPARAM(4));
    _exit(sent ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The channel's windows take messages only from each other: a process of
// this user outside the channel reaches them, but its messages are dropped
// (and counted on this side); another user's process reaches none of the
// session's sockets. Either way the call answers normally.
void strangers_are_ignored(bool other_user) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  ASSERT_EQ(raised([] { chan_poll_code(); }), 0);  // this thread's queue socket exists
  const uint64_t refused = winapi_refused_message_count();
  if (other_user) {
    ASSERT_EQ(other_user_reaches_nothing(session_sockets(s)), 0);
  } else {
    ASSERT_EQ(stranger_posts(s.child()), 0);
  }
  BlockPtr r(int_scalar(5));
  Pocket* result = nullptr;
  ASSERT_EQ(s.call(s.find("echo"), nullptr, r.get(), &result), 0);
  BlockPtr owned(result);
  EXPECT_TRUE(blocks_equal(result, r.get()));
  // The answer may have come through the wake word, with this process's
  // queue not yet read: reading it now must drop the stranger's code, not
  // raise it.
  EXPECT_EQ(raised([] { chan_poll_code(); }), 0);
  if (other_user) {
    EXPECT_EQ(winapi_refused_message_count(), refused) << "nothing came to be refused";
  } else {
    EXPECT_EQ(winapi_refused_message_count(), refused + 1) << "the code posted to this process";
  }
  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

TEST_F(ParentTest, MessagesFromAProcessOfTheSameUserOutsideTheChannelAreDropped) {
  strangers_are_ignored(false);
}

TEST_F(ParentTest, AnotherUserReachesNoneOfTheSessionsSockets) {
  if (geteuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  strangers_are_ignored(true);
}

TEST_F(ParentTest, KillRequestWaitsUntilNoWaitIsInProgress) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(echo_path(), &error)) << error;
  HWND child = s.child();
  chan_request_kill(child);
  // A call waits: the request is re-posted meanwhile, and the call is served.
  BlockPtr r(int_scalar(5));
  Pocket* result = nullptr;
  ASSERT_EQ(s.call(s.find("echo"), nullptr, r.get(), &result), 0);
  BlockPtr owned(result);
  EXPECT_TRUE(blocks_equal(result, r.get()));
  HANDLE process = chan_child_process(child);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT) << "not ended during the wait";
  // Outside any wait, the next pump step ends the peer with the quit code.
  EXPECT_EQ(raised([] { pump_one_message(); }), 0);
  EXPECT_EQ(exit_status(child), 0);
}

}  // namespace

namespace {

TEST_F(ParentTest, EndWordIsMinusOneInTheLowHalfWhateverTheHighHalf) {
  HWND child = spawn(echo_path());
  ASSERT_NE(child, nullptr);
  uint64_t header[2] = {0, 0};
  ASSERT_EQ(raised([&] { ap_transfer_words(chan_read, d(child), header, 2); }), 0);
  EXPECT_EQ(header[0], ~uint64_t(0));
  for (uint64_t i = 0; i < header[1]; ++i) {  // skip the registrations
    uint64_t len = 0;
    ASSERT_EQ(raised([&] { len = ap_read_word_from(d(child)); }), 0);
    std::vector<char16_t> name(len + 1);
    ASSERT_EQ(raised([&] {
                ap_transfer_bytes(chan_read, d(child), name.data(), len * 2);
                ap_read_word_from(d(child));
                ap_read_word_from(d(child));
              }),
              0);
  }
  uint64_t answer = 1;
  ASSERT_EQ(raised([&] {
              ap_write_word_to(d(child), 0x12345678FFFFFFFFull);
              answer = ap_read_word_from(d(child));
            }),
            0);
  EXPECT_EQ(answer, 0u);
  // A word instead of the quit code: the child ends by itself, uncleanly (77).
  EXPECT_EQ(raised([&] {
              ap_write_word_to(d(child), 5);
              ap_read_word_from(d(child));
            }),
            77);
  EXPECT_EQ(exit_status(child), 0);
}

}  // namespace

namespace {

TEST_F(ParentTest, WithDebugApAChildSlowerThanTheStartUpWaitIsAccepted) {
  setenv("DEBUGAP", "1", 1);
  chan_set_start_wait_ms(300);              // the start-up wait, shortened for the test
  setenv("ECHO_AP_DELAY_MS", "800", 1);  // past the start-up wait
  HWND child = spawn(echo_path());
  chan_set_start_wait_ms(CHAN_START_WAIT_MS);
  unsetenv("DEBUGAP");
  unsetenv("ECHO_AP_DELAY_MS");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(raised([&] { chan_report_code(child, -1); }), 0);
  EXPECT_EQ(exit_status(child), 0);
}

// Under DEBUGAP the wait for a child slower than the start-up wait has no
// bound of its own: it ends when the child connects, also when its wake is
// refused (a program forked it) and when it ends without connecting (11).
TEST_F(ParentTest, WithDebugApTheWaitForASlowChildEndsWithTheChild) {
  struct Case {
    const char* what;
    std::string command;
    int code;  // raised by the start
  };
  const Case cases[] = {
      {"ends without connecting", "/bin/sh -c \"sleep 0.8; exit 3\"", 11},
      {"connects through a shell that forks it", "/bin/sh -c \"" + echo_path() + "; exit $?\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alarm(60);  // a hang ends the test as a failure
    setenv("DEBUGAP", "1", 1);
    chan_set_start_wait_ms(300);           // the start-up wait, shortened for the test
    setenv("ECHO_AP_DELAY_MS", "800", 1);  // past the start-up wait
    HWND child = nullptr;
    const int code = raised([&] { child = chan_spawn_ap(u32(c.command).c_str()); });
    chan_set_start_wait_ms(CHAN_START_WAIT_MS);
    unsetenv("DEBUGAP");
    unsetenv("ECHO_AP_DELAY_MS");
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(chan_view()->reader_window, 0u) << "the channel is free";
    if (child) {
      EXPECT_EQ(raised([&] { chan_report_code(child, -1); }), 0);
      EXPECT_EQ(exit_status(child), 0);
    }
    alarm(0);
  }
}

}  // namespace

namespace {

// Strangers at the channel's windows: a flood of datagrams on both sockets,
// and the socket name of a dead child taken over. The stranger is a process
// of this user, which the windows refuse (each takes messages only from its
// peer); another user's process reaches none of a session's sockets
// (ParentTest.AnotherUserReachesNoneOfTheSessionsSockets). Each test is
// bounded by an alarm: the faults they guard against are hangs.

socklen_t socket_address_of(HWND w, sockaddr_un& addr) {
  return winapi_detail::window_address(uint64_t(reinterpret_cast<uintptr_t>(w)), addr);
}

// Starts a stranger that sends datagrams as fast as it can to the windows'
// sockets for `ms` milliseconds, several sockets to each window; it writes
// one byte to `ready` once they are connected. Its process id.
pid_t start_flood(std::initializer_list<HWND> targets, unsigned ms, int ready) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<int> sockets;
  for (HWND w : targets) {
    for (int k = 0; k < 4; ++k) {
      sockaddr_un addr;
      const socklen_t len = socket_address_of(w, addr);
      const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) _exit(91);
      sockets.push_back(s);
    }
  }
  if (write(ready, "r", 1) != 1) _exit(92);
  const char junk[48] = {};
  const uint64_t end = now_ms() + ms;
  while (now_ms() < end)
    for (int s : sockets) (void)!send(s, junk, sizeof junk, MSG_DONTWAIT);
  _exit(0);
}

// Forks a stranger that binds the socket name of window `w` as soon as the
// name is free or what is left there is stale (no socket bound to it: its
// process was killed), trying for `wait_ms`, and, when `fill`, fills the
// queue behind it; it holds the name until `*hold`, the write end it hands
// back, is closed. Its process id once it holds the name; -1 (and nothing to
// close or reap) when it could not take it.
pid_t take_window_name(HWND w, bool fill, unsigned wait_ms, int* hold) {
  sockaddr_un addr;
  const socklen_t len = socket_address_of(w, addr);
  if (len == 0) return -1;
  int ready[2], held[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  if (pipe2(held, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  const pid_t stranger = fork();
  if (stranger == 0) {
    close(held[1]);
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const uint64_t end = now_ms() + wait_ms;
    while (bind(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno != EADDRINUSE || now_ms() > end) _exit(91);
      const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) != 0 && errno == ECONNREFUSED)
        unlink(addr.sun_path);
      close(probe);
      usleep(1000);
    }
    if (fill) {
      const int f = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(f, reinterpret_cast<const sockaddr*>(&addr), len) != 0) _exit(92);
      const char junk[48] = {};
      while (send(f, junk, sizeof junk, 0) == ssize_t(sizeof junk)) {
      }
      if (errno != EAGAIN) _exit(93);
    }
    if (write(ready[1], "r", 1) != 1) _exit(94);
    char b;
    (void)!read(held[0], &b, 1);  // until the test lets go
    _exit(0);
  }
  close(ready[1]);
  close(held[0]);
  char r = 0;
  const bool taken = stranger > 0 && read(ready[0], &r, 1) == 1;
  close(ready[0]);
  if (!taken) {
    close(held[1]);
    if (stranger > 0) waitpid(stranger, nullptr, 0);
    return -1;
  }
  *hold = held[1];
  return stranger;
}

// A stranger floods both windows of a session for a second while calls go
// on: every call is answered (a process waiting for room in its peer's queue
// takes its own queue meanwhile, so the two never wait on each other for
// good), and the session ends cleanly. With every wake a message, and with
// the wake words in use.
TEST_F(ParentTest, AStrangersFloodOnBothWindowsHangsNoCall) {
  for (const bool words : {false, true}) {
    SCOPED_TRACE(words ? "wake words in use" : "every wake a message");
    alarm(120);  // a hang ends the test as a failure
    chan_set_word_wakes(words);
    ZuvadarSession s;
    std::string error;
    ASSERT_TRUE(s.start(echo_path(), &error)) << error;
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t flooder = start_flood({chan_own_window(), s.child()}, 1000, ready[1]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the stranger could not reach the windows";
    close(ready[0]);
    int calls = 0, after = 0, status = 0;
    bool flooding = true;
    while (flooding || after < 20) {
      ASSERT_EQ(echo_value(s, calls), 0) << "call " << calls;
      ++calls;
      if (!flooding) {
        ++after;
      } else if (waitpid(flooder, &status, WNOHANG) == flooder) {
        flooding = false;
      }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bool unclean = true;
    EXPECT_EQ(s.stop(&unclean), 0);
    EXPECT_FALSE(unclean);
    alarm(0);
  }
  chan_set_word_wakes(true);
}

// Once a child has been killed, a stranger binds its window's socket name.
// The parent holds the child's process, and the child's end ends the call
// whatever answers at the name: with the stranger's queue taking the wake,
// the wait's check finds the child gone (16); with the stranger's queue full,
// the wake cannot be posted (11, after the bound of the wait for room).
// Either way the channel is freed for the next child, and ending the session
// (the end of the loop, then the quit code, which is sent) returns too.
TEST_F(ParentTest, AStrangerAtADeadChildsWindowNameHoldsNoCall) {
  const struct {
    const char* what;
    bool fill;
    int code;
  } cases[] = {
      {"the stranger's queue takes the wake", false, 16},
      {"the stranger's queue is full", true, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alarm(60);  // a hang ends the test as a failure
    ZuvadarSession s;
    std::string error;
    ASSERT_TRUE(start_echo_without_word(s, &error)) << error;
    const HWND child = s.child();
    HANDLE process = chan_child_process(child);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(echo_value(s, 1), 0);
    TerminateProcess(process, 9);  // kill -9
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    int hold = -1;
    const pid_t stranger = take_window_name(child, c.fill, 5000, &hold);
    ASSERT_GT(stranger, 0) << "the stranger could not take the name";
    EXPECT_TRUE(IsWindow(child)) << "a socket answers at the name";
    winapi_set_full_queue_wait_ms(300);
    EXPECT_EQ(echo_value(s, 2), c.code);
    EXPECT_EQ(chan_view()->reader_window, 0u) << "the dead child no longer holds the channel";
    bool unclean = false;
    EXPECT_EQ(s.stop(&unclean), 9) << "the status of the kill";
    EXPECT_TRUE(unclean);
    winapi_set_full_queue_wait_ms(0);
    close(hold);
    int status = 0;
    waitpid(stranger, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    alarm(0);
  }
  alarm(60);
  ZuvadarSession next;
  std::string error;
  ASSERT_TRUE(next.start(echo_path(), &error)) << error;
  EXPECT_EQ(echo_value(next, 5), 0);
  bool unclean = true;
  EXPECT_EQ(next.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
  alarm(0);
}

}  // namespace

namespace {

// The same from the child's side: its parent is killed while it waits, and
// a stranger takes the parent's window name at once. The child watches its
// parent's process (a thread of its own, and the parent watch of its waits),
// not the name, so it ends all the same.
TEST(Orphan, ChildEndsWhenItsParentDiesThoughAStrangerTakesItsWindowName) {
  alarm(60);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan becomes ours to reap
  const std::string cmd = helper_path("orphan_parent") + " " + echo_path();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int pid = 0, parent = 0;
  long long parent_window = 0;
  ASSERT_EQ(fscanf(p, "%d %d %lld", &pid, &parent, &parent_window), 3);
  ASSERT_GT(pid, 0);
  int hold = -1;
  const pid_t stranger = take_window_name(reinterpret_cast<HWND>(intptr_t(parent_window)), false, 10000, &hold);
  pclose(p);
  EXPECT_GT(stranger, 0) << "the stranger could not take the name";
  const bool gone = reaped_within(pid, 10000);
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(gone) << "the orphan kept waiting on the name";
  if (stranger > 0) {
    close(hold);
    waitpid(stranger, nullptr, 0);
  }
  alarm(0);
}

}  // namespace

namespace {

// Another user and the same user's other processes against a session, as a
// hostile local user would try them: descriptors whose close waits, a flood
// while a session starts, a dead child's name. Each test is bounded by an
// alarm: the faults they guard against are hangs.

// A TCP socket whose last close waits: connected on the loopback to a
// listener that never accepts or reads, its send buffer full of data that
// cannot go, SO_LINGER {1, linger_s}: closing it waits up to linger_s
// seconds. -1 on failure; *listener (kept open by the caller, or the
// connection is reset) set on success.
int lingering_socket(int linger_s, int* listener) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_len = sizeof at;
  if (l < 0 || setsockopt(l, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
      bind(l, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&at), &at_len) != 0) {
    if (l >= 0) close(l);
    return -1;
  }
  const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const linger lingering{1, linger_s};
  bool ok = c >= 0 && setsockopt(c, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0 &&
            connect(c, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            fcntl(c, F_SETFL, O_NONBLOCK) == 0;
  if (ok) {
    const std::vector<char> data(65536, 'x');
    while (send(c, data.data(), data.size(), MSG_NOSIGNAL) > 0) {
    }
    ok = errno == EAGAIN && setsockopt(c, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering) == 0;
  }
  if (!ok) {
    if (c >= 0) close(c);
    close(l);
    return -1;
  }
  *listener = l;
  return c;
}

// Sends a 48-byte datagram carrying the descriptors to the address; 0, or
// the errno.
int send_descriptors(const Address& a, const std::vector<int>& fds) {
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  char junk[48] = {};
  iovec iov{junk, sizeof junk};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  msghdr m{};
  m.msg_name = const_cast<sockaddr_un*>(&a.addr);
  m.msg_namelen = a.len;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  const int e = sendmsg(s, &m, MSG_NOSIGNAL) < 0 ? errno : 0;
  close(s);
  return e;
}

// A stranger sends a TCP socket whose last close waits 20 s (unsent data,
// SO_LINGER) to each of the session's four sockets, one socket each, then
// lets go of them: each receiver's close would be the last. Two of the
// datagrams carry it alone, two behind a dozen other descriptors (what does
// not fit a receiver's buffer the kernel closes in the receiving thread). A process of this
// user reaches them (the datagrams are refused), another user's reaches none.
// Either way the calls made over the next two seconds are each answered long
// before a linger could end: the descriptors are closed where their wait
// holds no call. Every wake is a message here, so that the calls read the
// queues (wakes through the words would leave the datagrams unread).
TEST_F(ParentTest, ADescriptorWhoseCloseWaitsHoldsNoCall) {
  constexpr int kLingerS = 20;
  for (const bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "another user" : "a process of this user");
    if (other_user && geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
    alarm(200);
    chan_set_word_wakes(false);
    ZuvadarSession s;
    std::string error;
    ASSERT_TRUE(start_echo_without_word(s, &error)) << error;
    ASSERT_EQ(echo_value(s, 1), 0);  // this thread's queue socket exists
    const std::vector<Address> sockets = session_sockets(s);
    std::vector<int> listeners, lingering;
    for (size_t i = 0; i < sockets.size(); ++i) {
      int listener = -1;
      lingering.push_back(lingering_socket(kLingerS, &listener));
      ASSERT_GE(lingering.back(), 0);
      listeners.push_back(listener);
    }
    const pid_t sender = fork();
    if (sender == 0) {
      if (other_user && !become_other_user()) _exit(90);
      int failures = 0;
      const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      for (size_t i = 0; i < sockets.size(); ++i) {
        std::vector<int> fds;
        for (int k = 0; k < (i % 2 ? 12 : 0); ++k) fds.push_back(null_fd);
        fds.push_back(lingering[i]);
        const int e = send_descriptors(sockets[i], fds);
        if (other_user ? e != EACCES : e != 0) ++failures;
      }
      _exit(failures);
    }
    for (int fd : lingering) close(fd);  // the datagrams in the queues hold the last references
    int status = 0;
    ASSERT_EQ(waitpid(sender, &status, 0), sender);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (other_user ? "another user reached a socket" : "a datagram did not go out");
    uint64_t longest = 0;
    int calls = 0;
    for (const uint64_t start = now_ms(); now_ms() - start < 2000; ++calls) {
      const uint64_t t0 = now_ms();
      ASSERT_EQ(echo_value(s, calls), 0) << "call " << calls;
      longest = std::max(longest, now_ms() - t0);
    }
    EXPECT_LT(longest, uint64_t(kLingerS) * 1000 / 2) << "a close waited in a thread that reads a queue";
    bool unclean = true;
    EXPECT_EQ(s.stop(&unclean), 0);
    EXPECT_FALSE(unclean);
    for (int fd : listeners) close(fd);
    chan_set_word_wakes(true);
    alarm(0);
  }
}

// A stranger floods the parent's window while a session starts: the child's
// first post finds the parent's queue full while the parent waits for the
// child to become idle, reading nothing. Another user cannot reach the
// window; a process of this user can, and the child's wait for room counts
// as its first wait for messages, so the parent goes on and reads its queue.
// Either way the start takes nothing like the start-up wait (20 s here).
TEST_F(ParentTest, AFloodOfTheParentsWindowDuringAStartCostsNoStartUpWait) {
  constexpr uint32_t kStartWaitMs = 20000;
  for (const bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "another user" : "a process of this user");
    if (other_user && geteuid() != 0) GTEST_SKIP() << "flooding as another user needs root";
    alarm(120);
    Address target;
    target.len = socket_address_of(chan_own_window(), target.addr);
    ASSERT_GT(target.len, 0u);
    int ready[2], stop[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const pid_t flooder = fork();
    if (flooder == 0) {
      close(ready[0]);
      close(stop[1]);
      if (other_user && !become_other_user()) _exit(90);
      std::vector<int> sockets;
      for (int k = 0; k < 4; ++k) {
        const int f = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(f, reinterpret_cast<const sockaddr*>(&target.addr), target.len) != 0) {
          // Another user's connect must be refused: nothing to flood with.
          const char why = errno == EACCES ? 'n' : 'e';
          _exit(write(ready[1], &why, 1) == 1 ? 0 : 91);
        }
        sockets.push_back(f);
      }
      if (write(ready[1], "r", 1) != 1) _exit(92);
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      const char junk[48] = {};
      char b;
      const uint64_t end = now_ms() + 60000;
      while (read(stop[0], &b, 1) < 0 && errno == EAGAIN && now_ms() < end)
        for (int f : sockets) (void)!send(f, junk, sizeof junk, MSG_DONTWAIT);
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    EXPECT_EQ(got, other_user ? 'n' : 'r') << "r: the window could be flooded; n: the connect was refused";
    chan_set_start_wait_ms(kStartWaitMs);
    ZuvadarSession s;
    std::string error;
    const uint64_t t0 = now_ms();
    const bool started = s.start(echo_path(), &error);
    const uint64_t took = now_ms() - t0;
    chan_set_start_wait_ms(CHAN_START_WAIT_MS);
    close(stop[1]);
    int status = 0;
    waitpid(flooder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(started) << error;
    EXPECT_LT(took, kStartWaitMs / 2) << "the start waited for the start-up wait to run out";
    EXPECT_EQ(echo_value(s, 7), 0);
    bool unclean = true;
    EXPECT_EQ(s.stop(&unclean), 0);
    EXPECT_FALSE(unclean);
    alarm(0);
  }
}

// After a child is killed, another user cannot take its window's name (nor
// reach it); a process of this user can. The call that finds the child gone
// fails (11: the wake to its name is refused; 16: the stranger's socket took
// the wake and the liveness check found the child gone), and every later
// call fails at once with 11, as a post to a window that is gone: no wake is
// given to a child whose end is known, whatever answers at its name.
TEST_F(ParentTest, AKilledChildsNameHoldsNoLaterCall) {
  const struct {
    const char* what;
    bool other_user;
    int first;  // the code of the call that finds the child gone
  } cases[] = {
      {"another user tries to take the name", true, 11},
      {"a process of this user takes the name", false, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_user && geteuid() != 0) GTEST_SKIP() << "taking a name as another user needs root";
    alarm(60);
    ZuvadarSession s;
    std::string error;
    ASSERT_TRUE(start_echo_without_word(s, &error)) << error;
    const HWND child = s.child();
    HANDLE process = chan_child_process(child);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(echo_value(s, 1), 0);
    const std::vector<Address> child_window{session_sockets(s)[2]};
    winapi_set_full_queue_wait_ms(300);  // a post to a name whose queue nobody reads gives up soon
    TerminateProcess(process, 9);  // kill -9
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    int hold = -1;
    pid_t stranger = -1;
    if (c.other_user) {
      EXPECT_EQ(other_user_reaches_nothing(child_window), 0) << "another user reached the dead child's name";
    } else {
      stranger = take_window_name(child, false, 5000, &hold);
      ASSERT_GT(stranger, 0) << "the stranger could not take the name";
    }
    EXPECT_EQ(echo_value(s, 2), c.first);
    const uint64_t wakes = wakes_given();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(echo_value(s, 3 + i), 11) << "call " << i;
    EXPECT_EQ(wakes_given(), wakes) << "a wake went to the dead child's name";
    EXPECT_EQ(chan_view()->reader_window, 0u) << "the dead child no longer holds the channel";
    bool unclean = false;
    EXPECT_EQ(s.stop(&unclean), 9) << "the status of the kill";
    EXPECT_TRUE(unclean);
    winapi_set_full_queue_wait_ms(0);
    if (stranger > 0) {
      close(hold);
      waitpid(stranger, nullptr, 0);
    }
    alarm(0);
  }
}

}  // namespace
