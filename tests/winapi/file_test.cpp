// File handles of the stand-in layer: file types with their last-error
// values, file information (serial, index, FILETIME), opening a path for no
// access, pipes, the kernel32 look-up, the C runtime's descriptor calls and
// the current directory and drive types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "winapi/crt_io.h"
#include "winapi/drive.h"
#include "winapi/file.h"
#include "winapi/module.h"
#include "winapi/winerror.h"

namespace {

// Checks file, pipe, module, descriptor and directory calls against real kernel objects, many of
// them made with plain POSIX calls. winapi_file_handle turns a descriptor into a handle and
// winapi_handle_descriptor turns it back, so a test can set up an object on one side and examine
// it on the other. Last error and errno carry the failure reasons and are read straight after the
// call concerned. The hidden export and the forced file system type outlast a single call, so the
// tests that set them also undo them.
TEST(FileHandles, TypesAndTheirLastErrors) {
  int p[2], s[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
  const int null_fd = open("/dev/null", O_RDONLY);
  const int ev = eventfd(0, 0);
  // Duplicating and closing at once gives a number with no open file behind it, valid as a test
  // value only while nothing else is opened before the loop.
  const int closed = dup(null_fd);
  close(closed);
  struct Row {
    int fd;
    DWORD type, error;
  };
  const Row rows[] = {
      {dir, FILE_TYPE_DISK, 0},         {null_fd, FILE_TYPE_CHAR, 0}, {p[0], FILE_TYPE_PIPE, 0},
      {s[0], FILE_TYPE_PIPE, 0},        {ev, FILE_TYPE_UNKNOWN, 0},  // no file type, no error
      {closed, FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
  };
  for (const Row& r : rows) {
    // With 999 set first, a row expecting 0 passes only if GetFileType itself clears the last
    // error. That is how a caller tells the eventfd from the closed descriptor, as both give
    // FILE_TYPE_UNKNOWN.
    SetLastError(999);
    EXPECT_EQ(GetFileType(winapi_file_handle(r.fd)), r.type) << r.fd;
    EXPECT_EQ(GetLastError(), r.error) << r.fd;
  }
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A plain cast would turn descriptor 0 into a null pointer, so the conversion must avoid null
  // and still lead back to 0.
  EXPECT_EQ(winapi_handle_descriptor(winapi_file_handle(0)), 0) << "descriptor 0 is no null handle";
  EXPECT_NE(winapi_file_handle(0), nullptr);
  for (int fd : {p[0], p[1], s[0], s[1], dir, null_fd, ev}) close(fd);
}

TEST(FileHandles, InformationSerialIndexAndTimes) {
  char tmpl[] = "/tmp/winfileXXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // The size 3 * 2^32 + 9 gives the halves 3 and 9, so swapped or cut-off halves show up. The file
  // is only extended, with no data written.
  ASSERT_EQ(ftruncate(fd, (off_t(3) << 32) + 9), 0);
  const timespec t[2] = {{0, UTIME_OMIT}, {0, 0}};  // the Unix epoch
  ASSERT_EQ(futimens(fd, t), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(winapi_file_handle(fd), &info));
  const uint32_t ma = major(st.st_dev), mi = minor(st.st_dev);
  // The low 8 minor bits stay at the bottom, the major number starts at bit 8 and the other minor
  // bits move up to bit 20. Device 8:1 gives 0x801 and 8:257 gives 0x100801, where keeping only 8
  // minor bits would make them equal.
  EXPECT_EQ(info.dwVolumeSerialNumber, (mi & 0xFF) | (ma << 8) | ((mi & ~0xFFu) << 12));
  EXPECT_EQ(info.nFileIndexHigh, uint32_t(uint64_t(st.st_ino) >> 32));
  EXPECT_EQ(info.nFileIndexLow, uint32_t(st.st_ino));
  EXPECT_EQ(info.nFileSizeHigh, 3u);
  EXPECT_EQ(info.nFileSizeLow, 9u);
  // 134,774 days of 86,400 seconds are 11,644,473,600 seconds, times 10,000,000 units each.
  const uint64_t epoch = 116444736000000000ull;  // 1970 in 100 ns units since 1601
  EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, uint32_t(epoch));
  EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, uint32_t(epoch >> 32));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(winapi_file_handle(fd), &high), 9u);
  EXPECT_EQ(high, 3u);
  FILETIME w;
  ASSERT_TRUE(GetFileTime(winapi_file_handle(fd), nullptr, nullptr, &w));
  EXPECT_EQ(w.dwLowDateTime, uint32_t(epoch));
  EXPECT_TRUE(FlushFileBuffers(winapi_file_handle(fd)));
  // two devices that differ only above the kernel's 8 low minor bits
  EXPECT_NE(makedev(8, 1), makedev(8, 257));
  close(fd);
  unlink(tmpl);
}

