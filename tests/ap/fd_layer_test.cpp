// The descriptor layer: the dirty mask, modes, seeking, the peer forms
// without a channel, the node number and the placeholders.
#include "ap/fd_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ap/ap_error.h"
#include "platform/fd_tty.h"

namespace {

// ---- dirty mask, modes, seeking, peers ---------------------------------------------------

TEST(DescriptorBasics, CloseClearsTheDirtyBitAndRefusesNegatives) {
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  fd_mark_dirty(fd);
  // Bits run from the top of each 32-bit word: descriptor 5 is 0x04000000 in word 0, descriptor 35
  // is 0x10000000 in word 1.
  EXPECT_NE(fd_dirty_mask[fd / 32] & (0x80000000u >> (fd % 32)), 0u);
  EXPECT_EQ(fd_close(fd), 0);
  EXPECT_EQ(fd_dirty_mask[fd / 32] & (0x80000000u >> (fd % 32)), 0u);
  errno = 0;
  EXPECT_EQ(fd_close(-2), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(fd_close(fd), -1) << "already closed";
  // Nothing is asserted here; both calls only have to return. A range check is needed for -1,
  // because -1 / 32 is 0 and looks like a valid word, while the shift count -1 % 32 is negative.
  fd_mark_dirty(4096);  // outside the mask: ignored
  fd_mark_dirty(-1);
}

TEST(DescriptorBasics, ModesSeekingOpennessAndPeers) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  // A setter returns the mode it replaces, 0x4000 for text and 0x8000 for binary, so each result
  // checks the call before it. The stream forms share the mode with the descriptor forms.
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
  // Closes fd as well. The checks below use the stale number, so nothing may be opened in between
  // that could take it over.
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
  // 4294967297 is 2^32 + 1: cutting it to 32 bits would give 1, while clamping gives INT32_MAX. In
  // "-7x" the number ends at the first non-digit.
  const Row rows[] = {{nullptr, 0}, {"42", 42}, {"-7x", -7}, {"99999999999", INT32_MAX},
                      {"-99999999999", INT32_MIN}, {"4294967297", INT32_MAX}};
  for (const Row& r : rows) {
    if (r.value) setenv("APLNID", r.value, 1); else unsetenv("APLNID");
    // Drops the kept value; without this the later rows would still see the first row's 0.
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
  // Turns a raise into its code. A call that returns normally gives -1, which fails against 16.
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
