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

// Who may carry out a change of the mode bits of `st`: empty when the
// caller may (its owner, or the superuser), else who must.
std::string only_by(const struct stat& st) {
  const uid_t me = geteuid();
  if (me == 0 || st.st_uid == me) return "";
  return st.st_uid == 0 ? "only root can " : "only its owner, " + user_text(st.st_uid) + ", or root can ";
}

// Why users other than the owner of `st` may write it (see
// others_write_problem), with the sticky bit offered as a remedy only when
// `offer_sticky` (it is enough only for a folder passed on the way to
// another folder, never for the folder a file is taken from).
std::string others_write_sentence(const struct stat& st, int fd, const std::string& path, bool sticky_helps,
                                  bool offer_sticky) {
  const bool folder = S_ISDIR(st.st_mode);
  if (sticky_helps && folder && (st.st_mode & S_ISVTX) != 0) return "";
  const std::string who = only_by(st);
  if (st.st_mode & S_IWOTH)
    return shown_path(path) + " may be written by every user (mode " + mode_text(st.st_mode) + "); " + who +
           "clear that (chmod o-w)" + (sticky_helps && offer_sticky && folder ? " or make the folder sticky (chmod +t)" : "");
  if (group_write_is_owners(st, fd)) return "";
  if (!group_is_owners_alone(st.st_gid, st.st_uid))
    return shown_path(path) + " may be written by " + group_text(st.st_gid) +
           ", which has members other than its owner (mode " + mode_text(st.st_mode) + "); " + who +
           "clear the group's write (chmod g-w)";
  return shown_path(path) + " has an access ACL that may let other users write it; " + who +
         "remove it (setfacl -b, in the package acl) or clear the group's write (chmod g-w)";
}

// The path of a name walked: `folder` and one more name.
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

