// Test helper: gives a file or folder an extended access ACL that lets
// another user write it, with its mask shown as the group bits (what
// setfacl -m u:USER:rwx does), written as the kernel's extended attribute
// so that no ACL tool is needed.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace test_acl {

inline void grant_write(const std::string& path, uid_t user) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr uint32_t kNone = 0xFFFFFFFF;
  struct {
    uint32_t version = 2;
    Entry e[5];
  } acl{2, {{0x01, 7, kNone}, {0x02, 7, uint32_t(user)}, {0x04, 5, kNone}, {0x10, 7, kNone}, {0x20, 5, kNone}}};
  ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0), 0)
      << path << ": " << strerror(errno);
}

}  // namespace test_acl
