// Win32 stand-in: file handles and the file, pipe and lock calls the system's
// code makes on them.
//
// A file handle is a tagged value (0x4B46 in the top 16 bits, the descriptor
// number below) naming one Linux descriptor, so that descriptor 0 never reads
// as the null handle. `_get_osfhandle` (winapi/crt_io.h) hands out such a
// handle for a C-runtime descriptor without duplicating it; CloseHandle of a
// file handle closes its descriptor. A raw positive number (a file-mapping
// handle) names its descriptor too.
//
// File types (GetFileType): regular files, directories and block devices are
// FILE_TYPE_DISK; character devices FILE_TYPE_CHAR; FIFOs and sockets
// FILE_TYPE_PIPE; a descriptor with no file type (an eventfd, an epoll
// descriptor) FILE_TYPE_UNKNOWN with no error; a handle that names no open
// descriptor FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE. FILE_TYPE_REMOTE is
// never answered: Linux does not mark descriptors of network file systems.
//
// File information: the volume serial number is the device number packed
// into 32 bits the way the kernel packs it (minor low byte, 12 bits of major,
// the rest of the minor above), which is injective for every device number
// Linux hands out; the file index is the inode number; times are FILETIMEs
// (100 ns units since 1601-01-01 UTC).
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK): two
// descriptors opened separately conflict even in one process, as two handles
// do on the design platform. The layer keeps each handle's ranges as that
// platform does: a lock never waits (LOCKFILE_FAIL_IMMEDIATELY is the only
// mode offered), an exclusive lock never overlaps a range the same handle
// holds, shared locks of one handle may overlap, and an unlock must name
// exactly a range the handle holds (else ERROR_NOT_LOCKED). Locks are not
// mandatory: they bind only other lockers. A zero-length range is recorded
// and conflicts with nothing.
//
// Pipes: CreatePipe makes a Linux pipe; its handles are close-on-exec (the
// layer offers no handle inheritance; a child receives a pipe end only as a
// standard handle of CreateProcessW). PeekNamedPipe counts the bytes waiting
// (FIONREAD) and fails with ERROR_BROKEN_PIPE once the write end is closed
// and nothing is left; ReadFile of a pipe at that point fails the same way.
//
// Tested by tests/winapi/file_test.cpp.
#pragma once

#include "winapi/base.h"
#include "winapi/memory.h"  // SECURITY_ATTRIBUTES

constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;
constexpr DWORD FILE_TYPE_REMOTE = 0x8000;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);
typedef FILETIME* LPFILETIME;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 32);
typedef OVERLAPPED* LPOVERLAPPED;

// The handle of descriptor fd (fd >= 0), and back: the descriptor a file
// handle (or a raw positive descriptor number) names, -1 for anything else.
HANDLE winapi_file_handle(int fd);
int winapi_handle_descriptor(HANDLE handle);

// Opens a file. desired_access 0 opens the path itself without reading or
// writing (O_PATH: a FIFO or a device opens at once, nothing blocks); share
// modes are accepted and ignored (Linux has no share modes). Creation modes
// CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING.
// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, or
// ERROR_NO_UNICODE_TRANSLATION for a path holding a lone surrogate.
HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation, DWORD flags_and_attributes, HANDLE template_file);

// See the header comment. Sets the last error on every call: 0 for a known
// type and for a descriptor without one.
DWORD GetFileType(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
// The low 32 bits of the size (the high ones through size_high when given);
// INVALID_FILE_SIZE with the last error set on failure (0 when the size
// merely has those low bits).
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
// fsync; a descriptor that cannot be synchronised (a pipe, a terminal)
// has nothing to flush and succeeds.
BOOL FlushFileBuffers(HANDLE file);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped);

// A pipe of two close-on-exec handles; `size` is a hint (Linux sizes pipes).
BOOL CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);
// Bytes waiting in a pipe, without reading them (buffer and message counts
// are not offered: buffer must be null, *left is set to 0).
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD left);

// Byte-range locks (see the header comment). Failures: ERROR_LOCK_VIOLATION
// (held elsewhere, or overlapping this handle's exclusive range),
// ERROR_NOT_LOCKED (unlock of a range not held exactly), ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER (a range beyond 2^63 - 1), ERROR_LOCK_FAILED for a
// lock that must wait (no LOCKFILE_FAIL_IMMEDIATELY).
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD length_low, DWORD length_high,
                LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD length_low, DWORD length_high, LPOVERLAPPED overlapped);
// The older forms: always exclusive, never waiting.
BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high);
BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high);

// Test seam: while set, LockFileEx and UnlockFileEx fail with
// ERROR_CALL_NOT_IMPLEMENTED, as on a file system without them.
void winapi_set_lock_ex_unsupported(bool unsupported);
// Test seam: the next lock or unlock call that reaches a range (after the
// unsupported check) fails with `error`, once; 0 cancels.
void winapi_fail_next_lock(DWORD error);

// Drops the lock records of descriptor fd. `_close` and CloseHandle call it;
// a descriptor closed behind the layer's back (plain close) leaves records
// that a later file with the same descriptor number and inode would inherit.
void winapi_forget_descriptor(int fd);
