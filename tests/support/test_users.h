// The users whole-process tests act as when they run as root (CI does), from
// the accounts every Debian system has (base-passwd):
//  - the ordinary user: daemon (uid 1), not root, the only member of its own
//    group 1, as every user is where each has a group of their own (umask
//    002 then makes what they create group-writable, and that is theirs);
//  - another user: nobody (uid 65534), whose group nogroup is shared with
//    sync, so nogroup's write is not nobody's alone.
// A test that runs as an ordinary user runs as itself when it is not root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace test_users {

constexpr uid_t kOrdinaryUser = 1;
constexpr gid_t kOrdinaryGroup = 1;
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kSharedGroup = 65534;

// Becomes `uid` with `gid` as its only group (in a child process: it cannot
// be undone). True on success.
inline bool become(uid_t uid, gid_t gid) { return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0; }

// Becomes the ordinary user when root; stays as is otherwise.
inline bool become_ordinary_user() { return geteuid() != 0 || become(kOrdinaryUser, kOrdinaryGroup); }

}  // namespace test_users
