// Where a saved workspace export is written (managed/KelvroWorkspace.cs),
// reached through DllImport.
//
// The runtime's assembly writer takes a folder and a file name: it removes
// the name and opens it again with O_CREAT | O_TRUNC, following a link that
// anyone who can write the folder puts back in between, and then changes
// that file's mode. So it never writes into the target folder, which may be
// one other users can write: it writes into a staging folder of its own,
// made in the caller's private folder "exports" of the user's runtime
// directory (winapi_private_folder), where nobody else can add a name. The
// finished file is then published into the target folder: its bytes go to
// a new file under a random name there (".<name>.<16 hex digits>"), created
// exclusively and never through a link (O_EXCL | O_NOFOLLOW, owner-only
// until complete), which takes the staged file's mode, is made durable and
// is renamed over the target name. A rename replaces the name itself and
// never follows what it held, so a link planted there at any moment is
// replaced, not written through. A failure leaves the target name as it was
// and no file of ours behind.
//
// What a save killed on the way leaves is removed by the next save. Each
// save claims its work (work_claims.h): the staging folder
// "export-<16 hex digits>" is created and locked before anything is
// written, and held until it is removed; it holds the folder the runtime
// writes in ("assembly") and, once publishing starts, a note ("target") of
// the target's folder and name, written before the publish temporary is
// created there; the publish temporary is locked from its creation until
// it is renamed. A save first sweeps the "exports" folder: each staging
// folder nobody holds (its save died) is removed with what it holds, and,
// following its note, the publish temporaries of that name in that folder
// that nobody holds and that are the caller's own single-name files. A
// live save's files, and anything of another user's, are left alone. The
// same sweep is registered with the runtime directory
// (winapi_private_folder_sweep), so that a fallback runtime directory that
// nobody uses any more goes with what dead saves left in it and beside
// their targets. The "exports" folder is reopened at each step through the
// checked walk (a private folder of the caller's) and used through that
// descriptor.
//
// Exports: netgate_StagingFolderName, netgate_CreateStagingFolder,
// netgate_PublishFile, netgate_RemoveStagingFolder. Tested by
// tests/bridge/bridge_export_test.cpp.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bridge/native/work_claims.h"
#include "winapi/path_trust.h"
#include "winapi/private_dir.h"
#include "winapi/utf_coder.h"
#include "winapi/unique_fd.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The staging folders' folder inside the user's runtime directory.
const char* const kPrivateFolder = "exports";
// Inside a staging folder: the runtime's folder, and the note of the target.
const char* const kRuntimeFolder = "assembly";
const char* const kTargetNote = "target";
// The longest note read back (a folder path and a name).
constexpr off_t kMaxNote = 65536;

bool utf8_of(const char16_t* s, std::string& out) { return s != nullptr && utf16_to_utf8_exact(s, out); }

bool random_hex(std::string* out) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) return false;
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
  *out = text;
  return true;
}

bool write_all(int fd, const char* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    done += size_t(w);
  }
  return true;
}

bool copy_all(int from, int to) {
  static thread_local char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, buffer, size_t(n))) return false;
  }
}

