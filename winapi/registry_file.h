// The registry store's file: where it is, and whether this process may use it
// (internal to the registry stand-in, winapi/registry.cpp).
//
// Where: KELVRO_REGISTRY_FILE when set and non-empty; else
// $XDG_CONFIG_HOME/kelvro/registry.sqlite when XDG_CONFIG_HOME is absolute;
// else <home>/.config/kelvro/registry.sqlite, the home being HOME when it is
// absolute and otherwise the password database's entry for the effective
// user (never the current folder). No home at all: no store.
//
// Whether: the store must be the caller's own, whatever path names it. The
// file must belong to the effective user, and so must the folder that holds
// it, which no other user may write; a link at the path is followed only
// when the caller made it, and then the same rules hold for the file it
// leads to and that file's folder. Anything else is refused with a reason.
//
// Cost: one lstat per call for a regular file already known (same device,
// inode and owner); the effective user and a stat of the folder when the
// file is new to the caller; a realpath for a link. The password database is asked once per effective
// user and process.
//
// Tested by tests/registry/registry_owner_test.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

namespace registry_file {

// The path the store is named by (empty when there is no home).
std::string named_path();

enum class Kind {
  missing,  // nothing at the path (a folder on the way is missing too)
  regular,  // a regular file the caller may use
  other,    // something that is no regular file, or a link leading nowhere
  refused,  // not the caller's own: see `reason`
};

struct Found {
  Kind kind = Kind::missing;
  std::string path;    // the path to open: the named one, or a link's target
  struct stat st {};   // the regular file's status (lstat of `path`)
  std::string reason;  // why it was refused
};

// A regular file the caller already uses: its device, inode and owner.
struct Known {
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
};

// Examines the store at `named` (as named_path gave it). A regular file (not
// reached through a link) that is still the `known` one, with the same
// owner, is taken at once: it passed every check when it became known.
Found examine(const std::string& named, const Known& known = {});

// Before a missing store is created at `path`: its folders are made (mode
// 0700), and the folder must be the caller's own and closed to other users.
// Empty when the store may be created there, else the reason.
std::string prepare_folder(const std::string& path);

// Writes the reason to standard error, once per process for each text, and
// keeps it as the last refusal (last_refusal); an empty reason clears that.
void report(const std::string& reason);
const std::string& last_refusal();

}  // namespace registry_file
