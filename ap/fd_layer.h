// The descriptor layer: the descriptor operations that the platform lacks or
// that follow the system's own rules, for both kinds of descriptor.
//
// A descriptor is a 32-bit int: -1..256 a C-runtime file descriptor (the file
// wrappers never hand out one above 256), any other value a peer's window
// (the channel, ap/channel.h). The terminal streams and table loaders open,
// identify and test their files through this layer; the file wrappers
// (strings/gfile.h) and the platform's file services (platform/fd_services.h)
// sit beside it.
//
// Interface summary:
//   fd_close                      ap/fd_dirty.h (clears the dirty bit)
//   fd_lseek, fd_bytes_available  both kinds of descriptor
//   fd_set_binary / fd_set_text, stream_set_binary / stream_set_text
//                                 translation modes (kept, never applied)
//   fd_commit                     flush to disk, 0
//   fd_kind, fd_is_disk, fd_is_open
//   fd_force_tty, fd_is_tty, fd_tty_name
//                                 terminal tests with forced terminals
//   file_identity, file_identity_of_path, file_identity_equal
//                                 whether two descriptors or paths name one file
//   os_name, node_id
//   the placeholders              operations not offered (see below)
//
// Failure channels: the C-runtime calls report -1 with errno; identities
// report failures as data (kind 0 with the system error code); placeholders
// of unsupported operations raise APL error 16 and do not return.
//
// State (process-wide, for the life of the process): the forced-terminal
// flags of descriptors 0, 1, 2; the identity query, resolved by name once;
// the node number, read once. Single-threaded use.
//
// Tested by tests/ap/fd_layer_test.cpp and, between two processes over the
// channel, tests/channel/channel_process_test.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/fd_dirty.h"  // fd_close, fd_dirty_mask

// A file identity: six unsigned 32-bit words.
//   word 0  kind: 0 failure, 1 disk file through a descriptor, 2 disk file
//           through a path, 3 character device, 4 pipe, 5 remote file,
//           6 a handle of unknown type whose query reported no error
//   word 1  kinds 1, 2: volume serial number; kind 0: system error code (or 0)
//   words 2, 3  kind 1: file index, high then low; kind 2: last-write time
//           (FILETIME), low then high
//   word 4  kinds 1, 2: file size, high 32 bits
//   word 5  kinds 1, 2: file size, low 32 bits
// Words a kind does not use are 0. Kept in records of the terminal streams.
struct file_id {
  uint32_t words[6];
};
static_assert(sizeof(file_id) == 24);

constexpr uint32_t FILE_ID_FAILED = 0;
constexpr uint32_t FILE_ID_DISK_BY_DESCRIPTOR = 1;
constexpr uint32_t FILE_ID_DISK_BY_PATH = 2;
constexpr uint32_t FILE_ID_CHARACTER_DEVICE = 3;
constexpr uint32_t FILE_ID_PIPE = 4;
constexpr uint32_t FILE_ID_REMOTE = 5;
constexpr uint32_t FILE_ID_UNKNOWN = 6;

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

// By the descriptor's file type: disk 0, character device or unknown 3, pipe
// 15, anything else -1.
int fd_kind(int d);
// 1 when fd_kind gives 0.
int fd_is_disk(int d);
// 1 when d has an OS handle (the C runtime's handle lookup gives neither -1
// nor -2), else 0.
int fd_is_open(int d);

// Marks descriptor 0, 1 or 2 as a terminal; other descriptors are ignored.
void fd_force_tty(int d);
// 1 or 0. Outside 0..2: the C runtime's isatty. For 0..2: forced, or isatty,
// or a file type of unknown (a closed descriptor included) or character
// device.
int fd_is_tty(int d);
// "/dev/console" when d's file type is unknown or character device and d is
// a terminal by its forced flag (0..2) or isatty; else null.
const char* fd_tty_name(int d);

// Identity of the file behind descriptor d (kind 1 for a disk file).
void file_identity(file_id* out, int d);
// Identity of the file a UTF-16 path names (kind 2 for a disk file). Opens
// the path for no access (nothing blocks, not even a FIFO) and closes it.
void file_identity_of_path(file_id* out, const char16_t* path);
// 1 when both have the same non-zero kind and equal words 1 to 5, else 0.
int file_identity_equal(const file_id* a, const file_id* b);

// The narrow string "MS_DOS" (the name the table files know the system by).
const char* os_name();
// "APLNID" from the configuration (built-in default "0") as a 32-bit long
// (atol, clamped to that range), read on the first call and kept.
int32_t node_id();

// Test seams: forget the resolved identity query (the next identity resolves
// it again, so a hidden export takes the fallback) and the kept node number.
void file_identity_reset();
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
