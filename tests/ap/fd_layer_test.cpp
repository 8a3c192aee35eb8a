// The descriptor layer: terminal tests in child processes whose 0, 1, 2 and
// 5 are each kind of descriptor, file identities as a table (with the query
// fallback forced), the dirty mask, modes, seeking, the peer forms without a
// channel, the node number and the placeholders.
#include "ap/fd_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ap/ap_error.h"
#include "winapi/module.h"

namespace {

// ---- terminal tests in child processes ----------------------------------------------

enum class Kind { closed, file, pipe, socket, null_device, pty };

// Puts descriptor d in place as the given kind (in a child).
bool install(Kind k, int d) {
  int fd = -1;
  switch (k) {
    case Kind::closed: close(d); return true;
    case Kind::file: {
      char name[] = "/tmp/fd_layer_ttyXXXXXX";
      fd = mkstemp(name);
      unlink(name);
      break;
    }
    case Kind::pipe: {
      int p[2];
      if (pipe(p) != 0) return false;
      fd = p[1];
      break;
    }
    case Kind::socket: {
      int s[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return false;
      fd = s[0];
      break;
    }
    case Kind::null_device: fd = open("/dev/null", O_RDWR); break;
    case Kind::pty: {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
      fd = open(ptsname(master), O_RDWR | O_NOCTTY);
      break;
    }
  }
  if (fd < 0) return false;
  if (fd != d && (dup2(fd, d) < 0 || close(fd) != 0)) return false;
  return true;
}

// What a child reports for one descriptor: is_tty, tty name given, kind,
// before and after fd_force_tty.
struct TtyReport {
  int is_tty[2];
  int named[2];
  int kind[2];
};

TtyReport run_in_child(Kind k, int d) {
  int out[2];
  TtyReport r{};
  if (pipe(out) != 0) return r;
  const int report_fd = fcntl(out[1], F_DUPFD, 100);
  const pid_t pid = fork();
  if (pid == 0) {
    TtyReport mine{};
    if (!install(k, d)) _exit(2);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) fd_force_tty(d);
      mine.is_tty[pass] = fd_is_tty(d);
      const char* name = fd_tty_name(d);
      mine.named[pass] = name && std::strcmp(name, "/dev/console") == 0;
      mine.kind[pass] = fd_kind(d);
    }
    _exit(write(report_fd, &mine, sizeof mine) == ssize_t(sizeof mine) ? 0 : 3);
  }
  close(report_fd);
  close(out[1]);
  if (read(out[0], &r, sizeof r) != ssize_t(sizeof r)) r.kind[0] = 99;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

TEST(TerminalTests, EachKindOfDescriptorBeforeAndAfterForcing) {
  struct Row {
    Kind kind;
    const char* what;
    int is_tty;  // unforced, for 0..2 (5 asks isatty only)
    int named;
    int kind_code;
  };
  const Row rows[] = {
      // a closed standard descriptor has the unknown type, which counts as a terminal
      {Kind::closed, "closed", 1, 0, 3},
      {Kind::file, "file", 0, 0, 0},
      {Kind::pipe, "pipe", 0, 0, 15},
      {Kind::socket, "socket", 0, 0, 15},
      // every character device is a terminal to the design's C library
      {Kind::null_device, "/dev/null", 1, 1, 3},
      {Kind::pty, "pseudo-terminal", 1, 1, 3},
  };
  for (const Row& row : rows) {
    for (int d : {0, 1, 2, 5}) {
      const TtyReport r = run_in_child(row.kind, d);
      SCOPED_TRACE(::testing::Message() << row.what << " as " << d);
      const bool standard = d <= 2;
      const bool char_dev = row.kind == Kind::null_device || row.kind == Kind::pty;
      const int unforced_tty = standard ? row.is_tty : (char_dev ? 1 : 0);
      EXPECT_EQ(r.is_tty[0], unforced_tty);
      EXPECT_EQ(r.named[0], row.named);
      EXPECT_EQ(r.kind[0], row.kind_code);
      // forcing marks 0..2 only; the name also needs an unknown or character type
      EXPECT_EQ(r.is_tty[1], standard ? 1 : unforced_tty);
      EXPECT_EQ(r.named[1], standard ? int(row.kind == Kind::closed || char_dev) : row.named);
      EXPECT_EQ(r.kind[1], row.kind_code);
    }
  }
}

// ---- identities ------------------------------------------------------------------------

class IdentityTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/fd_identityXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    winapi_hide_export("GetFileInformationByHandle", false);
    file_identity_reset();
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  std::string path(const char* name) { return dir + "/" + name; }
  static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  static file_id of_fd(int fd) {
    file_id id;
    file_identity(&id, fd);
    return id;
  }
  file_id of_path(const std::string& p) {
    file_id id;
    file_identity_of_path(&id, u16(p).c_str());
    return id;
  }
  int make_file(const char* name, off_t size) {
    const int fd = open(path(name).c_str(), O_CREAT | O_RDWR, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    return fd;
  }
};

uint64_t filetime(time_t sec, long nsec) { return (uint64_t(sec) + 11644473600ull) * 10000000ull + nsec / 100; }

TEST_F(IdentityTest, KindsWordsAndEquality) {
  const int a1 = make_file("f", (off_t(1) << 32) + 5);
  const int a2 = open(path("f").c_str(), O_RDONLY);
  const int other = make_file("g", 3);
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(futimens(a1, times), 0);
  mkfifo(path("fifo").c_str(), 0600);
  const int ev = eventfd(0, 0);
  const int null1 = open("/dev/null", O_RDONLY), zero = open("/dev/zero", O_RDONLY);
  const int closed = dup(a1);
  close(closed);
  struct stat st;
  ASSERT_EQ(fstat(a1, &st), 0);
  const uint64_t ft = filetime(1700000000, 123456789);

  struct Row {
    const char* what;
    file_id id;
    uint32_t kind, w1;
  };
  const Row rows[] = {
      {"first descriptor", of_fd(a1), 1, 0},  {"second descriptor", of_fd(a2), 1, 0},
      {"path", of_path(path("f")), 2, 0},       {"another file", of_fd(other), 1, 0},
      {"/dev/null", of_fd(null1), 3, 0},        {"/dev/zero", of_fd(zero), 3, 0},
      {"fifo path, at once", of_path(path("fifo")), 4, 0},
      {"eventfd", of_fd(ev), 6, 0},
      {"closed descriptor", of_fd(closed), 0, 6},
      {"missing path", of_path(path("missing")), 0, 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.id.words[0], r.kind) << r.what;
    if (r.kind == 0) {
      EXPECT_EQ(r.id.words[1], r.w1) << r.what;
    }
    if (r.kind >= 3) {
      for (int w = 1; w < 6; ++w) EXPECT_EQ(r.id.words[w], 0u) << r.what << " word " << w;
    }
  }
  const file_id& d1 = rows[0].id;
  // descriptor form: index high/low, size high/low
  EXPECT_EQ(d1.words[2], uint32_t(uint64_t(st.st_ino) >> 32));
  EXPECT_EQ(d1.words[3], uint32_t(st.st_ino));
  EXPECT_EQ(d1.words[4], 1u);
  EXPECT_EQ(d1.words[5], 5u);
  EXPECT_NE(d1.words[1], 0u) << "a volume serial from the device number";
  // path form: last-write time low/high, same serial and size
  const file_id& p = rows[2].id;
  EXPECT_EQ(p.words[1], d1.words[1]);
  EXPECT_EQ(p.words[2], uint32_t(ft));
  EXPECT_EQ(p.words[3], uint32_t(ft >> 32));
  EXPECT_EQ(p.words[4], 1u);
  EXPECT_EQ(p.words[5], 5u);

  EXPECT_EQ(file_identity_equal(&rows[0].id, &rows[1].id), 1) << "two opens of one file";
  EXPECT_EQ(file_identity_equal(&rows[0].id, &rows[2].id), 0) << "descriptor and path forms differ";
  EXPECT_EQ(file_identity_equal(&rows[0].id, &rows[3].id), 0);
  EXPECT_EQ(file_identity_equal(&rows[4].id, &rows[5].id), 1) << "two character devices";
  EXPECT_EQ(file_identity_equal(&rows[8].id, &rows[8].id), 0) << "failures are never equal";
  for (int fd : {a1, a2, other, ev, null1, zero}) close(fd);
}

TEST_F(IdentityTest, FallbackUsesTheLastWriteTimeAndNoSerial) {
  const int fd = make_file("f", (off_t(1) << 32) + 5);
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 500}};
  ASSERT_EQ(futimens(fd, times), 0);
  const file_id real = of_fd(fd);
  winapi_hide_export("GetFileInformationByHandle", true);
  file_identity_reset();
  const file_id fb = of_fd(fd), fbp = of_path(path("f"));
  const uint64_t ft = filetime(1600000000, 500);
  EXPECT_EQ(fb.words[0], 1u);
  EXPECT_EQ(fb.words[1], 0u);
  EXPECT_EQ(fb.words[2], uint32_t(ft >> 32));
  EXPECT_EQ(fb.words[3], uint32_t(ft));
  EXPECT_EQ(fb.words[4], 1u);
  EXPECT_EQ(fb.words[5], 5u);
  EXPECT_EQ(fbp.words[0], 2u);
  EXPECT_EQ(fbp.words[2], uint32_t(ft));
  EXPECT_EQ(file_identity_equal(&real, &fb), 0);
  // resolved once: showing the export again changes nothing until reset
  winapi_hide_export("GetFileInformationByHandle", false);
  EXPECT_EQ(of_fd(fd).words[1], 0u);
  file_identity_reset();
  const file_id again = of_fd(fd);
  EXPECT_EQ(file_identity_equal(&real, &again), 1);
  close(fd);
}

