// The two native services of the installer actions (managed/InstallerActions.cs),
// reached through DllImport:
// - netgate_GetNetInstallDir: the framework's install root from the registry
//   stand-in (HKEY_LOCAL_MACHINE "Software\Microsoft\.NetFramework", value
//   "InstallRoot"), read into at most 260 UTF-16 units with its terminator;
//   a longer value, a missing key or value, or a value that is not text counts
//   as none. KEY_WOW64_64KEY is accepted: a 64-bit process reads the same view
//   with or without it. Only a read: nothing is created or written.
// - netgate_ReplaceFile: gives a saved temporary file the original's mode (and,
//   where permitted, its owner) and renames it over the original in one step,
//   so a reader sees either the old file or the new one, never a part.
// Tested by tests/bridge/bridge_installer_test.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "winapi/registry.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr REGSAM kKeyWow64_64Key = 0x100;
constexpr DWORD kInstallRootUnits = 260;

// Closes a registry key on every path out.
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

// Writes the install root into buffer (units >= 260) and answers its length
// in units, or -1 when there is none.
NETGATE_EXPORT int32_t netgate_GetNetInstallDir(int32_t is64bit, char16_t* buffer, int32_t units) {
  if (buffer == nullptr || units < int32_t(kInstallRootUnits)) return -1;
  REGSAM access = KEY_READ | (is64bit != 0 ? kKeyWow64_64Key : 0);
  KeyCloser key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NetFramework", 0, access, &key.key) != ERROR_SUCCESS)
    return -1;
  char16_t value[kInstallRootUnits] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key.key, u"InstallRoot", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
    return -1;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return -1;
  // The stored bytes need not carry a terminator; one must still fit.
  DWORD n = 0;
  DWORD stored = size / sizeof(char16_t);
  while (n < stored && value[n] != 0) n++;
  if (n >= kInstallRootUnits) return -1;
  for (DWORD i = 0; i < n; i++) buffer[i] = value[i];
  buffer[n] = 0;
  return int32_t(n);
}

// 0, or the errno of the failing step (the temporary file is then left for
// the caller to remove; the original is untouched).
NETGATE_EXPORT int32_t netgate_ReplaceFile(const char* temporary, const char* original) {
  if (temporary == nullptr || original == nullptr) return EINVAL;
  struct stat st {};
  if (stat(original, &st) != 0) return errno;
  if (chmod(temporary, st.st_mode & 07777) != 0) return errno;
  // Only a privileged process can give a file away; the mode is what matters.
  if (chown(temporary, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  if (rename(temporary, original) != 0) return errno;
  return 0;
}
