// Descriptor kinds and terminal tests, with forced terminals for the three
// standard descriptors. The terminal streams ask them to choose a stream's
// table and whether its keys come from the session.
//
// Every character device (/dev/null too) counts as a terminal, as the design
// platform's C library answers, and a terminal's name is "/dev/console".
//
// State (process-wide, for the life of the process): the forced-terminal
// flags of descriptors 0, 1, 2. Single-threaded use.
//
// Tested by tests/platform/fd_tty_test.cpp.
#pragma once

// By the descriptor's file type: disk 0, character device or unknown 3, pipe
// 15, anything else -1.
int fd_kind(int d);
// 1 when fd_kind gives 0.
int fd_is_disk(int d);
// 1 when d has an OS handle (the C runtime's handle lookup gives neither -1
// nor -2), else 0.
int fd_is_open(int d);

// Marks descriptor 0, 1 or 2 as a terminal; other descriptors are ignored.
void fd_force_tty(int d);
// 1 or 0. Outside 0..2: the C runtime's isatty. For 0..2: forced, or isatty,
// or a file type of unknown (a closed descriptor included) or character
// device.
int fd_is_tty(int d);
// "/dev/console" when d's file type is unknown or character device and d is
// a terminal by its forced flag (0..2) or isatty; else null.
const char* fd_tty_name(int d);