// ---- dirty mask, modes, seeking, peers ---------------------------------------------------

TEST(DescriptorBasics, CloseClearsTheDirtyBitAndRefusesNegatives) {
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  fd_mark_dirty(fd);
  EXPECT_NE(fd_dirty_mask[fd / 32] & (0x80000000u >> (fd % 32)), 0u);
  EXPECT_EQ(fd_close(fd), 0);
  EXPECT_EQ(fd_dirty_mask[fd / 32] & (0x80000000u >> (fd % 32)), 0u);
  errno = 0;
  EXPECT_EQ(fd_close(-2), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fd_close(fd), -1) << "already closed";
  fd_mark_dirty(4096);  // outside the mask: ignored
  fd_mark_dirty(-1);
}

TEST(DescriptorBasics, ModesSeekingOpennessAndPeers) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  EXPECT_EQ(fd_set_binary(fd), 0x4000) << "text by default";
  EXPECT_EQ(fd_set_binary(fd), 0x8000);
  EXPECT_EQ(fd_set_text(fd), 0x8000);
  EXPECT_EQ(stream_set_binary(f), 0x4000);
  EXPECT_EQ(stream_set_text(f), 0x8000);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  EXPECT_EQ(fd_lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(fd_lseek(fd, 0, SEEK_END), 5);
  EXPECT_EQ(fd_commit(fd), 0);
  EXPECT_EQ(fd_is_open(fd), 1);
  EXPECT_EQ(fd_is_disk(fd), 1);
  const int peer = 0x12345678;  // a window handle, not a C-runtime descriptor
  EXPECT_EQ(fd_lseek(peer, 0, SEEK_SET), -1);
  EXPECT_EQ(fd_bytes_available(fd), -1);
  EXPECT_EQ(fd_bytes_available(peer), 0) << "no channel mapped: nothing to read, no null view read";
  fclose(f);
  EXPECT_EQ(fd_is_open(fd), 0);
  EXPECT_EQ(fd_is_disk(fd), 0);
  errno = 0;
  EXPECT_EQ(fd_set_binary(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

// ---- system name, node number, placeholders --------------------------------------------------

TEST(SystemNames, OsNameAndTheNodeNumberClampedTo32Bits) {
  EXPECT_STREQ(os_name(), "MS_DOS");
  setenv("KELVRO_REGISTRY_FILE", "/tmp/fd_layer_test_no_registry.sqlite", 1);
  struct Row {
    const char* value;
    int32_t expected;
  };
  const Row rows[] = {{nullptr, 0}, {"42", 42}, {"-7x", -7}, {"99999999999", INT32_MAX},
                      {"-99999999999", INT32_MIN}, {"4294967297", INT32_MAX}};
  for (const Row& r : rows) {
    if (r.value) setenv("APLNID", r.value, 1); else unsetenv("APLNID");
    node_id_reset();
    EXPECT_EQ(node_id(), r.expected) << (r.value ? r.value : "(unset)");
  }
  setenv("APLNID", "5", 1);
  EXPECT_EQ(node_id(), INT32_MAX) << "read once and kept";
  unsetenv("APLNID");
  node_id_reset();
}

TEST(Placeholders, FourSucceedSevenRaise16) {
  ap_set_return_point();
  EXPECT_EQ(fd_fchown(3, 1, 1), 0);
  EXPECT_EQ(fd_fchmod(3, 0644), 0);
  fd_sync();
  fd_setsid();
  auto code = [](auto f) {
    try {
      f();
    } catch (const ApSignal& s) {
      return s.code;
    }
    return -1;
  };
  EXPECT_EQ(code([] { fd_fcntl(3, 1, 2); }), 16);
  EXPECT_EQ(code([] { fd_fork(); }), 16);
  EXPECT_EQ(code([] { fd_link(u"a", u"b"); }), 16);
  EXPECT_EQ(code([] { fd_symlink(u"a", u"b"); }), 16);
  EXPECT_EQ(code([] { fd_tcsetattr(0); }), 16);
  EXPECT_EQ(code([] { fd_tcdrain(0); }), 16);
  EXPECT_EQ(code([] { fd_transfer_empty(); }), 16);
}

}  // namespace
