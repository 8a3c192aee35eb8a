// Work files and folders that a process makes under a random name and
// removes again when done (the engine copy's temporary, a saved export's
// staging folder and its publish temporary), and the sweep that removes
// those whose maker died before it could.
//
// The maker claims what it makes: it creates the file or folder exclusively
// and takes an exclusive flock on it at once, and holds that lock (the
// descriptor stays open) until it has removed or renamed it (an engine
// copy's temporary: until the copy's name it was linked to is removed too). The kernel
// drops the lock when the maker ends, however it ends (kill -9 too). So a
// work file nobody holds locked is one whose maker is gone.
//
// The sweep removes an entry only after it has taken that lock itself
// (never waiting: a held lock means a live maker, and the entry is left),
// checked that the name still holds what it locked, and checked that it is
// the caller's own: a regular file with one name (or a second name given by
// the rule) or a folder closed to everyone else. Anything else (another
// user's, a link, a FIFO, a folder others may enter) is left untouched.
//
// The moment between creating and locking: a sweep may lock and remove a
// claim that is not locked yet. The maker therefore checks, once it holds
// the lock, that the name still holds what it created; if not (or when the
// lock is held by a sweep right then) the claim fails with EAGAIN and the
// maker tries again (a new random name, or the same name a little later).
// On a file system without flock, claims go unlocked and nothing is swept.
//
// Cost: a claim is one create, one open (a folder), one flock and two
// fstat. A sweep reads the folder once and, per matching name, makes about
// five system calls (a folder's contents more).
//
// Tested by tests/bridge/managed/EngineLoaderTest.cs (engine copies) and
// tests/bridge/bridge_export_test.cpp (staging folders, publish
// temporaries).
#pragma once

#include <functional>
#include <string>

// Creates the file `name` in the folder `dir` (mode 0600, open for reading
// and writing, never through a link) and locks it: its descriptor, or -1
// with errno (EEXIST: the name is taken; EAGAIN: a sweep took it before the
// lock; try another name).
int claim_new_file(int dir, const std::string& name);

// Creates the folder `name` in `dir` (mode 0700) and locks it: its
// descriptor (open for reading), or -1 with errno (EEXIST, EAGAIN as above).
int claim_new_folder(int dir, const std::string& name);

// Removes, under the claim's lock, the folder `name` of `dir` that the
// descriptor `claim` holds: its contents (nothing followed through a link),
// then the folder itself while the name still holds it. 0, or the errno.
int remove_claimed_folder(int dir, const std::string& name, int claim);

// Which entries of a folder a sweep looks at, and how it takes them.
struct LeftoverRule {
  // The names of work files or folders of this kind.
  std::function<bool(const std::string&)> matches;
  // Work folders (closed to everyone else) rather than work files.
  bool folder = false;
  // Files: a second name the file may also have in the same folder (the
  // name a temporary was linked to), or empty.
  std::function<std::string(const std::string&)> twin;
  // Folders: called with the locked folder before its contents go.
  std::function<void(int folder)> before_removal;
};

// Removes from the folder `dir` each entry that `rule` matches and whose
// maker is gone, as described above. The number removed.
int sweep_leftovers(int dir, const LeftoverRule& rule);

// Opens the private folder `path` (one winapi_private_folder gave) again,
// through the checked walk, for reading: its descriptor when it is still a
// folder only the caller can enter, or -1 with errno.
int open_private_folder(const std::string& path);

// True when `name` ends with "." and 16 lower-case hexadecimal digits (the
// random suffix of a work file); `base` then receives the part before.
bool split_random_suffix(const std::string& name, std::string* base);
