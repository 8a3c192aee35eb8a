// Whether a stream's descriptor is a terminal, for the stream tables.
// Until the descriptor layer's terminal test sits below this layer this asks
// the C runtime stand-in, which counts every character device.
#pragma once

#include "winapi/crt_io.h"

inline bool tty_stream_is_terminal(int stream) { return _isatty(stream) != 0; }
