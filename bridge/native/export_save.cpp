// Where a saved workspace export is written (managed/KelvroWorkspace.cs),
// reached through DllImport.
//
// The runtime's assembly writer takes a folder and a file name: it removes
// the name and opens it again with O_CREAT | O_TRUNC, following a link that
// anyone who can write the folder puts back in between, and then changes
// that file's mode. So it never writes into the target folder, which may be
// one other users can write: it writes into a staging folder of its own, a
// new folder (mode 0700) in the caller's private folder "exports" of the
// user's runtime directory (winapi_private_folder), where nobody else can add
// a name. The finished file is then published into the target
// folder: its bytes go to a new file under a random name there, created
// exclusively and never through a link (O_EXCL | O_NOFOLLOW, owner-only until
// complete), which takes the staged file's mode, is made durable and is
// renamed over the target name. A rename replaces the name itself and never
// follows what it held, so a link planted there at any moment is replaced,
// not written through. A failure leaves the target name as it was and no
// file of ours behind.
//
// Exports: netgate_StagingFolderName, netgate_CreateStagingFolder,
// netgate_PublishFile, netgate_RemoveStagingFolder. Tested by tests/bridge/bridge_export_test.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "winapi/private_dir.h"
#include "winapi/utf_coder.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The staging folders' folder inside the user's runtime directory.
const char* const kPrivateFolder = "exports";

// Closes a descriptor on every path out.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

bool utf8_of(const char16_t* s, std::string& out) { return s != nullptr && utf16_to_utf8_exact(s, out); }

bool random_hex(std::string* out) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) return false;
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
  *out = text;
  return true;
}

bool copy_all(int from, int to) {
  static thread_local char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      done += w;
    }
  }
}

void split(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Writes the path of a new staging folder (UTF-16, terminated) into buffer:
// a random name in the caller's private folder "exports" of the user's
// runtime directory (winapi/private_dir.h), not yet created (the runtime
// takes the folder when the export is declared and writes there only when
// it is saved). 0, or the errno with the reason written into buffer instead
// (ERANGE when the path does not fit in `units`).
NETGATE_EXPORT int32_t netgate_StagingFolderName(char16_t* buffer, int32_t units) {
  if (buffer == nullptr || units <= 0) return EINVAL;
  auto answer = [&](const std::string& text, int32_t error) {
    std::u16string wide = utf8_to_utf16(text);
    if (wide.size() >= size_t(units)) {
      if (error == 0) error = ERANGE;
      wide.resize(size_t(units) - 1);
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
    return error;
  };
  std::string why;
  const std::string base = winapi_private_folder(kPrivateFolder, &why);
  if (base.empty()) return answer(why, errno != 0 ? errno : EACCES);
  std::string hex;
  if (!random_hex(&hex)) return answer("no random name for the staging folder", errno);
  return answer(base + "/export-" + hex, 0);
}

// Creates the staging folder `path` (mode 0700; one that exists fails with
// EEXIST, so nothing left by anyone is used): 0, or the errno.
NETGATE_EXPORT int32_t netgate_CreateStagingFolder(const char16_t* path_text) {
  std::string path;
  if (!utf8_of(path_text, path)) return EINVAL;
  return mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

// Publishes the finished file `staged` under the name `target` as described
// above: 0, or the errno of the failing step (the target name untouched).
NETGATE_EXPORT int32_t netgate_PublishFile(const char16_t* staged_text, const char16_t* target_text) {
  std::string staged, target, folder_path, name;
  if (!utf8_of(staged_text, staged) || !utf8_of(target_text, target)) return EINVAL;
  split(target, &folder_path, &name);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  Descriptor source(open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat mode {};
  if (source.fd < 0) return errno;
  if (fstat(source.fd, &mode) != 0) return errno;
  if (!S_ISREG(mode.st_mode)) return EINVAL;
  Descriptor folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return errno;

  std::string temporary;
  Descriptor out(-1);
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    std::string hex;
    if (!random_hex(&hex)) return errno;
    temporary = "." + name + "." + hex;
    out.fd = openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) return errno;
  }
  if (out.fd < 0) return EEXIST;
  struct stat made {};
  int error = 0;
  if (fstat(out.fd, &made) != 0 || !copy_all(source.fd, out.fd) || fchmod(out.fd, mode.st_mode & 07777) != 0 ||
      fsync(out.fd) != 0 || renameat(folder.fd, temporary.c_str(), folder.fd, name.c_str()) != 0)
    error = errno != 0 ? errno : EIO;
  if (error != 0) {
    // Removes our temporary file while the name still holds it.
    struct stat now {};
    if (fstatat(folder.fd, temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
      unlinkat(folder.fd, temporary.c_str(), 0);
  }
  return error;
}

// Removes the staging folder `path` with the files in it (nobody else can
// have put any there). 0, or the errno.
NETGATE_EXPORT int32_t netgate_RemoveStagingFolder(const char16_t* path_text) {
  std::string path;
  if (!utf8_of(path_text, path)) return EINVAL;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    close(fd);
    return e;
  }
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") unlinkat(fd, n.c_str(), 0);
  }
  closedir(dir);
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}
