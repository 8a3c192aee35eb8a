// Win32 stand-in: file handles, file types and information, reads, writes,
// pipes and byte-range locks over Linux descriptors (see file.h).
//
// Divisions: (1) handles; (2) CreateFileW; (3) type, information, times,
// size, flush; (4) reads, writes, pipes; (5) locks with the per-handle range
// records.
//
// Tested by tests/winapi/file_test.cpp.
#include "winapi/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "winapi/internal.h"
#include "winapi/files.h"
#include "winapi/winerror.h"

using winapi_detail::set_error_from_errno;

// ---- (1) handles ----

namespace {
// A file handle holds this tag in its top 16 bits and the descriptor below: descriptor 5 is
// 0x4B46000000000005. The tag also keeps descriptor 0 from looking like a null handle. The 48-bit
// shift needs a 64-bit uintptr_t.
constexpr uintptr_t kFileTag = uintptr_t(0x4B46) << 48;
constexpr uintptr_t kTagMask = uintptr_t(0xFFFF) << 48;
}  // namespace

HANDLE winapi_file_handle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(kFileTag | uintptr_t(unsigned(fd)));
}

// Accepts a tagged handle or a bare positive number. An untagged 0 is a null handle and gives -1,
// as does INVALID_HANDLE_VALUE. Whether the descriptor is open is not tested here; callers do that
// through open_descriptor or through their own system call.
int winapi_handle_descriptor(HANDLE handle) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if ((v & kTagMask) == kFileTag) {
    const uintptr_t fd = v & ~kTagMask;
    // A payload too large for an int is refused, since cutting it down could name an unrelated
    // descriptor.
    return fd <= uintptr_t(INT_MAX) ? int(fd) : -1;
  }
  const intptr_t raw = reinterpret_cast<intptr_t>(handle);
  return raw > 0 && raw <= INT_MAX ? int(raw) : -1;
}

