// The mask of written C-runtime descriptors and the descriptor close that
// keeps it.
//
// `fd_dirty_mask` holds one bit per descriptor 0..4095: descriptor d is bit
// 0x80000000 >> (d % 32) of word d / 32. The channel's C-runtime write path
// marks a descriptor before writing to it (`fd_mark_dirty`); `fd_close`
// clears its bit; `fd_flush_all` (platform/fd_services.h) flushes the marked
// ones while its pending flag is set. Descriptors outside 0..4095 are never
// marked. Process-wide, unlocked: the programs using it are single-threaded.
//
// This sits below the string and platform layers, whose file wrappers close
// descriptors through `fd_close`.
//
// Tested by tests/ap/fd_layer_test.cpp.
#pragma once

#include <cstdint>

extern uint32_t fd_dirty_mask[128];

// Sets d's bit (descriptors 0..4095 only).
void fd_mark_dirty(int d);

// Closes a C-runtime descriptor: a negative one gives errno EBADF (9) and -1;
// otherwise d's bit is cleared (d below 4096) and the C runtime closes it
// (0, or -1 with its errno).
int fd_close(int d);
