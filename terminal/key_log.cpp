// Opening the key log. See key_log.h.
#include "terminal/key_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_services.h"

#include "terminal/table_parse.h"

int tty_key_log_fd = -1;
bool tty_key_log_enabled = false;

namespace {

// "apllog" in the current directory, which may be shared: another user can
// have made the name first (a file of theirs, a FIFO, a link, a second name
// of some file of ours). The open never waits and never follows a link; the
// descriptor's status then decides, before anything is truncated: only the
// caller's own regular file with no other name is used. -1 otherwise.
int open_own_log() {
  const int fd = ::open("apllog", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
  // A log left by an earlier run starts empty and keeps no wider mode.
  if (!own || ::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void tty_key_log_open() {
  if (!tty_key_log_enabled || tty_key_log_fd >= 0) return;
  tty_key_log_fd = open_own_log();
  if (tty_key_log_fd < 0) tty_key_log_enabled = false;
}

void tty_keys_init() {
  key_names_sort();
  tty_key_log_open();
}

void tty_key_log_write(int32_t code) {
  if (!tty_key_log_enabled || tty_key_log_fd < 0) return;
  const auto low = static_cast<uint16_t>(code);
  const uint8_t bytes[2] = {static_cast<uint8_t>(low & 0xFF), static_cast<uint8_t>(low >> 8)};
  if (::write(tty_key_log_fd, bytes, 2) == 2) fd_flush(tty_key_log_fd);  // write errors are not reported
}
