// Directories only their user can enter: the session's runtime directory,
// where the layer keeps its message sockets, and folders made inside it for
// anything else that must be private to the user (a folder only the caller
// can write).
//
// A path is trusted only as it is walked (the layer's checked walk,
// winapi/path_trust.h, under its owned-folders rule): from "/" one component
// at a time, each opened without following a link, so that no component is
// taken on a name alone. Every directory on the way belongs to root or to the
// caller and, when others may write in it, is sticky (as /tmp: nobody else
// can rename or remove what the caller put there); a link on the way is
// followed only when root or the caller owns it, its text walked by the same
// rules. The last directory belongs to the caller's effective user and
// grants others nothing, and its group nothing unless the group holds the
// caller alone (a per-user group, winapi/group_write.h). Nobody but root and
// the caller can then change what the path names afterwards, so the checked
// path (not a descriptor) may be used for binding and connecting sockets.
//
// The runtime directory, resolved once per process (again when the process
// changes its effective user), in this order:
//   1. KELVRO_WINAPI_RUNTIME_DIR when it names a private directory (the
//      starter hands its own to the children it starts, see CreateProcessW);
//      one that is not private is never used;
//   2. "kelvro" inside XDG_RUNTIME_DIR (the desktop session's runtime
//      directory) when that is private, made with mode 0700 when missing;
//   3. /tmp/kelvro-<effective uid>, made with mode 0700 when missing;
//   4. when that name is taken by something that is not private (a folder
//      another user made first, a link planted there, a folder open to
//      others), a fresh private folder /tmp/kelvro-<uid>-XXXXXX (mkdtemp),
//      which the process hands to its children. The taken name is never
//      used. Such a folder is held by every process that uses it (a lock,
//      winapi/runtime_fallback.h) and removed by the last one at its normal
//      end, with its private folders; what killed sessions left is removed
//      by the next process that makes one, which finds them in the user's
//      record of its fallback folders whatever else /tmp holds. The process that makes one says
//      so once on standard error: why the usual name was refused, the folder
//      used instead, and the fixes. A fallback folder handed on at step 1 is
//      used only once its lock is held.
// A directory whose path leaves no room in a socket address (108 bytes, for
// a 19-byte name after it) is passed over at step 2 and refused at step 1.
//
// Errors: an empty result, errno set, and (when `why` is given) one sentence
// naming the path (escaped, winapi/shown_text.h: the paths given here are
// raw) and what is wrong with it, with what would make it acceptable. Nothing is changed on failure
// except a folder made at a step that then failed its check (a fallback
// folder is then removed when the process ends).
//
// Thread safety: every call may be made from any thread.
//
// Tested by tests/winapi/private_dir_test.cpp.
#pragma once

#include <string>

// The layer's own variable that hands a runtime directory to a child.
#define KELVRO_WINAPI_RUNTIME_VARIABLE "KELVRO_WINAPI_RUNTIME_DIR"

// The longest name the layer puts in the runtime directory for a socket
// ("w-" and 16 hex digits); the directory's path must leave room for it.
#define KELVRO_WINAPI_SOCKET_NAME_MAX 18

// True when `path` (absolute) names a directory only the caller can enter,
// reached as described above; false with errno (EPERM for another user's
// link on the way, EACCES, ENOTDIR, ELOOP, ENOENT, EINVAL for a relative
// path) and a reason in *why.
bool winapi_private_dir_check(const std::string& path, std::string* why);

// The last step of that check, on a directory already open as `fd` (found
// by a walk of the caller's own): true when it belongs to the caller and
// grants others nothing, and its group nothing unless the group holds the
// caller alone; false with errno (ENOTDIR, EACCES) and a reason in *why.
bool winapi_private_dir_fd_check(int fd, const std::string& path, std::string* why);

// The folder `name` (one component) inside `parent`, made with mode 0700
// when missing. `parent` must be reached safely (every directory on the way
// root's or the caller's, sticky where others may write) but need not be
// private itself (it may be /tmp). The folder must be a real directory of
// the caller with no access for others: a link at the name, another user's
// folder or one open to others is refused (EACCES, ELOOP or ENOTDIR), never
// changed. A parent reached through another user's link fails with EPERM.
// Its path, or empty with errno and *why.
std::string winapi_private_dir_in(const std::string& parent, const std::string& name, std::string* why);

// The runtime directory (above): its path, or empty with errno and *why.
std::string winapi_runtime_dir(std::string* why);

// The private folder `name` (one component) inside the runtime directory,
// made with mode 0700 when missing: a folder only the caller can write.
// Its path, or empty with errno and *why.
std::string winapi_private_folder(const std::string& name, std::string* why);

// Removes from a private folder (open for reading as `folder`) what the
// work of processes that are gone left in it.
typedef void (*WinapiFolderSweep)(int folder);

// Registers `sweep` for the private folders named `name`. A fallback
// runtime directory that nobody uses any more (its users ended or were
// killed) is removed with its private folders: each is first handed to the
// sweep registered for its name in the process that removes it, and then
// removed when empty. A folder that is not empty then (no sweep in this
// process knows its contents) keeps the runtime directory for a process
// that does.
void winapi_private_folder_sweep(const char* name, WinapiFolderSweep sweep);