namespace {

// The descriptor of a handle that names an open one; else -1 with
// ERROR_INVALID_HANDLE.
int open_descriptor(HANDLE h) {
  const int fd = winapi_handle_descriptor(h);
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return fd;
}

FILETIME filetime_of(const timespec& t) {
  // 100 ns units since 1601-01-01: 11644473600 s before the Unix epoch.
  const int64_t units = (int64_t(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
  // A time before 1601 becomes 0; converting the negative count directly would give a date in the
  // far future.
  const uint64_t u = units < 0 ? 0 : uint64_t(units);
  // Low half first, then high half. The Unix epoch is 116444736000000000 units, which is
  // 0x019DB1DED53E8000: low 0xD53E8000, high 0x019DB1DE.
  return FILETIME{DWORD(u), DWORD(u >> 32)};
}

// The kernel's 32-bit packing of a device number (unique for every major
// below 4096 and minor below 2^20, which is all Linux hands out).
DWORD volume_serial_of(dev_t dev) {
  const uint32_t ma = major(dev), mi = minor(dev);
  // The minor number is split around the major: its low 8 bits stay at the bottom and the rest
  // moves above bit 20. Device 8:1 gives 0x801 and device 8:256 gives 0x100800.
  return (mi & 0xFF) | ((ma & 0xFFF) << 8) | ((mi & ~0xFFu) << 12);
}

}  // namespace

// ---- (2) CreateFileW ----

HANDLE CreateFileW(LPCWSTR path, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags_and_attributes, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p;
  if (!winapi_detail::path_to_utf8(path, p)) {
    set_error_from_errno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Without O_CLOEXEC a program started by exec would inherit the descriptor and keep the file
  // open.
  int flags = O_CLOEXEC;
  const bool rd = desired_access & GENERIC_READ, wr = desired_access & GENERIC_WRITE;
  if (!rd && !wr) {
    flags |= O_PATH;  // no access: name the file only (never opens a FIFO's ends)
  } else {
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    // The creation value is translated just when an access right is given; for the O_PATH case the
    // test after this block accepts OPEN_EXISTING alone, which also refuses unknown values.
    switch (creation) {
      case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
      case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
      case OPEN_EXISTING: break;
      case OPEN_ALWAYS: flags |= O_CREAT; break;
      case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
  }
  if ((flags & O_PATH) && creation != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);  // creating needs an access right
    return INVALID_HANDLE_VALUE;
  }
  const int fd = open(p.c_str(), flags, 0666);
  if (fd < 0) {
    set_error_from_errno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // The mark is tied to the descriptor number, so it can be set only after the open has succeeded.
  if (flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) winapi_detail::mark_delete_on_close(fd, p);
  SetLastError(ERROR_SUCCESS);
  return winapi_file_handle(fd);
}

// ---- (3) type, information, times, size, flush ----

DWORD GetFileType(HANDLE file) {
  const int fd = winapi_handle_descriptor(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // FILE_TYPE_UNKNOWN is returned both for a failure and for a descriptor without a file type;
  // clearing the last error lets the caller tell them apart.
  SetLastError(ERROR_SUCCESS);
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR:
    case S_IFBLK:
    case S_IFLNK: return FILE_TYPE_DISK;
    case S_IFCHR: return FILE_TYPE_CHAR;
    case S_IFIFO:
    case S_IFSOCK: return FILE_TYPE_PIPE;
    default: return FILE_TYPE_UNKNOWN;  // no file type (eventfd, epoll, ...): no error
  }
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const int fd = winapi_handle_descriptor(file);
  struct statx sx;
  if (fd < 0 || !info) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, including one
  // opened with O_PATH. statx is used because fstat gives no creation time.
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION r{};
  const bool dir = S_ISDIR(sx.stx_mode);
  r.dwFileAttributes = dir ? FILE_ATTRIBUTE_DIRECTORY : 0;
  // Read-only means that owner, group and others all lack the write bit: 0444 sets it, 0644 does
  // not. The rights of the calling user play no part.
  if (!(sx.stx_mode & 0222)) r.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands alone, so it is set just when no other attribute was.
  if (!r.dwFileAttributes) r.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  auto ts = [](const statx_timestamp& t) { return timespec{time_t(t.tv_sec), long(t.tv_nsec)}; };
  r.ftLastAccessTime = filetime_of(ts(sx.stx_atime));
  r.ftLastWriteTime = filetime_of(ts(sx.stx_mtime));
  // A file system that records no creation time leaves STATX_BTIME out of the result mask; the
  // last write time then takes its place.
  r.ftCreationTime = (sx.stx_mask & STATX_BTIME) ? filetime_of(ts(sx.stx_btime)) : r.ftLastWriteTime;
  r.dwVolumeSerialNumber = volume_serial_of(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  // Sizes and file indexes are split into 32-bit halves: 5 GiB is 0x140000000, giving high 1 and
  // low 0x40000000.
  r.nFileSizeHigh = DWORD(sx.stx_size >> 32);
  r.nFileSizeLow = DWORD(sx.stx_size);
  r.nNumberOfLinks = sx.stx_nlink;
  r.nFileIndexHigh = DWORD(sx.stx_ino >> 32);
  r.nFileIndexLow = DWORD(sx.stx_ino);
  *info = r;
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FALSE;
  if (creation) *creation = info.ftCreationTime;
  if (last_access) *last_access = info.ftLastAccessTime;
  if (last_write) *last_write = info.ftLastWriteTime;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  const int fd = winapi_handle_descriptor(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size_high) *size_high = DWORD(size >> 32);
  // A file of 4294967295 bytes has a low half equal to INVALID_FILE_SIZE. The cleared last error
  // is what marks that result as a size and not a failure.
  SetLastError(ERROR_SUCCESS);
  return DWORD(size);
}

BOOL FlushFileBuffers(HANDLE file) {
  const int fd = open_descriptor(file);
  if (fd < 0) return FALSE;
  // fsync gives EINVAL or EROFS for descriptors that do not support syncing, such as pipes; there
  // is nothing to write out, so the call counts as successful.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

// ---- (4) reads, writes, pipes ----

namespace {
bool is_pipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}
}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read_count, LPOVERLAPPED) {
  // The count is cleared before the first check, so failures, end of file included, leave 0 in it
  // and not an old value.
  if (read_count) *read_count = 0;
  const int fd = open_descriptor(file);
  if (fd < 0) return FALSE;
  ssize_t n;
  do n = read(fd, buffer, to_read);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  // A read of 0 bytes from a pipe or socket means that the other side has closed, which is
  // reported as a failure. On a regular file it is the end of the file and succeeds with count 0.
  // A request for 0 bytes says nothing about either and is left out.
  if (n == 0 && to_read > 0 && is_pipe(fd)) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  if (read_count) *read_count = DWORD(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  const int fd = open_descriptor(file);
  if (fd < 0) return FALSE;
  ssize_t n;
  do n = write(fd, buffer, to_write);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  // A write may take fewer bytes than asked and still succeed, so the caller must look at this
  // count.
  if (written) *written = DWORD(n);
  return TRUE;
}

BOOL CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe, LPSECURITY_ATTRIBUTES, DWORD) {
  int fds[2];
  if (!read_pipe || !write_pipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pipe2(fds, O_CLOEXEC) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  *read_pipe = winapi_file_handle(fds[0]);
  *write_pipe = winapi_file_handle(fds[1]);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD, LPDWORD read_count, LPDWORD available, LPDWORD left) {
  const int fd = open_descriptor(pipe);
  if (fd < 0) return FALSE;
  // FIONREAD tells how many bytes wait but does not copy them, so a request for the data itself is
  // refused.
  if (buffer) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  // A hang-up matters just when nothing is waiting: bytes left by a writer that has closed must
  // still be reported so that they can be read. The zero timeout keeps poll from blocking.
  if (count == 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP)) {
      SetLastError(ERROR_BROKEN_PIPE);  // the write end is closed and nothing is left
      return FALSE;
    }
  }
  if (read_count) *read_count = 0;
  if (available) *available = DWORD(count);
  if (left) *left = 0;
  return TRUE;
}

// ---- (5) locks ----

namespace {

// One range locked through a descriptor. Device and inode identify the file the descriptor named
// at that time, which lets prune_locked notice that the number now belongs to another file.
struct LockRecord {
  int fd;
  dev_t dev;
  ino_t ino;
  uint64_t offset;
  uint64_t length;
  bool exclusive;
};

std::mutex lock_mu;
// The kernel does not set locks of one open file description against each other: a second lock
// would replace the first instead of failing. These records are what makes overlapping locks
// through the same handle conflict.
std::vector<LockRecord> lock_records;  // guarded by lock_mu
// Affects LockFileEx and UnlockFileEx alone; LockFile and UnlockFile keep working, so a caller's
// fallback to them can be exercised.
bool lock_ex_unsupported = false;
DWORD next_lock_failure = 0;

// The seam's failure for this call, once.
bool injected_failure() {
  if (!next_lock_failure) return false;
  SetLastError(next_lock_failure);
  next_lock_failure = 0;
  return true;
}

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
  // Ranges are half open: 10 bytes at 0 overlap 1 byte at 9 but not 5 bytes at 10. An empty range
  // overlaps nothing. The sums cannot wrap, because ranges reach this point after range_ok or
  // after matching a record that passed it.
  return alen && blen && a < b + blen && b < a + alen;
}

// Drops records of fd that belong to a file fd no longer names (closed and
// reused behind the layer's back). Caller holds lock_mu.
void prune_locked(int fd, const struct stat& st) {
  std::erase_if(lock_records, [&](const LockRecord& r) {
    return r.fd == fd && (r.dev != st.st_dev || r.ino != st.st_ino);
  });
}

bool ofd_lock(int fd, short type, uint64_t offset, uint64_t length) {
  // The zeroing matters: F_OFD_SETLK requires l_pid to be 0. The call does not wait; a conflict
  // fails at once. A length of 0 would mean up to the end of the file, so callers must not pass an
  // empty range.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Checks the range: both ends must fit an off_t (Linux's limit).
bool range_ok(uint64_t offset, uint64_t length) {
  // Written as a subtraction because offset + length could wrap around in 64 bits; the first test
  // guarantees that the subtraction itself does not.
  return offset <= uint64_t(INT64_MAX) && length <= uint64_t(INT64_MAX) - offset;
}

BOOL lock_range(HANDLE file, bool exclusive, bool fail_immediately, uint64_t offset, uint64_t length) {
  if (injected_failure()) return FALSE;
  const int fd = open_descriptor(file);
  if (fd < 0) return FALSE;
  if (!range_ok(offset, length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!fail_immediately) {
    SetLastError(ERROR_LOCK_FAILED);  // the layer never waits for a lock
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  // Held from the conflict test until the record is added; otherwise two threads could both pass
  // the test and lock the same range through one descriptor.
  std::lock_guard<std::mutex> g(lock_mu);
  prune_locked(fd, st);
  // Two shared ranges may overlap; an exclusive one conflicts with whatever it overlaps. Records
  // of other descriptors are skipped, as the kernel judges those below.
  for (const LockRecord& r : lock_records)
    if (r.fd == fd && (exclusive || r.exclusive) && overlaps(r.offset, r.length, offset, length)) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
  // An empty range is recorded but not given to the kernel, which would lock through to the end of
  // the file. EAGAIN or EACCES means that another open of the file holds a conflicting lock.
  if (length && !ofd_lock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, length)) {
    const int e = errno;
    SetLastError(e == EAGAIN || e == EACCES ? DWORD(ERROR_LOCK_VIOLATION)
                 : e == ENOLCK               ? DWORD(ERROR_LOCK_FAILED)
                                             : winapi_detail::error_from_errno(e));
    return FALSE;
  }
  lock_records.push_back({fd, st.st_dev, st.st_ino, offset, length, exclusive});
  return TRUE;
}

BOOL unlock_range(HANDLE file, uint64_t offset, uint64_t length) {
  if (injected_failure()) return FALSE;
  const int fd = open_descriptor(file);
  if (fd < 0) return FALSE;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(lock_mu);
  prune_locked(fd, st);
  // Offset and length must match one earlier lock exactly: after locking 10 bytes at 0, unlocking
  // 5 bytes at 0 gives ERROR_NOT_LOCKED. If the same shared range was locked twice, one record
  // goes per call.
  auto it = std::find_if(lock_records.begin(), lock_records.end(), [&](const LockRecord& r) {
    return r.fd == fd && r.offset == offset && r.length == length;
  });
  if (it == lock_records.end()) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  lock_records.erase(it);
  // The kernel merges overlapping ranges of one description: release only
  // the parts that no remaining (shared) range of this handle still covers.
  std::vector<std::pair<uint64_t, uint64_t>> keep;  // [start, end) still held
  for (const LockRecord& r : lock_records)
    if (r.fd == fd && overlaps(r.offset, r.length, offset, length)) keep.push_back({r.offset, r.offset + r.length});
  std::sort(keep.begin(), keep.end());
  // Sweeps from the start of the range and unlocks the gaps between the kept ranges, which the
  // sort put in order. Releasing [0, 10) while [2, 4) and [6, 12) remain unlocks [0, 2) and [4,
  // 6); at then reaches 12 and the sweep stops.
  uint64_t at = offset;
  const uint64_t end = offset + length;
  for (const auto& [s, e] : keep) {
    if (s > at) ofd_lock(fd, F_UNLCK, at, std::min(s, end) - at);
    at = std::max(at, e);
    if (at >= end) break;
  }
  if (at < end) ofd_lock(fd, F_UNLCK, at, end - at);
  return TRUE;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 0 and high 1 give 4294967296.
uint64_t join(DWORD low, DWORD high) { return uint64_t(high) << 32 | low; }

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD length_low, DWORD length_high, LPOVERLAPPED overlapped) {
  if (lock_ex_unsupported) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The OVERLAPPED record serves just to carry the 64-bit offset. Without
  // LOCKFILE_FAIL_IMMEDIATELY, lock_range refuses the request instead of waiting.
  return lock_range(file, flags & LOCKFILE_EXCLUSIVE_LOCK, flags & LOCKFILE_FAIL_IMMEDIATELY,
                    join(overlapped->Offset, overlapped->OffsetHigh), join(length_low, length_high));
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD length_low, DWORD length_high, LPOVERLAPPED overlapped) {
  if (lock_ex_unsupported) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return unlock_range(file, join(overlapped->Offset, overlapped->OffsetHigh), join(length_low, length_high));
}

BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high) {
  // This older form has no flags: the lock is exclusive and a conflict fails at once.
  return lock_range(file, true, true, join(offset_low, offset_high), join(length_low, length_high));
}

BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high) {
  return unlock_range(file, join(offset_low, offset_high), join(length_low, length_high));
}

void winapi_set_lock_ex_unsupported(bool unsupported) { lock_ex_unsupported = unsupported; }
void winapi_fail_next_lock(DWORD error) { next_lock_failure = error; }

// Must run when a descriptor is closed. If the number is reused for the same file, device and
// inode match, prune_locked keeps the stale records, and new locks would fail against ranges that
// nobody holds. The kernel locks are not touched here; they end when the last descriptor of the
// open file is closed.
void winapi_forget_descriptor(int fd) {
  std::lock_guard<std::mutex> g(lock_mu);
  std::erase_if(lock_records, [&](const LockRecord& r) { return r.fd == fd; });
}
