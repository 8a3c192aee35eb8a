// The checked walk of a path (see path_trust.h). Cost: one openat and one
// fstat per component, plus one readlinkat per link; at most 40 links.
// Tested by tests/winapi/path_trust_test.cpp.
#include "winapi/path_trust.h"

#include "winapi/group_write.h"
#include "winapi/shown_text.h"
#include "winapi/unique_fd.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;

bool owned_by_caller_or_root(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

int fail(int error) {
  errno = error;
  return -1;
}

// Fails with `error` and, when the caller asked, the reason.
int refuse(int error, std::string* why, const std::string& text) {
  if (why) *why = text;
  return fail(error);
}

// The path shown in a reason: `folder` and one more name.
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name == "..") {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return folder + "/..";
    return slash == 0 ? "/" : folder.substr(0, slash);
  }
  return folder.back() == '/' ? folder + name : folder + "/" + name;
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

// Why the node `st` (open as `fd`, shown as `shown`) is not as a trusted
// node or an owned folder must be: empty when it is. `sticky_helps` for a
// folder passed (others may write in it when it is sticky).
std::string ownership_problem(const struct stat& st, int fd, const std::string& shown, bool sticky_helps) {
  if (!owned_by_caller_or_root(st))
    return shown + " belongs to " + user_text(st.st_uid) + "; it must belong to this user or to root";
  return others_write_problem(st, fd, shown, sticky_helps);
}

// Whether a folder passed (the root folder too) is as the rule asks: empty
// when it is, else why not. The strict rule asks more of the folder that
// holds the last component: that one is judged again when the last
// component is reached.
std::string folder_problem(const struct stat& st, int fd, const std::string& shown, PathTrust rule) {
  switch (rule) {
    case PathTrust::strict:
    case PathTrust::owned_folders: return ownership_problem(st, fd, shown, true);
    case PathTrust::own_links: return "";
  }
  return "unknown rule";
}

// Opens "/" as the walk's folder, as the rule asks of every folder; its
// status goes to `st`.
int open_root(PathTrust rule, struct stat& st, std::string* why) {
  UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return -1;
  if (fstat(root.get(), &st) != 0) return -1;
  const std::string problem = folder_problem(st, root.get(), "/", rule);
  if (!problem.empty()) return refuse(EACCES, why, problem);
  return root.release();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The strict rule's look at the last component `st` (open as `fd`, shown as
// `shown`), held by the folder `holder`: both trusted, unless the last
// component is itself a folder, which then is the folder files are to be
// taken from. Empty when they are, else why not.
std::string strict_problem(const struct stat& st, int fd, const std::string& shown, const struct stat& holder,
                           int holder_fd, const std::string& holder_shown) {
  std::string problem = ownership_problem(st, fd, shown, false);
  if (problem.empty() && !S_ISDIR(st.st_mode)) {
    problem = ownership_problem(holder, holder_fd, holder_shown, false);
    if (!problem.empty() && (holder.st_mode & S_ISVTX)) problem += " (a file is never taken from a folder others may write in)";
  }
  return problem;
}

}  // namespace

std::string others_write_problem(const struct stat& st, int fd, const std::string& shown, bool sticky_helps) {
  const bool folder = S_ISDIR(st.st_mode);
  if (sticky_helps && folder && (st.st_mode & S_ISVTX) != 0) return "";
  if (st.st_mode & S_IWOTH)
    return shown + " may be written by every user (mode " + mode_text(st.st_mode) + "); clear that (chmod o-w)" +
           (sticky_helps && folder ? " or make the folder sticky (chmod +t)" : "");
  if (group_write_is_owners(st, fd)) return "";
  if (!group_is_owners_alone(st.st_gid, st.st_uid))
    return shown + " may be written by " + group_text(st.st_gid) + ", which has members other than its owner (mode " +
           mode_text(st.st_mode) + "); clear the group's write (chmod g-w)";
  return shown + " has an access ACL that may let other users write it; remove it (setfacl -b) or clear the "
                 "group's write (chmod g-w)";
}

bool trusted_status(const struct stat& st) {
  return owned_by_caller_or_root(st) && (st.st_mode & S_IWOTH) == 0 && group_write_is_owners(st);
}

bool owned_folder_status(const struct stat& st) {
  return owned_by_caller_or_root(st) &&
         (((st.st_mode & S_IWOTH) == 0 && group_write_is_owners(st)) || (st.st_mode & S_ISVTX) != 0);
}

int open_path_checked(int start, const char* path, int flags, PathTrust rule, std::string* why) {
  if (why) why->clear();
  if (path == nullptr || (flags & O_CREAT) != 0) return fail(EINVAL);
  if (path[0] == 0) return fail(ENOENT);
  const bool absolute = path[0] == '/';
  if (rule != PathTrust::own_links && !absolute) return fail(EINVAL);

  struct stat folder_st {};  // the status of `folder`, for the strict rule's last look
  UniqueFd folder(absolute ? open_root(rule, folder_st, why) : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  std::string folder_shown = absolute ? "/" : "";
  std::vector<std::string> pending;
  push_components(path, pending);
  if (pending.empty()) pending.push_back(".");  // the start folder itself
  int links = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const std::string shown = name == "." ? (folder_shown.empty() ? "." : folder_shown) : joined(folder_shown, name);
    UniqueFd node(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) return -1;
    struct stat st {};
    if (fstat(node.get(), &st) != 0) return -1;

    if (S_ISLNK(st.st_mode)) {
      if (!owned_by_caller_or_root(st))
        return refuse(EPERM, why, shown + " is a link made by " + user_text(st.st_uid) +
                                      "; only links of this user or of root are followed");
      if (++links > kMaxLinks) return fail(ELOOP);
      char text[PATH_MAX];
      const ssize_t n = readlinkat(node.get(), "", text, sizeof text - 1);
      if (n < 0) return -1;
      if (n == 0) return fail(ENOENT);
      text[n] = 0;
      if (text[0] == '/') {
        folder.reset(open_root(rule, folder_st, why));
        if (folder.get() < 0) return -1;
        folder_shown = "/";
      }
      push_components(text, pending);
      if (pending.empty()) pending.push_back(".");  // the text named its own folder, or "/"
      continue;
    }

    if (!pending.empty()) {
      // A folder on the way.
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
      const std::string problem = folder_problem(st, node.get(), shown, rule);
      if (!problem.empty()) return refuse(EACCES, why, problem);
      folder.reset(node.release());
      folder_st = st;
      folder_shown = shown;
      continue;
    }

    // The last component, and under the strict rule the folder that holds it
    // when it is a file.
    if (rule == PathTrust::strict) {
      const std::string problem = strict_problem(st, node.get(), shown, folder_st, folder.get(), folder_shown);
      if (!problem.empty()) return refuse(EACCES, why, problem);
    }
    if ((flags & O_PATH) != 0) return node.release();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(EINVAL);
    UniqueFd opened(openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return errno == ELOOP ? fail(EAGAIN) : -1;
    struct stat now {};
    if (fstat(opened.get(), &now) != 0) return -1;
    if (!same_file(now, st)) return fail(EAGAIN);
    if (rule == PathTrust::strict) {
      const std::string problem = strict_problem(now, opened.get(), shown, folder_st, folder.get(), folder_shown);
      if (!problem.empty()) return refuse(EACCES, why, problem);
    }
    return opened.release();
  }
  return fail(ENOENT);  // not reached: the last component always returns
}
