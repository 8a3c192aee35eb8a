// The default input reader of terminal streams. See tty_decode.h.
#include <unistd.h>

#include "platform/fd_tty.h"
#include "platform/session_keys.h"
#include "terminal/tty_decode.h"

// Streams are C-runtime descriptors, so a byte is read from the descriptor
// itself (the channel's read of such a descriptor is this same read).
int32_t tty_read_stream_byte(int stream, int wait) {
  if (fd_is_tty(stream)) return session_read_key(nullptr, wait);
  uint8_t byte = 0;
  return ::read(stream, &byte, 1) == 1 ? byte : kReaderNothing;
}

TtyInputReader tty_input_reader = tty_read_stream_byte;
