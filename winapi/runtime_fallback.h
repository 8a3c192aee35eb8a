// The runtime directory's fallback folders, /tmp/kelvro-<uid>-XXXXXX: made
// when the usual name /tmp/kelvro-<uid> is taken by something that is not
// private (winapi/private_dir.h, step 4), and handed to the children a
// process starts (KELVRO_WINAPI_RUNTIME_DIR). Not for the system's code.
//
// Who uses a folder: every process that resolved it as its runtime
// directory (its maker, and each child handed it) holds a shared lock
// (flock) on the file "users.lock" in it, taken before the process binds
// anything there and kept to its end. The kernel drops the lock of a process
// that is killed, and a forked child shares its parent's. A folder whose
// lock nobody holds is used by nobody, and is removed:
//  - by the last process that used it, at its normal end (exit handlers);
//  - otherwise (its users were killed) by the next process of the user that
//    makes a fallback folder, before it makes its own: it finds the caller's
//    leftover folders in its record of them (below), then among the first
//    names of /tmp (folders made where there was no record).
//
// The record: a folder only the user can write, fallback-folders in
// $XDG_STATE_HOME/kelvro (an absolute XDG_STATE_HOME) or else in
// <home>/.local/state/kelvro (winapi/home_folder.h), made with mode 0700
// when missing (the home itself never is), reached by the layer's checked
// walk and private (winapi_private_dir_in). The usual runtime folder cannot
// hold it: here another user has that name. It holds one empty file per
// folder made, named by the folder's six last letters, made (O_EXCL) and
// locked (flock, exclusive) before the folder is made and unlocked once the
// folder's own lock is held: a sweep passes over an entry that is locked
// (its folder is being made); the entry of a folder that is gone (removed,
// or never made: its maker died first) or whose name holds what is not the
// caller's is dropped; the entries of folders kept stay. Another user's
// names in /tmp, however many, do not stand before them. A process whose
// folder goes at its normal end leaves its entry for the next sweep. A
// record that cannot be used (another user's folder or link on the way, one
// open to others, a home where the user cannot make it) is said once on
// standard error, with the fix, and the folder is made without one; a user
// with no home (none in HOME or the password database, or one that is not
// there) has none, and nothing is said. Entries of other names, and files
// that are not regular, are left alone.
// A folder is judged only when it is a real directory of the caller reached
// without a link (opened with O_NOFOLLOW in /tmp, which is root's and
// sticky: nobody else can rename or replace the caller's entries there) and
// private as winapi_private_dir_fd_check says; another user's folder, a
// link, a folder open to others are left as they are. Of what is in it only
// the layer's names go: socket files no socket is bound to any more
// (winapi_detail::stale_socket_file, the judgement of the socket sweep), the
// private folders (winapi_private_folder), each first handed to the sweep
// the layers above registered for its name (winapi_private_folder_sweep:
// what their dead work left, such as the bridge's engine copies and staged
// exports) and removed once empty, and the lock file; anything else keeps
// the folder. A process that finds the lock file gone once it holds its
// lock (a removal won the race) does not use the folder, and its maker
// makes another.
//
// The process that makes a fallback folder says once on standard error
// why the usual name was not used, which folder it uses instead and how to
// get the usual one back (say_fallback).
//
// Cost: making a folder reads the record (at most kFallbackScanLimit names,
// the user's own: an open, a lock and a stat for each) and /tmp once, at
// most kFallbackScanLimit names (a stat for each of the caller's form), and
// judges at most kFallbackFolderLimit of the caller's own leftover folders
// (another user's names of the form do not count) and kFallbackSocketLimit
// socket files (one connect each) a run, with the sweeps of their private
// folders; what lies beyond waits for the next run. A process that uses a
// folder keeps one descriptor (its lock) open.
//
// Tested by tests/winapi/private_dir_test.cpp (RuntimeDir), and with the
// bridge's sweeps by tests/bridge/managed/EngineLoaderTest.cs.
#pragma once

#include <sys/types.h>

#include <string>

namespace winapi_detail {

// The lock every user of a fallback folder holds.
constexpr const char* kFallbackLockName = "users.lock";
constexpr int kFallbackScanLimit = 65536;
constexpr int kFallbackFolderLimit = 256;
constexpr int kFallbackSocketLimit = 4096;

// Whether `path` is a fallback folder's name for user `euid`:
// "/tmp/kelvro-<euid>-" and six letters or digits, as mkdtemp makes them.
bool is_fallback_path(const std::string& path, uid_t euid);

// Removes the caller's leftover fallback folders (above), then makes a new
// one (mode 0700), recorded when there is a record, and holds it. Its path,
// or empty with errno and *why.
std::string make_fallback_dir(uid_t euid, std::string* why);

// Takes the shared lock of the fallback folder `path` (one that
// is_fallback_path accepts and that the caller checked private) for this
// process. False when the folder has no lock or is being removed: it must
// not be used.
bool hold_fallback_dir(const std::string& path, uid_t euid);

// Says on standard error, once per process, that the usual runtime
// directory `usual` was refused and that `used` is used instead, with the
// reason `why` (naming it, and how to put it right) and the other fix
// (XDG_RUNTIME_DIR).
void say_fallback(const std::string& usual, const std::string& why, const std::string& used);

// Gives up a folder this process holds (its check failed after all): the
// lock is released and the folder removed when nobody else uses it.
void drop_fallback_dir(const std::string& path);

}  // namespace winapi_detail
