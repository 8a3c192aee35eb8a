// File identities as a table of each kind of file, descriptor and path
// forms, equality, and the query fallback forced by hiding the export.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "winapi/module.h"

namespace {

// Checks the identity record of a file, six 32-bit words whose first word is a kind, for files,
// devices, a fifo, an eventfd and failures. Each test makes its files in a temporary directory of
// its own, and the helpers turn a descriptor or a path into a record that is compared word by word
// and through file_identity_equal. The second test hides an export to force the fallback. That
// choice is kept between calls, so file_identity_reset has to follow each change of the export's
// visibility.
class IdentityTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/fd_identityXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The export is shown again before the reset, so a test that stopped early does not leave the
    // next one on the fallback.
    winapi_hide_export("GetFileInformationByHandle", false);
    file_identity_reset();
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  std::string path(const char* name) { return dir + "/" + name; }
  // Widens byte by byte, which is right for ASCII names such as the ones used here.
  static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // The call's result is ignored: a failure shows in the record itself, as kind 0 with a code in
  // word 1.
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
  // The caller closes the descriptor. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  int make_file(const char* name, off_t size) {
    const int fd = open(path(name).c_str(), O_CREAT | O_RDWR, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    return fd;
  }
};

// Unix time as 100-nanosecond ticks since 1601. Nanoseconds are cut to whole ticks, so 123456789
// adds 1234567 and 500 adds 5.
uint64_t filetime(time_t sec, long nsec) { return (uint64_t(sec) + 11644473600ull) * 10000000ull + nsec / 100; }

TEST_F(IdentityTest, KindsWordsAndEquality) {
  // A size of 2^32 + 5 splits into a high word of 1 and a low word of 5, so swapped or truncated
  // halves would show.
  const int a1 = make_file("f", (off_t(1) << 32) + 5);
  const int a2 = open(path("f").c_str(), O_RDONLY);
  const int other = make_file("g", 3);
  // Set after make_file, because ftruncate changes the last-write time itself. UTIME_OMIT leaves
  // the access time alone.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(futimens(a1, times), 0);
  // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
  mkfifo(path("fifo").c_str(), 0600);
  const int ev = eventfd(0, 0);
  const int null1 = open("/dev/null", O_RDONLY), zero = open("/dev/zero", O_RDONLY);
  // Duplicating and closing gives a plausible number that refers to nothing.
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
    // Kinds 3 and up carry nothing but the kind, which is why /dev/null and /dev/zero compare
    // equal below.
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
  // Taken while the export is still visible, to compare with the fallback's record and with the
  // one after the last reset.
  const file_id real = of_fd(fd);
  winapi_hide_export("GetFileInformationByHandle", true);
  file_identity_reset();
  const file_id fb = of_fd(fd), fbp = of_path(path("f"));
  const uint64_t ft = filetime(1600000000, 500);
  EXPECT_EQ(fb.words[0], 1u);
  EXPECT_EQ(fb.words[1], 0u);
  // The fallback for descriptors puts the high half of the time first, while the path form below
  // puts the low half first.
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

}  // namespace
