// Whether the group write bit of a file or folder lets anyone but its owner
// write it.
//
// Where every user has a group of their own (the default of common Linux
// distributions), the shell's umask 002 makes what a user creates writable
// by that group, which holds nobody else: the write is the owner's alone.
// Such a group counts as the owner's own when the owner is its only member:
// no other account has it as primary group, no entry of its number lists
// anyone else (a number may have several entries, as `groupadd -o` makes
// them: a member of any of them has the group), and the owner is one or the
// other. A group nobody is in (a set-group-id program's) does not count, nor
// does a group that cannot be looked up.
//
// What an ordinary user cannot read is not seen: members listed only in
// /etc/gshadow, and a group password that lets anyone who knows it in
// (newgrp). A per-user group given either is still counted as the owner's
// alone, the limit a secure shell server's check of a user's own files has
// too; refusing every per-user group instead would refuse what umask 002
// makes.
//
// An extended ACL shows its mask in the group bits, so a group write bit
// may stand for a named user's write too: where the ACL can be seen (a
// descriptor is given), a node with an extended access ACL is not the
// owner's alone.
//
// Cost: one walk of the group database and one of the password database
// per (group, owner) pair, kept for a few seconds; one getxattr per node
// with its group write bit set.
// Thread safety: any thread. Tested by tests/winapi/path_trust_test.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// True when `group` has no member but `owner` (and `owner` is one).
bool group_is_owners_alone(gid_t group, uid_t owner);

// True when no user but the owner of `st` may write it through its group:
// the group write bit is clear, or the group is the owner's alone and (when
// `fd` is a descriptor of the node, O_PATH ones too) it has no extended ACL.
bool group_write_is_owners(const struct stat& st, int fd = -1);

// The group's name for messages, escaped (winapi/shown_text.h): "group
// NAME (GID)", or "group GID" when it has none.
std::string group_text(gid_t group);
