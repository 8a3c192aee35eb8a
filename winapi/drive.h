// Win32 stand-in: the current directory and drive types.
//
// Linux has one tree and no drive letters. SetCurrentDirectoryW of a
// two-unit "X:" path (which on the design platform selects that drive's own
// current directory) keeps the current directory; a root "X:/" or "X:\"
// names "/". GetDriveTypeW answers DRIVE_REMOTE for network file systems
// (statfs: NFS, SMB/CIFS, AFS, Coda, NCP, 9P, Ceph, FUSE file systems are not
// counted), DRIVE_NO_ROOT_DIR for a path that does not exist, DRIVE_FIXED
// otherwise; a null root asks about the current directory.
//
// Tested by tests/winapi/file_test.cpp.
#pragma once

#include "winapi/base.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// The current directory's length (terminator not counted) when it fits in
// `size` units with its terminator; otherwise the units needed (terminator
// counted) and buffer untouched; 0 on failure.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
UINT GetDriveTypeW(LPCWSTR root);

// Test seam: the file-system type number (statfs f_type) GetDriveTypeW sees
// for every path while set; 0 restores the real answer.
void winapi_force_fs_type(long fs_type);
