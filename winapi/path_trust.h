// Who may have changed what a path names: one walk that opens a path only
// through what the caller may rely on, for code that loads a library or
// writes a file with more rights than the users around it.
//
// The walk resolves a path one component at a time, each opened relative to
// the folder descriptor before it without following anything
// (O_PATH | O_NOFOLLOW). A symbolic link is read from the link itself and its
// text walked the same way, component by component (relative text from the
// link's own folder, absolute text from "/"), so a link met inside the text
// of another is judged like any other. Nothing checked is looked up again by
// name: the file opened is the one examined (its device and inode compared),
// and a name swapped in meanwhile fails the open.
//
// Three rules:
// - PathTrust::own_links: a link is followed only when the caller (effective
//   user) or the superuser owns it, either of whom could have written the
//   target directly; another user's link, at any depth, fails with EPERM.
//   Folders and the file may belong to anyone.
// - PathTrust::strict, for code to be loaded: as own_links; the last
//   component, and the folder that holds it when it is no folder itself,
//   must be trusted (`trusted_status` below), and the root folder and every
//   other folder passed (also through a link) owned as `owned_folder_status`
//   says, else EACCES. The path must be absolute (EINVAL otherwise), so every
//   folder above the file is checked. A shared sticky folder such as /tmp
//   may lie above: nobody else can rename or replace the caller's or root's
//   folder inside it, so what lies below stays theirs; but a file is never
//   taken from a folder others can write, sticky or not (they could have put
//   it there first).
// - PathTrust::owned_folders, for a path that must go on naming what the
//   walk found (a private folder whose sockets are bound and reached by
//   name): as own_links, and the root folder and every folder passed must
//   be owned as `owned_folder_status` says, else EACCES; the last component
//   is the caller's to judge. Absolute paths only (EINVAL otherwise). Nobody
//   but the caller and the superuser can then change what the path names.
//
// Trusted (`trusted_status`): owned by the caller or the superuser, and
// writable by no other user. The sticky bit does not help here: a folder
// that others can write to (a shared temporary folder such as /tmp) is not
// trusted to hold the file. Group write counts as the owner's own only when
// the group has no member but the owner (a per-user group, as umask 002
// leaves it; winapi/group_write.h) and the node has no extended ACL (whose
// mask shows in the group bits); any other group's write is refused.
//
// The last component is opened with the caller's flags plus O_NOFOLLOW and
// O_CLOEXEC. Only a regular file or a folder is opened (anything else, a
// FIFO or a device, fails with EINVAL before any open, so nothing waits),
// except with O_PATH, which answers the node itself, whatever it is. O_CREAT
// is not offered (EINVAL). At most 40 links per walk (ELOOP).
//
// Errors: -1 with errno: ENOENT, ENOTDIR as the kernel gives them; EPERM for
// another user's link; EACCES for an untrusted folder or file (strict) or a
// folder not owned as the rule asks (owned_folders);
// EAGAIN when the last name changed between its examination and its open;
// EINVAL as above. Nothing is created or changed; every descriptor opened on
// the way is closed.
//
// Reasons. For EPERM and EACCES, `why` (when given) receives one sentence
// naming the path refused, why, and what would make it acceptable, as a
// command the caller can run; otherwise it is left empty. Paths, link texts
// and user and group names in it are escaped (winapi/shown_text.h), so the
// sentence is one line whatever the names hold; the functions below that
// write sentences likewise take raw paths and escape them themselves. The
// remedies:
// - another user's node or link: removed by the caller when it may (rm, or
//   mv aside for a folder, whose contents it may not be able to remove),
//   else who can (its owner or root);
// - others' write: clear it (chmod o-w, chmod g-w, setfacl -b of the package acl), said as
//   root's to do when the caller does not own the node; making the folder
//   sticky (chmod +t) is offered as well only where that is enough: for a
//   folder passed on the way to a folder, never for the folder a file is
//   taken from.
//
// Tested by tests/winapi/path_trust_test.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

enum class PathTrust { own_links, strict, owned_folders };

// True when `st` belongs to the caller or the superuser and no other user
// may write it (group write only through a group of the owner alone; an
// ACL is not seen here, the walk looks at it).
bool trusted_status(const struct stat& st);

// True when `st` belongs to the caller or the superuser and, when other
// users may write in it, is sticky (as /tmp): nobody else can rename or
// remove what the caller put there.
bool owned_folder_status(const struct stat& st);

// Why users other than the owner of `st` (open as `fd`, or -1 when there is
// no descriptor to look for an ACL through) may write it: one sentence that
// names `path` (raw; escaped here) and what to clear, or empty when nobody
// else may. With `sticky_helps`, the write of others in a sticky folder is
// no problem, and making the folder sticky is offered as a remedy.
std::string others_write_problem(const struct stat& st, int fd, const std::string& path, bool sticky_helps);

// The refusal of `st` at `path` (raw; escaped here) for belonging to
// another user: "PATH belongs to user NAME (UID); it must belong to
// `wanted`; " and removal_advice.
std::string owner_problem(const struct stat& st, const std::string& path, const std::string& wanted);

// What the caller can do about the entry `st` at `path` (raw; escaped
// here) that it may not use: "remove it (rm PATH)" when it may write the
// folder that holds it, "move it aside (mv PATH PATH.old)" for a folder
// (whose contents it may not be able to remove), else "only its owner or
// root can remove it or give it to this user (chown)". For a message only:
// the folder is looked at by name.
std::string removal_advice(const struct stat& st, const std::string& path);

// Why the folder `st` (open as `fd`, at `path`, raw) is not as
// `owned_folder_status` asks, or empty when it is.
std::string owned_folder_problem(const struct stat& st, int fd, const std::string& path);

// Opens `path` under `rule`: an absolute path from "/", a relative one from
// the folder descriptor `folder` (AT_FDCWD for the working folder; relative
// paths are refused under the strict and owned_folders rules). The
// descriptor, or -1 with errno.
int open_path_checked(int folder, const char* path, int flags, PathTrust rule, std::string* why = nullptr);
