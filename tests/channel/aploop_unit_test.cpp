// The wire form of words and arrays, the piece sizes and errno rules of a
// transfer, and the command tail, exercised over C-runtime descriptors (a
// socket pair), which chan_read/chan_write pass straight to read/write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "core/pocket.h"

namespace {

using Words = std::vector<uint64_t>;

class WireTest : public ::testing::Test {
 protected:
  int fds[2] = {-1, -1};
  void SetUp() override {
    ap_install_error_handler();
    ap_set_return_point();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_LE(fds[1], 256);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  void send_words(const Words& w) {
    ASSERT_EQ(write(fds[0], w.data(), w.size() * 8), ssize_t(w.size() * 8));
  }
  Words received(size_t n) {
    Words w(n);
    size_t got = 0;
    while (got < n * 8) {
      ssize_t r = read(fds[0], reinterpret_cast<char*>(w.data()) + got, n * 8 - got);
      if (r <= 0) break;
      got += size_t(r);
    }
    w.resize(got / 8);
    return w;
  }
  // The code raised by reading one array, 0 when it was read (and freed).
  int read_code() {
    try {
      Pocket* p = ap_read_array_from(fds[1]);
      array_free(p);
    } catch (const ApSignal& s) {
      ap_return_point_restore();
      return s.code;
    }
    return 0;
  }
};

uint64_t header(unsigned kind, unsigned rank, unsigned type) { return kind | rank << 4 | type << 8; }

TEST_F(WireTest, SimpleArrayRoundTripsWordForWord) {
  const uint64_t shape[2] = {2, 3};
  Pocket* p = mkarray(ET_INT32, 2, shape);
  int32_t* v = static_cast<int32_t*>(arraystart(p));
  for (int i = 0; i < 6; ++i) v[i] = i * 7 - 3;
  ap_write_array_to(fds[1], p);
  const uint64_t words = p->nwords;
  Words w = received(size_t(words));
  ASSERT_EQ(w.size(), words);
  EXPECT_EQ(w[0], words + 1);
  EXPECT_EQ(w[1], p->header);
  EXPECT_EQ(w[2], 2u);
  EXPECT_EQ(w[3], 3u);
  send_words(w);
  Pocket* q = ap_read_array_from(fds[1]);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->nwords, p->nwords);
  EXPECT_EQ(std::memcmp(q, p, size_t(p->nwords) * 8), 0);
  array_free(p);
  array_free(q);
}

TEST_F(WireTest, NestedWithNullItemAndEmptyPrototype) {
  const uint64_t two = 2, zero = 0;
  Pocket* outer = mkarray(ET_NESTED, 1, &two);
  Pocket* empty = mkarray(ET_NESTED, 1, &zero);
  array_items(empty)[0] = mkarray(ET_CHAR8, 0, nullptr);
  array_items(outer)[0] = empty;
  array_items(outer)[1] = nullptr;
  ap_write_array_to(fds[1], outer);
  // outer (count, header, shape), the empty item (count, header, shape),
  // its prototype (count, header, one data word), then the null item.
  Words w = received(3 + 3 + 3 + 1);
  EXPECT_EQ(w[0], outer->nwords + 1);
  EXPECT_EQ(w[3], empty->nwords + 1);
  EXPECT_EQ(w.back(), 0u);
  send_words(w);
  Pocket* q = ap_read_array_from(fds[1]);
  ASSERT_NE(q, nullptr);
  ASSERT_NE(array_items(q)[0], nullptr);
  EXPECT_EQ(array_items(q)[1], nullptr);
  Pocket* e = array_items(q)[0];
  EXPECT_EQ(array_count_dims(e), 0u);
  ASSERT_NE(array_items(e)[0], nullptr);
  EXPECT_EQ(pocket_type(array_items(e)[0]), unsigned(ET_CHAR8));
  array_free(outer);
  array_free(q);
}

TEST_F(WireTest, AbsentArrayIsOneZeroWord) {
  ap_write_array_to(fds[1], nullptr);
  EXPECT_EQ(received(1), Words{0});
  send_words({0});
  EXPECT_EQ(ap_read_array_from(fds[1]), nullptr);
}

struct MalformedCase {
  const char* hazard;
  Words words;  // everything the sender sends
  int code;
};

// Blocks whose counts cannot be trusted: each must raise its code. The sender
// closes its side after the block, so a reader that tried to read past what
// was sent would meet the end of the stream and raise 16 instead.
TEST_F(WireTest, MalformedBlocksRaiseWithoutReadingPast) {
  const MalformedCase cases[] = {
      {"first word 1 underflows the size", {1, header(15, 0, ET_INT32)}, 10},
      {"first word 2 underflows the size", {2, header(15, 0, ET_INT32)}, 10},
      {"kind neither simple nor nested", {4, header(5, 0, ET_INT32), 0}, 10},
      {"element type 14", {4, header(15, 0, 14), 0}, 11},
      {"rank larger than the block", {4, header(15, 3, ET_INT32), 1}, 10},
      {"simple shape larger than the data sent", {5, header(15, 1, ET_INT32), 1000, 0}, 10},
      {"shape product overflows", {6, header(15, 2, ET_CHAR8), 1ull << 40, 1ull << 40, 0}, 10},
      {"nested shape larger than the items sent", {5, header(7, 1, ET_NESTED), 1000, 0}, 10},
      {"nested kind with a simple type", {5, header(7, 1, ET_INT32), 1, 0}, 10},
      {"simple kind carrying item pointers", {4, header(15, 0, ET_NESTED), 0}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hazard);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    std::swap(fds[0], sp[0]);
    std::swap(fds[1], sp[1]);
    close(sp[0]);
    close(sp[1]);
    send_words(c.words);
    shutdown(fds[0], SHUT_WR);
    EXPECT_EQ(read_code(), c.code);
  }
}

TEST_F(WireTest, DeepNestingIsRefused) {
  // 1100 levels of one-item nested vectors, then a null innermost item.
  Words w;
  for (int i = 0; i < 1100; ++i) {
    w.push_back(5);
    w.push_back(header(7, 1, ET_NESTED));
    w.push_back(1);
  }
  w.push_back(0);
  send_words(w);  // 26 KB: fits the socket's buffer
  shutdown(fds[0], SHUT_WR);
  EXPECT_EQ(read_code(), 10);
}

TEST_F(WireTest, OversizedBlockIsNotSent) {
  // A forged block claiming 2^32 - 1 words: the word count would wrap.
  alignas(16) uint64_t fake[4] = {0xFFFFFFFFull, header(15, 0, ET_INT32), 0, 0};
  try {
    ap_write_array_to(fds[1], reinterpret_cast<Pocket*>(fake));
    FAIL() << "no raise";
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    EXPECT_EQ(s.code, 10);
  }
  shutdown(fds[1], SHUT_WR);
  EXPECT_EQ(received(1).size(), 0u);  // nothing went out
}

// A transfer function that records the size of every call.
std::vector<uint32_t> piece_sizes;
std::vector<int> scripted;  // per call: >0 take min(n, value), 0 return 0, <0 fail with -value
int recording(int, void*, uint32_t n) {
  piece_sizes.push_back(n);
  if (!scripted.empty()) {
    int s = scripted.front();
    scripted.erase(scripted.begin());
    if (s < 0) {
      errno = -s;
      return -1;
    }
    return s == 0 ? 0 : int(std::min<uint32_t>(n, uint32_t(s)));
  }
  return int(n);
}

TEST(Transfer, PiecesOf0xFFF8ThenWholeChannels) {
  std::vector<uint8_t> buf(200000);
  piece_sizes.clear();
  scripted.clear();
  ap_transfer_bytes(recording, 300, buf.data(), buf.size());
  EXPECT_EQ(piece_sizes, (std::vector<uint32_t>{0xFFF8, 0x10000, 0x10000, 200000 - 0xFFF8 - 0x20000}));
}

TEST(Transfer, ShortCountsAdvanceAndEintrEagainRepeat) {
  uint8_t buf[100];
  piece_sizes.clear();
  scripted = {30, -EINTR, -EAGAIN, 70};
  ap_transfer_bytes(recording, 300, buf, sizeof buf);
  EXPECT_EQ(piece_sizes, (std::vector<uint32_t>{100, 70, 70, 70}));
}

TEST(Transfer, ZeroBytesRaise16) {
  ap_set_return_point();
  uint8_t buf[8];
  piece_sizes.clear();
  scripted = {0};
  try {
    ap_transfer_bytes(recording, 300, buf, sizeof buf);
    FAIL() << "no raise";
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    EXPECT_EQ(s.code, 16);
  }
}

TEST(TransferDeathTest, OtherErrnoEndsTheProcessWithIt) {
  uint8_t buf[8];
  EXPECT_EXIT(
      {
        scripted = {-EPIPE};
        ap_transfer_bytes(recording, 300, buf, sizeof buf);
      },
      ::testing::ExitedWithCode(EPIPE), "");
}

struct TailCase {
  std::vector<const char*> argv;
  std::u16string tail;
};

TEST(CommandTail, BlanksAreQuotedAroundTheValue) {
  const TailCase cases[] = {
      {{"worbex"}, u""},
      {{"worbex", "MAXWS=5", "-x"}, u"MAXWS=5 -x"},
      {{"worbex", "TERM=a b"}, u"TERM=\"a b\""},
      {{"worbex", "a b", "c"}, u"\"a b\" c"},
      {{"worbex", "x y=z"}, u"\"x y=z\""},
      {{"worbex", "N=\xC3\xA9\xF0\x9F\x98\x80"}, u"N=\u00E9\U0001F600"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    char16_t* t = ap_build_command_tail(int(argv.size()), argv.data());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), c.tail);
    free(t);
  }
}

}  // namespace