void split(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool plain_name(const std::string& s) { return !s.empty() && s.find('/') == std::string::npos && s != "." && s != ".."; }

// The parts of a runtime folder's path ".../exports/export-<hex>/assembly":
// the "exports" folder and the staging folder's name. False for any other
// path.
bool staging_parts(const std::string& runtime_folder, std::string* exports, std::string* staging) {
  std::string above, inner;
  split(runtime_folder, &above, &inner);
  if (inner != kRuntimeFolder) return false;
  split(above, exports, staging);
  return plain_name(*staging) && (*exports)[0] == '/';
}

// "export-" and 16 hexadecimal digits: a staging folder's name.
bool staging_name(const std::string& name) {
  const std::string prefix = "export-";
  std::string base;
  return name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0 &&
         split_random_suffix("." + name.substr(prefix.size()), &base) && base.empty();
}

// Publish temporaries of the target name `name`: ".<name>.<16 hex>".
LeftoverRule publish_temporaries(const std::string& name) {
  LeftoverRule rule;
  rule.matches = [name](const std::string& entry) {
    std::string base;
    return split_random_suffix(entry, &base) && base == "." + name;
  };
  return rule;
}

// Follows the note of the dead staging folder open as `staging`: removes
// the publish temporaries its save may have left in the target's folder.
void sweep_noted_target(int staging) {
  UniqueFd note(openat(staging, kTargetNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (note.get() < 0 || fstat(note.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxNote) return;
  std::string text(size_t(st.st_size), '\0');
  if (pread(note.get(), text.data(), text.size(), 0) != ssize_t(text.size())) return;
  const size_t zero = text.find('\0');
  if (zero == std::string::npos) return;
  const std::string folder = text.substr(0, zero), name = text.substr(zero + 1);
  if (folder.empty() || folder[0] != '/' || !plain_name(name)) return;
  // Only links of the caller's or root's are followed to the folder.
  UniqueFd target(open_path_checked(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY, PathTrust::own_links));
  if (target.get() >= 0) sweep_leftovers(target.get(), publish_temporaries(name));
}

// Staging folders of saves that died, with what they left.
LeftoverRule dead_staging_folders() {
  LeftoverRule rule;
  rule.matches = staging_name;
  rule.folder = true;
  rule.before_removal = sweep_noted_target;
  return rule;
}

// The sweep of the "exports" folder of a fallback runtime directory that
// nobody uses any more (winapi_private_folder_sweep), registered as this
// library is loaded.
void sweep_exports(int folder) { sweep_leftovers(folder, dead_staging_folders()); }
const bool sweep_registered = (winapi_private_folder_sweep(kPrivateFolder, sweep_exports), true);

void pause_briefly() {
  const timespec two_ms{0, 2'000'000};
  nanosleep(&two_ms, nullptr);
}

}  // namespace

// Writes the path of a new runtime folder (UTF-16, terminated) into buffer:
// the folder "assembly" of a staging folder with a random name in the
// caller's private folder "exports" of the user's runtime directory
// (winapi/private_dir.h), not yet created (the runtime takes the folder when
// the export is declared and writes there only when it is saved). 0, or the
// errno with the reason written into buffer instead (ERANGE when the path
// does not fit in `units`).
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
  return answer(base + "/export-" + hex + "/" + kRuntimeFolder, 0);
}

// Makes the staging folder of the runtime folder `path` (a path given by
// netgate_StagingFolderName), claimed by this process, and the runtime
// folder in it (both mode 0700; a staging folder that exists fails with
// EEXIST, so nothing left by anyone is used). First removes what saves that
// died left (see above). 0 with the claim's descriptor in *claim (held
// until netgate_RemoveStagingFolder), or the errno.
NETGATE_EXPORT int32_t netgate_CreateStagingFolder(const char16_t* path_text, int32_t* claim) {
  std::string path, exports_path, staging;
  if (claim == nullptr || !utf8_of(path_text, path) || !staging_parts(path, &exports_path, &staging)) return EINVAL;
  *claim = -1;
  UniqueFd exports(open_private_folder(exports_path));
  if (exports.get() < 0) return errno;
  sweep_leftovers(exports.get(), dead_staging_folders());
  // Another save's sweep may take the new folder before it is locked; it
  // removes it at once (until then the name still exists), and the name is
  // free again.
  int fd = -1;
  bool lost = false;
  for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
    fd = claim_new_folder(exports.get(), staging);
    if (fd >= 0) break;
    if (errno == EAGAIN) lost = true;
    else if (errno != EEXIST || !lost) return errno;
    pause_briefly();
  }
  if (fd < 0) return EAGAIN;
  if (mkdirat(fd, kRuntimeFolder, 0700) != 0) {
    const int e = errno;
    remove_claimed_folder(exports.get(), staging, fd);
    close(fd);
    return e;
  }
  *claim = fd;
  return 0;
}

// Publishes the finished file `staged` under the name `target` as described
// above, noting the target in the staging folder `claim` first: 0, or the
// errno of the failing step (the target name untouched).
NETGATE_EXPORT int32_t netgate_PublishFile(const char16_t* staged_text, const char16_t* target_text, int32_t claim) {
  std::string staged, target, folder_path, name;
  if (!utf8_of(staged_text, staged) || !utf8_of(target_text, target) || claim < 0) return EINVAL;
  split(target, &folder_path, &name);
  if (!plain_name(name) || folder_path[0] != '/') return EINVAL;
  // The staged file, reached from the claim (the staging folder this save
  // made and holds) without following anything.
  std::string staged_folder, staged_name;
  split(staged, &staged_folder, &staged_name);
  if (!plain_name(staged_name)) return EINVAL;
  UniqueFd runtime(openat(claim, kRuntimeFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (runtime.get() < 0) return errno;
  UniqueFd source(openat(runtime.get(), staged_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat mode {};
  if (source.get() < 0) return errno;
  if (fstat(source.get(), &mode) != 0) return errno;
  if (!S_ISREG(mode.st_mode)) return EINVAL;
  UniqueFd folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno;

  // The note comes first: a save that dies from here on leaves a temporary
  // the next save can find.
  {
    const std::string note = folder_path + std::string(1, '\0') + name;
    UniqueFd out(openat(claim, kTargetNote, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0 || !write_all(out.get(), note.data(), note.size())) return errno != 0 ? errno : EIO;
  }

  std::string temporary;
  UniqueFd out(-1);
  for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
    std::string hex;
    if (!random_hex(&hex)) return errno;
    temporary = "." + name + "." + hex;
    out.reset(claim_new_file(folder.get(), temporary));
    if (out.get() < 0 && errno != EEXIST && errno != EAGAIN) return errno;
  }
  if (out.get() < 0) return EEXIST;
  struct stat made {};
  int error = 0;
  if (fstat(out.get(), &made) != 0 || !copy_all(source.get(), out.get()) || fchmod(out.get(), mode.st_mode & 07777) != 0 ||
      fsync(out.get()) != 0 || renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
    error = errno != 0 ? errno : EIO;
  if (error != 0) {
    // Removes our temporary file while the name still holds it.
    struct stat now {};
    if (fstatat(folder.get(), temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
      unlinkat(folder.get(), temporary.c_str(), 0);
  }
  return error;  // the temporary's lock goes with its descriptor
}

// Removes the staging folder of the runtime folder `path` with everything
// in it (nobody else can have put anything there) and lets go of its claim.
// 0, or the errno.
NETGATE_EXPORT int32_t netgate_RemoveStagingFolder(const char16_t* path_text, int32_t claim) {
  UniqueFd held(claim);
  std::string path, exports_path, staging;
  if (!utf8_of(path_text, path) || !staging_parts(path, &exports_path, &staging) || claim < 0) return EINVAL;
  UniqueFd exports(open_private_folder(exports_path));
  if (exports.get() < 0) return errno;
  return remove_claimed_folder(exports.get(), staging, held.get());
}
