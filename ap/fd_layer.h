// The descriptor layer: the descriptor operations that the platform lacks or
// that follow the system's own rules, for both kinds of descriptor.
//
// A descriptor is a 32-bit int: -1..256 a C-runtime file descriptor (the file
// wrappers never hand out one above 256), any other value a peer's window
// (the channel, ap/channel.h). The kinds and terminal tests of descriptors
// (platform/fd_tty.h) and file identities (platform/file_identity.h) lie in
// the platform layer, below the terminal streams that use them; the file
// wrappers (strings/gfile.h) and the platform's file services
// (platform/fd_services.h) sit beside them.
//
// Interface summary:
//   fd_close                      ap/fd_dirty.h (clears the dirty bit)
//   fd_lseek, fd_bytes_available  both kinds of descriptor
//   fd_set_binary / fd_set_text, stream_set_binary / stream_set_text
//                                 translation modes (kept, never applied)
//   fd_commit                     flush to disk, 0
//   os_name, node_id
//   the placeholders              operations not offered (see below)
//
// Failure channels: the C-runtime calls report -1 with errno; placeholders
// of unsupported operations raise APL error 16 and do not return.
//
// State (process-wide, for the life of the process): the node number, read
// once. Single-threaded use.
//
// Tested by tests/ap/fd_layer_test.cpp and, between two processes over the
// channel, tests/channel/channel_process_test.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/fd_dirty.h"  // fd_close, fd_dirty_mask

// The C runtime's lseek for a C-runtime descriptor (64-bit offset); -1 for a
// peer's descriptor (a channel has no position).
int64_t fd_lseek(int d, int64_t offset, int origin);
// -1 for a C-runtime descriptor; for a peer: the bytes it has handed this
// process over the channel and this process has not read (write minus read
// position while the header names that peer as writer and this process as
// reader), else 0 (also when no channel is mapped). Reads the header only.
int64_t fd_bytes_available(int d);

// Translation modes: the previous mode (0x4000 text, 0x8000 binary), or -1
// with errno (EBADF). Linux translates nothing in either mode.
int fd_set_binary(int d);
int fd_set_text(int d);
int stream_set_binary(FILE* stream);
int stream_set_text(FILE* stream);

// Flushes d to disk (fd_flush), then 0.
int fd_commit(int d);

// The narrow string "MS_DOS" (the name the table files know the system by).
const char* os_name();
// "APLNID" from the configuration (built-in default "0") as a 32-bit long
// (atol, clamped to that range), read on the first call and kept.
int32_t node_id();

// Test seam: forget the kept node number.
void node_id_reset();

// ---- operations not offered -------------------------------------------------
// Ownership and permissions of an open file are not kept, and there is
// nothing to synchronise or detach: these succeed and do nothing.
int fd_fchown(int d, int owner, int group);  // 0
int fd_fchmod(int d, int mode);              // 0
void fd_sync();
void fd_setsid();
// These raise APL error 16 (the current command is abandoned) and never
// return; the declared results are never seen.
int fd_fcntl(int d, int command, ...);                             // 0
int fd_fork();                                                     // 0
int fd_link(const char16_t* existing, const char16_t* new_name);     // -1
int fd_symlink(const char16_t* target, const char16_t* link_name);   // -1
[[noreturn]] void fd_tcsetattr(int d);
[[noreturn]] void fd_tcdrain(int d);
// The transfer loops' reaction to a read or write that moved 0 bytes.
[[noreturn]] void fd_transfer_empty();