// Whether the caller may remove the entry `st` from the folder `holder`
// (open as `holder_fd`): it may write and search the folder, and a sticky
// folder is its own or the entry is.
bool may_remove(int holder_fd, const struct stat& holder, const struct stat& st) {
  if (holder_fd < 0) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(holder_fd);
  const int saved = errno;
  const bool writable = faccessat(AT_FDCWD, self.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  errno = saved;
  if (!writable) return false;
  const uid_t me = geteuid();
  return (holder.st_mode & S_ISVTX) == 0 || me == 0 || holder.st_uid == me || st.st_uid == me;
}

// What the caller can do about the entry `st` at `path` (raw) held by
// `holder`: remove it, or move a folder aside (whose contents it may not be
// able to remove), when it may; else who can.
std::string removal_advice_at(int holder_fd, const struct stat& holder, const struct stat& st, const std::string& path) {
  if (!may_remove(holder_fd, holder, st)) return "only its owner or root can remove it or give it to this user (chown)";
  const std::string shown = shown_path(path);
  if (S_ISDIR(st.st_mode)) return "move it aside (mv " + shown + " " + shown + ".old)";
  return "remove it (rm " + shown + ")";
}

// The owner refusal of `st` at `path` (raw), held by `holder`.
std::string owner_problem_at(const struct stat& st, const std::string& path, const std::string& wanted, int holder_fd,
                             const struct stat& holder) {
  return shown_path(path) + " belongs to " + user_text(st.st_uid) + "; it must belong to " + wanted + "; " +
         removal_advice_at(holder_fd, holder, st, path);
}

// Why the node `st` (open as `fd`, at `path`, held by the folder
// `holder_fd`) is not as a trusted node or an owned folder must be: empty
// when it is. `sticky_helps` for a folder passed (others may write in it
// when it is sticky); `offer_sticky` when making it sticky would be enough.
std::string ownership_problem(const struct stat& st, int fd, const std::string& path, int holder_fd,
                              const struct stat& holder, bool sticky_helps, bool offer_sticky) {
  if (!owned_by_caller_or_root(st)) return owner_problem_at(st, path, "this user or to root", holder_fd, holder);
  return others_write_sentence(st, fd, path, sticky_helps, offer_sticky);
}

// Whether a folder passed (the root folder too) is as the rule asks: empty
// when it is, else why not. The strict rule asks more of the folder that
// holds the last component: that one is judged again when the last
// component is reached.
std::string folder_problem(const struct stat& st, int fd, const std::string& path, int holder_fd,
                           const struct stat& holder, PathTrust rule, bool offer_sticky) {
  switch (rule) {
    case PathTrust::strict:
    case PathTrust::owned_folders: return ownership_problem(st, fd, path, holder_fd, holder, true, offer_sticky);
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
  const std::string problem = folder_problem(st, root.get(), "/", -1, st, rule, true);
  if (!problem.empty()) return refuse(EACCES, why, problem);
  return root.release();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The strict rule's look at the last component `st` (open as `fd`, at
// `path`), held by the folder `holder` (at `holder_path`): both trusted,
// unless the last component is itself a folder, which then is the folder
// files are to be taken from. Empty when they are, else why not. The holder
// was passed on the way, so it is the caller's or root's: what may be wrong
// with it is others' write, which only clearing mends.
std::string strict_problem(const struct stat& st, int fd, const std::string& path, const struct stat& holder,
                           int holder_fd, const std::string& holder_path) {
  std::string problem = ownership_problem(st, fd, path, holder_fd, holder, false, false);
  if (problem.empty() && !S_ISDIR(st.st_mode)) {
    const struct stat unknown {};
    problem = ownership_problem(holder, holder_fd, holder_path, -1, unknown, false, false);
    if (!problem.empty() && (holder.st_mode & S_ISVTX)) problem += " (a file is never taken from a folder others may write in)";
  }
  return problem;
}

// Whether making the folder `folder_fd` sticky would be enough for the
// walk to go on, with `pending` still to be walked in it: so it is when the
// next name is not the last, or is a folder. Where the next name is the last
// and a file, it would not be (a file is never taken from a folder others
// may write in, sticky or not); a link there may lead back into the same
// folder, and a name missing may yet be a file, so neither is offered it:
// clearing the others' write is the remedy that always works.
bool sticky_would_do(int folder_fd, const std::vector<std::string>& pending) {
  if (pending.size() != 1) return true;
  struct stat next {};
  const int saved = errno;
  const bool seen = fstatat(folder_fd, pending.back().c_str(), &next, AT_SYMLINK_NOFOLLOW) == 0;
  errno = saved;
  return seen && S_ISDIR(next.st_mode);
}

}  // namespace

std::string others_write_problem(const struct stat& st, int fd, const std::string& path, bool sticky_helps) {
  return others_write_sentence(st, fd, path, sticky_helps, sticky_helps);
}

std::string removal_advice(const struct stat& st, const std::string& path) {
  struct stat holder {};
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd holder_fd(path == "/" ? -1 : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (holder_fd.get() >= 0 && fstat(holder_fd.get(), &holder) != 0) holder_fd.reset(-1);
  return removal_advice_at(holder_fd.get(), holder, st, path);
}

std::string owner_problem(const struct stat& st, const std::string& path, const std::string& wanted) {
  return shown_path(path) + " belongs to " + user_text(st.st_uid) + "; it must belong to " + wanted + "; " +
         removal_advice(st, path);
}

std::string owned_folder_problem(const struct stat& st, int fd, const std::string& path) {
  if (!owned_by_caller_or_root(st)) return owner_problem(st, path, "this user or to root");
  return others_write_sentence(st, fd, path, true, true);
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

  // The folder the next name is looked up in, its status and its path as
  // given (raw: escaped only when a reason is written).
  struct stat folder_st {};
  UniqueFd folder(absolute ? open_root(rule, folder_st, why) : openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  if (!absolute && fstat(folder.get(), &folder_st) != 0) return -1;
  std::string folder_path = absolute ? "/" : "";
  std::vector<std::string> pending;
  push_components(path, pending);
  if (pending.empty()) pending.push_back(".");  // the start folder itself
  int links = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    const std::string named = name == "." ? (folder_path.empty() ? "." : folder_path) : joined(folder_path, name);
    UniqueFd node(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) return -1;
    struct stat st {};
    if (fstat(node.get(), &st) != 0) return -1;

    if (S_ISLNK(st.st_mode)) {
      if (!owned_by_caller_or_root(st))
        return refuse(EPERM, why, shown_path(named) + " is a link made by " + user_text(st.st_uid) +
                                      "; only links of this user or of root are followed; " +
                                      removal_advice_at(folder.get(), folder_st, st, named));
      if (++links > kMaxLinks) return fail(ELOOP);
      char text[PATH_MAX];
      const ssize_t n = readlinkat(node.get(), "", text, sizeof text - 1);
      if (n < 0) return -1;
      if (n == 0) return fail(ENOENT);
      text[n] = 0;
      if (text[0] == '/') {
        folder.reset(open_root(rule, folder_st, why));
        if (folder.get() < 0) return -1;
        folder_path = "/";
      }
      push_components(text, pending);
      if (pending.empty()) pending.push_back(".");  // the text named its own folder, or "/"
      continue;
    }

    if (!pending.empty()) {
      // A folder on the way.
      if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
      const std::string problem = folder_problem(st, node.get(), named, folder.get(), folder_st, rule,
                                                 sticky_would_do(node.get(), pending));
      if (!problem.empty()) return refuse(EACCES, why, problem);
      folder.reset(node.release());
      folder_st = st;
      folder_path = named;
      continue;
    }

    // The last component, and under the strict rule the folder that holds it
    // when it is a file.
    if (rule == PathTrust::strict) {
      const std::string problem = strict_problem(st, node.get(), named, folder_st, folder.get(), folder_path);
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
      const std::string problem = strict_problem(now, opened.get(), named, folder_st, folder.get(), folder_path);
      if (!problem.empty()) return refuse(EACCES, why, problem);
    }
    return opened.release();
  }
  return fail(ENOENT);  // not reached: the last component always returns
}
