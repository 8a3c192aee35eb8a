// Opening the key log. See key_log.h.
#include "terminal/key_log.h"

#include <fcntl.h>
#include <sys/stat.h>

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
