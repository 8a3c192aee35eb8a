// The registry store's file: where it is, and whether this process may use it
// (internal to the registry stand-in, winapi/registry.cpp).
//
// Where: KELVRO_REGISTRY_FILE when set and non-empty; else
// $XDG_CONFIG_HOME/kelvro/registry.sqlite when XDG_CONFIG_HOME is absolute;
// else <home>/.config/kelvro/registry.sqlite, the home being the layer's
// (winapi/home_folder.h: HOME when it is absolute, otherwise the password
// database's entry for the effective user, never the current folder). No
// home at all: no store. A relative KELVRO_REGISTRY_FILE is taken from the
// current folder.
//
// Whether: the store must be the caller's own, whatever path names it. The
// path is walked one name at a time with the layer's checked walk
// (winapi/path_trust.h, its owned-folders rule): a link anywhere on it is
// followed when the caller or root made it, and refused when another user
// did; every folder passed belongs to the caller or to root and, where
// others may write in it, is sticky, so nobody else can change what the path
// names. The file must belong to the effective user, and so must the folder
// that holds it; no other user may write either of them (their group's
// write counts as the owner's when the group holds the owner alone and no
// extended ACL stands behind it, winapi/group_write.h).
// What the walk finds is handed on by its path with no link left in it, so
// that SQLite opens it without following anything. Anything else is refused
// with a reason; a path the caller cannot examine (a folder it may not
// search) is neither refused nor missing: it is an error with a reason.
//
// The writers' turns file beside the store is used only when it is the
// caller's own regular file with one name, opened without following a link,
// that no other user may write (judged as the store is). A forked child
// closes its copies of the turns descriptors at once: a lock of its
// parent's on the file would otherwise stay until the child ends, even
// after the parent is gone.
//
// Every reason names the path refused, why, and what would make it
// acceptable; it goes to standard error once per process and stays the last
// refusal until another replaces it.
//
// Cost: one stat per call for a regular file already known (same device,
// inode, owner, group and mode, no group or other write bit, the path
// followed as it is); a checked walk of the path
// (one openat and fstat per name) when the file is new to the caller, two
// more walks when its last name is a link. The password database is asked
// once per effective user and process.
//
// Thread safety: any thread; the reasons and the turns descriptors are kept
// under short locks of their own, which a fork takes first (so a child finds
// them free).
//
// Tested by tests/registry/registry_owner_test.cpp and registry_user_test.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

namespace registry_file {

// The path the store is named by (empty when there is no home).
std::string named_path();

enum class Kind {
  missing,       // nothing at the path (a folder on the way is missing too)
  regular,       // a regular file the caller may use
  other,         // something that is no regular file, or a link leading nowhere
  refused,       // not the caller's own: see `reason`
  unexaminable,  // the path cannot be examined (a folder the caller may not search): see `reason`
};

struct Found {
  Kind kind = Kind::missing;
  std::string path;    // a regular file first examined: its path with no link in it
  struct stat st {};   // a regular file's status
  std::string reason;  // refused, unexaminable: why
};

// A regular file the caller already uses: its device, inode, owner, group
// and mode.
struct Known {
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// Examines the store at `named` (as named_path gave it). A regular file that
// the path still leads to and that is still the `known` one, with the same
// owner, group and mode, is taken at once (without `path`): it passed every
// check when it became known. One with a group or other write bit is
// judged afresh every time (an ACL added behind a group write bit leaves the
// mode as it was).
Found examine(const std::string& named, const Known& known = {});

// The folder a missing store is made in: made (mode 0700, each folder along
// the checked walk, never through another user's link) when missing, and
// judged as the store's folder. `kind` is regular when the store may be
// made there (`fd`, an O_PATH descriptor of the folder that the caller
// closes, `path` its path with no link in it, `name` the store's name in
// it), else refused, unexaminable or other (it could not be made), with a
// reason for the first two and where one helps.
struct Folder {
  Kind kind = Kind::other;
  int fd = -1;
  std::string path, name, reason;
};
Folder prepare_folder(const std::string& named);

// The writers' turns file beside the store at `store` (a path with no link
// in it): "<store>-turns", made (mode 0600) when missing. Its descriptor, or
// -1: `kind` refused (another user's file, a link, another file's second
// name, no regular file, one other users may write) or unexaminable (it
// cannot be opened), with the reason. Nothing is written to a file refused.
// The descriptor is closed with close_turns.
int open_turns(const std::string& store, Kind* kind, std::string* reason);
void close_turns(int fd);

// Judges again the turns file open as `fd` beside `store`: regular when it
// still passes, else refused or unexaminable with the reason.
Kind check_turns(int fd, const std::string& store, std::string* reason);

// Writes the reason to standard error, once per process for each text, and
// keeps it as the last refusal (last_refusal) until another replaces it; an
// empty reason changes nothing.
void report(const std::string& reason);
std::string last_refusal();

}  // namespace registry_file