TEST(FileHandles, NoAccessOpensAFifoAtOnceAndPathsRefuseLoneSurrogates) {
  const std::string fifo = "/tmp/winfile_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::u16string f16(fifo.begin(), fifo.end());
  // No writer has the FIFO open, so an ordinary blocking open for reading would hang the test
  // here.
  HANDLE h = CreateFileW(f16.c_str(), 0, 7, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_PIPE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h)) << "closed already";
  unlink(fifo.c_str());
  // 0xDC00 is the second half of a surrogate pair without its first half, so it has no valid UTF-8
  // form. The error must differ from that of a path that is merely absent.
  const char16_t lone[] = {u'/', u't', u'm', u'p', u'/', 0xDC00, 0};
  EXPECT_EQ(CreateFileW(lone, 0, 7, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(CreateFileW(u"/tmp/no-such-file-kelvro", 0, 7, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(Pipes, PeekReadAndTheBrokenEnd) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 8192));
  // Without close-on-exec, a program started later could inherit pipe ends, and a stray write end
  // would keep the reader from ever seeing the pipe break.
  EXPECT_EQ(fcntl(winapi_handle_descriptor(r), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  DWORD avail = 99, n = 0;
  ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(avail, 0u);
  ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
  ASSERT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(avail, 3u);
  // The three buffered bytes outlive the writer: the read asks for 4 and succeeds with 3. Only the
  // drained pipe reports ERROR_BROKEN_PIPE, for peek and read alike.
  CloseHandle(w);
  char buf[4];
  ASSERT_TRUE(ReadFile(r, buf, 4, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(ReadFile(r, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  CloseHandle(r);
}

TEST(Kernel32, LookUpByNameAndAHiddenExport) {
  HMODULE k = LoadLibraryW(u"KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetProcAddress(k, "GetFileInformationByHandle"),
            reinterpret_cast<FARPROC>(&GetFileInformationByHandle));
  // Only the look-up by name is affected, which lets a test act as if the system lacked the
  // function.
  winapi_hide_export("GetFileInformationByHandle", true);
  EXPECT_EQ(GetProcAddress(k, "GetFileInformationByHandle"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  winapi_hide_export("GetFileInformationByHandle", false);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_EQ(LoadLibraryW(u"user32"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(CrtDescriptors, HandlesModesAndTerminals) {
  const int fd = open("/dev/null", O_RDWR);
  EXPECT_EQ(_isatty(fd), 1) << "any character device";
  const intptr_t h = _get_osfhandle(fd);
  EXPECT_EQ(winapi_handle_descriptor(reinterpret_cast<HANDLE>(h)), fd);
  EXPECT_EQ(_setmode(fd, _O_BINARY), _O_TEXT);
  // A refused mode must change nothing: the next valid call still returns _O_BINARY as the
  // previous mode.
  EXPECT_EQ(_setmode(fd, 0x1234), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_setmode(fd, _O_TEXT), _O_BINARY);
  // The handle leads back to the same descriptor, not a new one, so a single _close is enough. The
  // mode passed here takes effect too, as the next _setmode shows.
  EXPECT_EQ(_open_osfhandle(h, _O_BINARY), fd);
  EXPECT_EQ(_setmode(fd, _O_TEXT), _O_BINARY);
  EXPECT_EQ(_close(fd), 0);
  errno = 0;
  // The number is stale from here on, and the calls must notice it: two return -1, while _isatty
  // answers 0.
  EXPECT_EQ(_get_osfhandle(fd), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(_setmode(fd, _O_TEXT), -1);
  EXPECT_EQ(_isatty(fd), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(_isatty(p[0]), 0);
  close(p[0]);
  close(p[1]);
}

TEST(Directories, DriveSpecsKeepTheDirectoryAndRootsAreSlash) {
  char16_t buf[4096];
  const DWORD n = GetCurrentDirectoryW(4096, buf);
  ASSERT_GT(n, 0u);
  // The count leaves out the terminator on success but includes it when the buffer is too small.
  // For "/tmp", a buffer of 4 returns 5 and a buffer of 5 returns 4, so a result below the buffer
  // size means success.
  EXPECT_EQ(GetCurrentDirectoryW(n, buf), n + 1) << "too small: the units needed";
  EXPECT_EQ(GetCurrentDirectoryW(n + 1, buf), n);
  const std::u16string before(buf);
  // A bare drive is accepted even though no such drive exists, and the directory stays as it was.
  EXPECT_TRUE(SetCurrentDirectoryW(u"Q:"));
  GetCurrentDirectoryW(4096, buf);
  EXPECT_EQ(std::u16string(buf), before);
  EXPECT_FALSE(SetCurrentDirectoryW(u"/no/such/dir"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetDriveTypeW(u"C:/"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"/no/such/dir"), DRIVE_NO_ROOT_DIR);
  winapi_force_fs_type(0xFF534D42);  // CIFS
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_REMOTE);
  // Zero ends the override, so later drive queries see the real file system again.
  winapi_force_fs_type(0);
}

}  // namespace
