// Drive queries. Linux has one tree and no drive letters: every drive's
// current directory is the current directory, and a drive's root is "/"
// (winapi/drive.h).
//
// Tested by tests/platform/fd_services_test.cpp.
#pragma once

#include "winapi/base.h"

// Copies the current directory of the drive `letter` into out as 32-bit
// characters (room for 260) and returns the result of restoring the previous
// current directory (non-zero on success). A current directory that does not
// fit in 260 units gives an empty out and 0, and changes nothing.
BOOL drive_current_dir(char32_t* out, char16_t letter);
// Fills a record of three 32-bit units: the first unit of the current
// directory plus 64, ":" and 0. Here the current directory starts with "/",
// so the first unit is "/" + 64 ("o"), not a drive letter. A current
// directory that cannot be read (it was removed) gives three zeros.
void current_drive_spec(char32_t* out);
// 1 when the root of drive n (1 = A, ...; 0: the current directory) lies on
// a network file system, else 0.
int is_remote_drive(int n);
