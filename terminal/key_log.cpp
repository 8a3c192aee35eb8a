// Opening the key log. See key_log.h.
#include "terminal/key_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_services.h"

#include "terminal/table_parse.h"

int tty_key_log_fd = -1;
bool tty_key_log_enabled = false;

void tty_key_log_open() {
  if (!tty_key_log_enabled || tty_key_log_fd >= 0) return;
  tty_key_log_fd = ::open("apllog", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (tty_key_log_fd < 0)
    tty_key_log_enabled = false;
  else
    ::fchmod(tty_key_log_fd, 0600);  // a log left by an earlier run keeps no wider mode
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
