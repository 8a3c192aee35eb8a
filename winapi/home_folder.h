// The effective user's home folder and the folders made under it: where the
// layer keeps what outlives a process (the registry store, the record of
// the fallback runtime folders).
//
// The home is HOME when it is an absolute path, otherwise the password
// database's entry for the effective user (asked once per effective user
// and process), never the current folder; empty when neither gives one.
//
// Thread safety: any thread; what the database gave is kept under a short
// lock that a fork takes first (a child finds it free).
//
// Tested through its users: tests/registry/registry_user_test.cpp (where a
// process finds its store) and tests/winapi/private_dir_test.cpp (the record
// of the fallback folders).
#pragma once

#include <string>

// The home folder (above), or empty.
std::string winapi_home_folder();

// Makes the missing folders of `folder` (absolute), mode 0700 each, each
// inside the one before as the layer's checked walk (winapi/path_trust.h,
// the owned-folders rule) found it: nothing is made through another user's
// link or in a folder others may change. False with errno (and *why for a
// refusal of the walk) when one cannot be made or reached.
bool winapi_make_folders(const std::string& folder, std::string* why);
