// The checked walk of a path (see path_trust.h). Cost: one openat and one
// fstat per component, plus one readlinkat per link; at most 40 links.
// Tested by tests/winapi/path_trust_test.cpp.
#include "winapi/path_trust.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;

bool owned_by_caller_or_root(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// One descriptor, closed on every path out unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int e = errno;
      close(fd_);
      errno = e;
    }
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int fail(int error) {
  errno = error;
  return -1;
}

// Pushes the components of `text` onto `pending` so that the first is taken
// first (the stack is taken from its back); empty and "." components are
// dropped.
void push_components(const std::string& text, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
}

// Whether a folder passed (the root folder too) is as the rule asks. The
// strict rule asks more of the folder that holds the last component: that
// one is judged again when the last component is reached.
bool folder_allowed(const struct stat& st, PathTrust rule) {
  switch (rule) {
    case PathTrust::strict:
    case PathTrust::owned_folders: return owned_folder_status(st);
    case PathTrust::own_links: return true;
  }
  return false;
}

// Opens "/" as the walk's folder, as the rule asks of every folder; its
// status goes to `st`.
int open_root(PathTrust rule, struct stat& st) {
  Fd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return -1;
  if (fstat(root.get(), &st) != 0) return -1;
  if (!folder_allowed(st, rule)) return fail(EACCES);
  return root.release();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The strict rule's look at the last component `st`, held by the folder
// `holder`: both trusted, unless the last component is itself a folder,
// which then is the folder files are to be taken from.
bool strictly_trusted(const struct stat& st, const struct stat& holder) {
  return trusted_status(st) && (S_ISDIR(st.st_mode) || trusted_status(holder));
}

}  // namespace

bool trusted_status(const struct stat& st) { return owned_by_caller_or_root(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool owned_folder_status(const struct stat& st) {
  return owned_by_caller_or_root(st) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

int open_path_checked(int start, const char* path, int flags, PathTrust rule) {
  if (path == nullptr || (flags & O_CREAT) != 0) return fail(EINVAL);
  if (path[0] == 0) return fail(ENOENT);
  const bool absolute = path[0] == '/';
  if (rule != PathTrust::own_links && !absolute) return fail(EINVAL);

  struct stat folder_st {};  // the status of `folder`, for the strict rule's last look
  Fd folder(absolute ? open_root(rule, folder_st) : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  std::vector<std::string> pending;
  push_components(path, pending);
  if (pending.empty()) pending.push_back(".");  // the start folder itself
  int links = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    Fd node(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) return -1;
    struct stat st {};
    if (fstat(node.get(), &st) != 0) return -1;

    if (S_ISLNK(st.st_mode)) {
      if (!owned_by_caller_or_root(st)) return fail(EPERM);
      if (++links > kMaxLinks) return fail(ELOOP);
      char text[PATH_MAX];
      const ssize_t n = readlinkat(node.get(), "", text, sizeof text - 1);
      if (n < 0) return -1;
      if (n == 0) return fail(ENOENT);
      text[n] = 0;
      if (text[0] == '/') {
        folder.reset(open_root(rule, folder_st));
        if (folder.get() < 0) return -1;
      }
      push_components(text, pending);
      if (pending.empty()) pending.push_back(".");  // the text named its own folder, or "/"
      continue;
    }

    if (!pending.empty()) {
      // A folder on the way.
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
      if (!folder_allowed(st, rule)) return fail(EACCES);
      folder.reset(node.release());
      folder_st = st;
      continue;
    }

    // The last component, and under the strict rule the folder that holds it
    // when it is a file.
    if (rule == PathTrust::strict && !strictly_trusted(st, folder_st)) return fail(EACCES);
    if ((flags & O_PATH) != 0) return node.release();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(EINVAL);
    Fd opened(openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return errno == ELOOP ? fail(EAGAIN) : -1;
    struct stat now {};
    if (fstat(opened.get(), &now) != 0) return -1;
    if (!same_file(now, st)) return fail(EAGAIN);
    if (rule == PathTrust::strict && !strictly_trusted(now, folder_st)) return fail(EACCES);
    return opened.release();
  }
  return fail(ENOENT);  // not reached: the last component always returns
}
