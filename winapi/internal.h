// Shared internals of the Win32 stand-in layer (not for the system's code).
//
// Paths from the layer's UTF-16 arguments to the UTF-8 that Linux takes (the
// text conversion itself is winapi/utf_coder.h), the errno-to-Win32 error
// mapping, the hooks by which the message loop tells the process module about
// message waits, and small time helpers. Tested through the public calls (tests/winapi/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winapi/base.h"

namespace winapi_detail {

// Length in units of a zero-terminated UTF-16 string.
size_t u16len(const char16_t* s);

// The Win32 error number closest to an errno value.
DWORD error_from_errno(int e);
// SetLastError(error_from_errno(e)).
void set_error_from_errno(int e);

// A path for Linux: UTF-16 to UTF-8, refusing (errno EILSEQ, false) a lone
// surrogate, which has no UTF-8 form and must not name another file.
bool path_to_utf8(const char16_t* path, std::string& out);

// Milliseconds of CLOCK_MONOTONIC and nanoseconds (for message stamps).
uint64_t monotonic_ms();
uint64_t monotonic_ns();
// Remaining milliseconds of a wait that started at `start_ms` with
// `timeout` (INFINITE: -1), clamped to what poll() takes.
int remaining_ms(uint64_t start_ms, DWORD timeout);

// Process module: closes a process or thread handle of the handle table.
// False when the value names no such handle.
bool close_table_handle(HANDLE h);

// Child start-up: called at every message wait. The first call tells the
// starter (WaitForInputIdle) that this process waits for messages.
void note_message_wait();
// The descriptor that becomes readable when the parent that started this
// process ends (-1: no parent to watch).
int parent_watch_fd();
// Called when the parent has ended (or had ended before this process
// looked): runs the parent-death handler.
void parent_gone();
// True when the parent was already gone at start-up.
bool parent_already_gone();
// Message module: the directory of this process's message sockets (the
// runtime directory, winapi/private_dir.h, unless a test chose another),
// resolved on first use; "" with errno when there is none.
std::string message_socket_dir();
// A new descriptor (close-on-exec, the caller closes it) that becomes
// readable when the process behind a process handle ends; -1 with
// ERROR_INVALID_HANDLE for anything else.
int process_end_fd(HANDLE process);

}  // namespace winapi_detail

#include <vector>

namespace winapi_detail {
// Splits a command line by the design platform's rules (winapi/process.h):
// the program name first, then the arguments. False when no program name.
bool split_command_line(std::u16string_view line, std::vector<std::u16string>& words);
}  // namespace winapi_detail
