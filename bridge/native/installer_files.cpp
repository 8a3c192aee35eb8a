// The native services of the installer actions (managed/InstallerActions.cs),
// reached through DllImport:
// - netgate_GetNetInstallDir: the framework's install root from the registry
//   stand-in (HKEY_LOCAL_MACHINE "Software\Microsoft\.NetFramework", value
//   "InstallRoot"), read into at most 260 UTF-16 units with its terminator;
//   a longer value, a missing key or value, or a value that is not text counts
//   as none. KEY_WOW64_64KEY is accepted: a 64-bit process reads the same view
//   with or without it. Only a read: nothing is created or written.
// - the configuration files themselves, opened and replaced through folder
//   descriptors: netgate_TrustedEntry, netgate_OpenConfigFolder,
//   netgate_OpenConfigFile, netgate_ReadFile, netgate_CreateTemporary,
//   netgate_WriteFile, netgate_ReplaceFile, netgate_RemoveTemporary,
//   netgate_CloseFile.
//
// A framework tree may be writable by other users, and the action runs with
// the installer's rights. So no path is followed through a symbolic link
// that another user made, at any depth: a link is followed only when the
// caller or the superuser owns it (either could have written the target
// directly), and its text is walked the same way, so another user's link
// inside the text of a trusted one is refused too. Every step opens one name
// relative to the folder descriptor of the step before, and a link is read
// from the link itself, so a link swapped in after a check is never followed
// (winapi/path_trust.h). Opens never wait (a FIFO named machine.config is
// refused, not waited on). The new text goes to an owner-only temporary file
// made exclusively in the same folder, which takes the original's mode (and,
// where permitted, its owner) only when complete, and is then renamed over
// the original in one step: a reader sees the old file or the new one, and
// no other user can read the text before it has the original's mode.
// Tested by tests/bridge/bridge_installer_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "winapi/path_trust.h"
#include "winapi/registry.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr REGSAM kKeyWow64_64Key = 0x100;
constexpr DWORD kInstallRootUnits = 260;

// Closes a registry key on every path out.
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

// Writes the install root into buffer (units >= 260) and answers its length
// in units, or -1 when there is none.
NETGATE_EXPORT int32_t netgate_GetNetInstallDir(int32_t is64bit, char16_t* buffer, int32_t units) {
  if (buffer == nullptr || units < int32_t(kInstallRootUnits)) return -1;
  REGSAM access = KEY_READ | (is64bit != 0 ? kKeyWow64_64Key : 0);
  KeyCloser key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NetFramework", 0, access, &key.key) != ERROR_SUCCESS)
    return -1;
  char16_t value[kInstallRootUnits] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key.key, u"InstallRoot", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
    return -1;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return -1;
  // The stored bytes need not carry a terminator; one must still fit.
  DWORD n = 0;
  DWORD stored = size / sizeof(char16_t);
  while (n < stored && value[n] != 0) n++;
  if (n >= kInstallRootUnits) return -1;
  for (DWORD i = 0; i < n; i++) buffer[i] = value[i];
  buffer[n] = 0;
  return int32_t(n);
}

namespace {

// Opens `path` relative to `folder` (AT_FDCWD for the working folder) one
// name at a time, following only links the caller or the superuser owns, at
// any depth (winapi/path_trust.h). -1 with errno (EPERM for another user's
// link, EINVAL for what is neither a file nor a folder).
int open_path(int folder, const char* path, int flags) {
  return open_path_checked(folder, path, flags, PathTrust::own_links);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// 1 when `path` names a folder (`directory` non-zero) or a regular file that
// is reached without following another user's link; else 0. For choosing
// the files; the opens below check again.
NETGATE_EXPORT int32_t netgate_TrustedEntry(const char* path, int32_t directory) {
  if (path == nullptr || path[0] == 0) return 0;
  const int fd = open_path(AT_FDCWD, path, O_PATH | (directory != 0 ? O_DIRECTORY : 0));
  if (fd < 0) return 0;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && (directory != 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
  close(fd);
  return ok ? 1 : 0;
}

// The descriptor of the folder `path`, or -errno.
NETGATE_EXPORT int32_t netgate_OpenConfigFolder(const char* path) {
  if (path == nullptr || path[0] == 0) return -EINVAL;
  const int fd = open_path(AT_FDCWD, path, O_PATH | O_DIRECTORY);
  return fd < 0 ? -errno : fd;
}

// The file `name` of the folder, open for reading and writing (a file that
// cannot be written fails here, before any work), or -errno; a regular file
// only (-EINVAL otherwise), never waited on.
NETGATE_EXPORT int32_t netgate_OpenConfigFile(int32_t folder, const char* name) {
  if (name == nullptr) return -EINVAL;
  const int fd = open_path(folder, name, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -EINVAL;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads up to `count` bytes into buffer + offset: the number read (0 at the
// end), or -errno.
NETGATE_EXPORT int32_t netgate_ReadFile(int32_t fd, uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) return -EINVAL;
  for (;;) {
    const ssize_t n = read(fd, buffer + offset, size_t(count));
    if (n >= 0) return int32_t(n);
    if (errno != EINTR) return -errno;
  }
}

// Creates the temporary file `name` in the folder, exclusively (never
// through a link) and owner-only: its descriptor, or -errno.
NETGATE_EXPORT int32_t netgate_CreateTemporary(int32_t folder, const char* name) {
  if (name == nullptr) return -EINVAL;
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? -errno : fd;
}

// Writes all `count` bytes of buffer + offset: 0, or the errno.
NETGATE_EXPORT int32_t netgate_WriteFile(int32_t fd, const uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) return EINVAL;
  for (int32_t done = 0; done < count;) {
    const ssize_t n = write(fd, buffer + offset + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += int32_t(n);
  }
  return 0;
}

// Gives the written temporary file the original's mode (and, where
// permitted, its owner), makes it durable and renames it over `name` in the
// folder: 0, or the errno of the failing step (the temporary file is then
// left for netgate_RemoveTemporary; the original is untouched).
NETGATE_EXPORT int32_t netgate_ReplaceFile(int32_t folder, int32_t temporary, const char* temporary_name,
                                           int32_t original, const char* name) {
  if (temporary_name == nullptr || name == nullptr) return EINVAL;
  struct stat st {};
  if (fstat(original, &st) != 0) return errno;
  // Only a privileged process can give a file away; the mode is what matters.
  if (fchown(temporary, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  if (fchmod(temporary, st.st_mode & 07777) != 0) return errno;
  if (fsync(temporary) != 0) return errno;
  if (renameat(folder, temporary_name, folder, name) != 0) return errno;
  return 0;
}

// Removes the temporary file `name` from the folder while that name still
// names the file open on `temporary`.
NETGATE_EXPORT void netgate_RemoveTemporary(int32_t folder, int32_t temporary, const char* name) {
  if (name == nullptr) return;
  struct stat open_file {}, named {};
  if (fstat(temporary, &open_file) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(open_file, named))
    unlinkat(folder, name, 0);
}

NETGATE_EXPORT void netgate_CloseFile(int32_t fd) {
  if (fd >= 0) close(fd);
}
