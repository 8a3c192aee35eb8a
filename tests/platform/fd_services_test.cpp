// Platform file services: lock result codes between two descriptors of one
// process and between two processes, the fallback to the older lock calls
// (with offsets and lengths beyond 32 bits), flushing the marked descriptors
// once the pending flag is set, and drive queries.
#include "platform/fd_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/fd_dirty.h"
#include "platform/drive_services.h"
#include "winapi/crt_io.h"
#include "winapi/drive.h"
#include "winapi/file.h"
#include "winapi/winerror.h"

namespace {

class LockTest : public ::testing::Test {
 protected:
  std::string path;
  int a = -1, b = -1;
  void SetUp() override {
    char tmpl[] = "/tmp/lock_testXXXXXX";
    a = mkstemp(tmpl);
    ASSERT_GE(a, 0);
    path = tmpl;
    b = open(tmpl, O_RDWR);  // a second open: a second handle
    ASSERT_GE(b, 0);
  }
  void TearDown() override {
    winapi_set_lock_ex_unsupported(false);
    winapi_fail_next_lock(0);
    // Through the C runtime's close, which drops the layer's lock records.
    _close(a);
    _close(b);
    unlink(path.c_str());
  }
};

constexpr uint64_t G4 = uint64_t(1) << 32;

TEST_F(LockTest, ResultCodesBetweenTwoDescriptors) {
  struct Step {
    int fd_index;  // 0: a, 1: b
    int type;
    uint64_t offset, length;
    int expected;
  };
  const Step steps[] = {
      // shared locks coexist; exclusive ones meet them at once, for every type
      {0, 1, 0, 10, 0},
      {1, 3, 5, 10, 0},
      {1, 2, 8, 1, 33},
      {1, 4, 0, 1, 33},
      // an unknown type touches nothing
      {0, 5, 0, 10, 278},
      {0, -1, 0, 10, 278},
      // an exclusive lock never overlaps the handle's own range
      {0, 2, 9, 5, 33},
      {0, 2, 100, 10, 0},
      {0, 2, 105, 1, 33},
      {1, 1, 100, 1, 33},
      // unlock needs the exact range: 256 + ERROR_NOT_LOCKED
      {0, 0, 100, 9, 256 + 158},
      {0, 0, 100, 10, 0},
      {1, 2, 100, 10, 0},
      // overlapping shared ranges of one handle: releasing one keeps the other
      {0, 1, 200, 10, 0},
      {0, 1, 205, 10, 0},
      {0, 0, 200, 10, 0},
      {1, 2, 212, 1, 33},
      {1, 2, 201, 1, 0},
      // beyond 4 GiB
      {0, 2, G4 + 7, G4, 0},
      {1, 1, 2 * G4, 1, 33},
      {1, 1, 7, 1, 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(file_lock_range(s.fd_index ? b : a, s.type, s.offset, s.length), s.expected) << "step " << i;
    ++i;
  }
  EXPECT_EQ(file_lock_range(999, 1, 0, 1), 256 + ERROR_INVALID_HANDLE) << "a descriptor that is not open";
}

TEST_F(LockTest, InjectedFailuresGiveOneAnd256PlusTheCode) {
  winapi_fail_next_lock(ERROR_LOCK_FAILED);
  EXPECT_EQ(file_lock_range(a, 2, 0, 1), 1);
  winapi_fail_next_lock(ERROR_ACCESS_DENIED);
  EXPECT_EQ(file_lock_range(a, 1, 0, 1), 256 + 5);
  EXPECT_EQ(file_lock_range(a, 2, 0, 1), 0) << "the seam fails once";
}

TEST_F(LockTest, FallbackPassesTheHighWordsOfOffsetAndLength) {
  winapi_set_lock_ex_unsupported(true);
  // [2^32 + 10, 2^33 + 15): a cut to 32 bits would lock [10, 15)
  EXPECT_EQ(file_lock_range(a, 2, G4 + 10, G4 + 5), 0);
  EXPECT_EQ(file_lock_range(b, 2, 10, 5), 0) << "the low-word range is free";
  EXPECT_EQ(file_lock_range(b, 2, G4 + 10, 1), 33);
  EXPECT_EQ(file_lock_range(b, 1, 2 * G4 + 14, 1), 33);
  EXPECT_EQ(file_lock_range(b, 1, 2 * G4 + 15, 1), 0);
  EXPECT_EQ(file_lock_range(a, 0, G4 + 10, 5), 256 + 158) << "unlock needs the exact range";
  EXPECT_EQ(file_lock_range(a, 0, G4 + 10, G4 + 5), 0);
  EXPECT_EQ(file_lock_range(b, 2, G4 + 10, 1), 0);
  winapi_fail_next_lock(ERROR_LOCK_FAILED);
  EXPECT_EQ(file_lock_range(a, 2, 0, 1), 1) << "the older call's failure too";
}

TEST_F(LockTest, TwoProcessesConflictWithoutWaiting) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    const int r = file_lock_range(fd, 2, 0, 100);
    char c = char(r == 0 ? 'y' : 'n');
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);  // hold the lock until told
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(file_lock_range(a, 1, 50, 1), 33);
  EXPECT_EQ(file_lock_range(a, 3, 99, 5), 33);
  EXPECT_EQ(file_lock_range(a, 4, 100, 5), 0);
  c = 'x';
  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(file_lock_range(a, 2, 0, 100), 0) << "the child's end released its lock";
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(FlushAll, FlushesAndClearsTheMaskOnlyWhilePending) {
  char tmpl[] = "/tmp/flush_testXXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  const int closed = dup(fd);
  close(closed);
  fd_mark_dirty(fd);
  fd_mark_dirty(closed);  // a closed descriptor in the mask is skipped quietly
  fd_mark_dirty(4095);
  fd_flush_all();
  EXPECT_NE(fd_dirty_mask[fd / 32], 0u) << "without the pending flag nothing happens";
  EXPECT_NE(fd_dirty_mask[127], 0u);
  fd_flush_all_set_pending();
  fd_flush_all();
  for (int w = 0; w < 128; ++w) EXPECT_EQ(fd_dirty_mask[w], 0u) << w;
  fd_mark_dirty(fd);
  fd_flush_all();
  EXPECT_NE(fd_dirty_mask[fd / 32], 0u) << "the flag was cleared by the flush";
  fd_close(fd);
  EXPECT_EQ(fd_dirty_mask[fd / 32] & (0x80000000u >> (fd % 32)), 0u);
  EXPECT_EQ(fd_flush(fd), FALSE);
}

TEST(FileTypes, ByKindOfDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int null_fd = open("/dev/null", O_RDONLY);
  EXPECT_EQ(fd_file_type(p[0]), FILE_TYPE_PIPE);
  EXPECT_EQ(fd_file_type(null_fd), FILE_TYPE_CHAR);
  EXPECT_EQ(fd_file_type(999), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(last_error(), DWORD(ERROR_INVALID_HANDLE));
  set_last_error(1234);
  EXPECT_EQ(last_error(), 1234u);
  for (int fd : {p[0], p[1], null_fd}) close(fd);
}

class DriveTest : public ::testing::Test {
 protected:
  std::string saved;
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved = cwd;
  }
  void TearDown() override {
    winapi_force_fs_type(0);
    ASSERT_EQ(chdir(saved.c_str()), 0);
  }
};

TEST_F(DriveTest, EveryDrivesCurrentDirectoryIsTheCurrentOne) {
  ASSERT_EQ(chdir("/tmp"), 0);
  char32_t out[260];
  EXPECT_NE(drive_current_dir(out, u'C'), 0);
  EXPECT_EQ(std::u32string(out), U"/tmp");
  char cwd[4096];
  EXPECT_STREQ(getcwd(cwd, sizeof cwd), "/tmp");
}

TEST_F(DriveTest, ACurrentDirectoryOf260UnitsOrMoreGivesEmptyAndChangesNothing) {
  char tmpl[] = "/tmp/drive_testXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string deep = tmpl;
  while (deep.size() < 300) {
    deep += "/" + std::string(50, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  char32_t out[260];
  out[0] = U'#';
  EXPECT_EQ(drive_current_dir(out, u'D'), 0);
  EXPECT_EQ(out[0], 0u);
  char cwd[4096];
  EXPECT_EQ(std::string(getcwd(cwd, sizeof cwd)), deep);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
}

// The record holds the current directory's first unit plus 64, ":" and 0,
// whatever the directory's length; a removed directory gives three zeros.
TEST_F(DriveTest, CurrentDriveSpecFromTheCurrentDirectory) {
  char tmpl[] = "/tmp/drive_specXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string deep = tmpl;
  while (deep.size() < 300) {
    deep += "/" + std::string(50, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  struct Case {
    std::string dir;
    bool remove;  // the directory is removed while current
    std::u32string spec;
  } cases[] = {
      {"/tmp", false, std::u32string{U'/' + 64, U':', 0}},
      {deep, false, std::u32string{U'/' + 64, U':', 0}},  // 300 units and more
      {deep, true, std::u32string(3, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.size());
    ASSERT_EQ(chdir(c.dir.c_str()), 0);
    if (c.remove) {
      ASSERT_EQ(rmdir(c.dir.c_str()), 0);
    }
    char32_t out[3] = {U'#', U'#', U'#'};
    current_drive_spec(out);
    EXPECT_EQ(std::u32string(out, 3), c.spec);
  }
  ASSERT_EQ(chdir(saved.c_str()), 0);
  ASSERT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
}

TEST_F(DriveTest, RemoteDrivesByTheFileSystemType) {
  EXPECT_EQ(is_remote_drive(3), 0);
  EXPECT_EQ(is_remote_drive(0), 0);
  winapi_force_fs_type(0x6969);  // NFS
  EXPECT_EQ(is_remote_drive(3), 1);
  EXPECT_EQ(is_remote_drive(0), 1);
  winapi_force_fs_type(0xEF53);  // ext4
  EXPECT_EQ(is_remote_drive(1), 0);
}

}  // namespace
