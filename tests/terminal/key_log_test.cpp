// The key log opens owner-only, truncated, never through a symbolic link,
// and a failed open turns logging off.
#include "terminal/key_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/terminal/table_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each test works inside the root of its own Folder, because the log is opened by the relative
// name "apllog". The tests set tty_key_log_enabled, call tty_keys_init and then look at
// tty_key_log_fd. These globals outlive a test, so TearDown closes the descriptor and resets both.
class KeyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(folder_.root());
  }
  void TearDown() override {
    if (tty_key_log_fd >= 0) ::close(tty_key_log_fd);
    tty_key_log_fd = -1;
    tty_key_log_enabled = false;
    fs::current_path(saved_);
  }
  table_fixture::Folder folder_;
  fs::path saved_;
};

TEST_F(KeyLog, DisabledOpensNothing) {
  tty_keys_init();
  EXPECT_EQ(tty_key_log_fd, -1);
  EXPECT_FALSE(fs::exists("apllog"));
}

TEST_F(KeyLog, OpensOwnerOnlyAndTruncates) {
  folder_.write("apllog", "old keys");
  ::chmod("apllog", 0644);  // an earlier log others could read
  tty_key_log_enabled = true;
  tty_keys_init();
  ASSERT_GE(tty_key_log_fd, 0);
  struct stat st {};
  ASSERT_EQ(::stat("apllog", &st), 0);
  // A creation mode has no effect on a file that already exists, so 0600 shows that the earlier
  // 0644 did not survive.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  const int fd = tty_key_log_fd;
  tty_keys_init();  // already open: kept
  EXPECT_EQ(tty_key_log_fd, fd);
}

TEST_F(KeyLog, SymbolicLinkIsRefusedAndLoggingTurnsOff) {
  const fs::path target = folder_.write("elsewhere", "untouched");
  fs::create_symlink(target, "apllog");
  tty_key_log_enabled = true;
  tty_keys_init();
  EXPECT_EQ(tty_key_log_fd, -1);
  EXPECT_FALSE(tty_key_log_enabled);
  // Nine bytes is the length of "untouched": the link's target was not truncated.
  EXPECT_EQ(fs::file_size(target), 9u);
}

}  // namespace
