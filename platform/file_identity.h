// File identities: whether two descriptors or two paths name the same file.
// The table loaders keep the identity of every table file they open, to share
// one table between streams and to find the next file of a name along a
// search path.
//
// Failures are data, not errors: kind 0 with the system error code.
//
// State (process-wide): the identity query, resolved by name once (a missing
// export falls back to the last-write time and size). Single-threaded use.
//
// Tested by tests/platform/file_identity_test.cpp.
#pragma once

#include <cstdint>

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

// Identity of the file behind descriptor d (kind 1 for a disk file).
void file_identity(file_id* out, int d);
// Identity of the file a UTF-16 path names (kind 2 for a disk file). Opens
// the path for no access (nothing blocks, not even a FIFO) and closes it.
void file_identity_of_path(file_id* out, const char16_t* path);
// 1 when both have the same non-zero kind and equal words 1 to 5, else 0.
int file_identity_equal(const file_id* a, const file_id* b);

// Test seam: forget the resolved identity query (the next identity resolves
// it again, so a hidden export takes the fallback).
void file_identity_reset();
