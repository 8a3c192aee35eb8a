// Win32 stand-in: process and thread identity, process handles, handle
// duplication across processes, starting child processes, waiting for them.
//
// Process handles are pointer-sized tagged values naming slots of the layer's
// handle table; each slot holds the process id and a pidfd, so waiting,
// exit codes and termination do not race with pid reuse. GetCurrentProcess
// returns the pseudo handle -1 as on Win32.
//
// CreateProcessW is posix_spawn (never a shell). The command line is split
// into the program and its arguments by the design platform's rules:
// blanks and tabs separate; the program name ends at the next blank, or at
// the closing double quote when it starts with one (no escapes in it); in the
// other arguments 2n backslashes before a double quote give n backslashes and
// the quote opens or closes a quoted part, 2n+1 backslashes before it give n
// backslashes and a literal quote, backslashes elsewhere are literal, and ""
// inside a quoted part is a literal quote. A program name without "/" is
// looked up along PATH. An environment block (UTF-16 with
// CREATE_UNICODE_ENVIRONMENT, else narrow) becomes the child's environment,
// converted to UTF-8. The child is also handed the starter's runtime
// directory (KELVRO_WINAPI_RUNTIME_DIR, winapi/private_dir.h), where the
// windows of both live.
//
// Start-up handshake: the starter passes the child the write end of a pipe
// through an inherited descriptor named in the layer's own environment
// variable KELVRO_WINAPI_START ("<parent pid>:<descriptor>"), removed from
// the child's environment as the layer starts. The child's first message wait
// (GetMessageW, PeekMessageW, WaitMessage, SendMessageW's wait, or a post's
// wait for room in a full queue, which takes the child's own queue meanwhile)
// writes one byte; WaitForInputIdle returns 0 once the byte has arrived (also when a
// program without this layer, such as a shell, stood between). A child started
// this way also watches its starter while it waits for messages: when the
// starter has ended, it calls the parent-death handler (default: exit(1), so
// its exit handlers run) instead of waiting forever.
//
// Tested by tests/winapi/process_test.cpp.
#pragma once

#include "winapi/base.h"
#include "winapi/memory.h"  // SECURITY_ATTRIBUTES

constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USEFILLATTRIBUTE = 0x00000010;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// Name of the layer's own start-up variable (see above).
#define KELVRO_WINAPI_START_VARIABLE "KELVRO_WINAPI_START"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW has the 64-bit Win32 size");
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

DWORD GetCurrentProcessId();
// The Linux thread id (gettid); machine-unique while the thread lives.
DWORD GetCurrentThreadId();
// The pseudo handle -1: "this process" for DuplicateHandle and the waits.
HANDLE GetCurrentProcess();

// A handle on the running process pid. Null with ERROR_INVALID_PARAMETER when
// no such process exists.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);

// Duplicates source_handle of source_process into target_process, which must
// be this process (GetCurrentProcess or a handle on it). From another process
// the handle is a descriptor number there, opened through /proc/<pid>/fd/<n>
// (same user only); from this process a descriptor is dup()ed and a process
// handle gets a second table slot. FALSE on failure with ERROR_INVALID_HANDLE
// (no such process or descriptor), ERROR_ACCESS_DENIED or ERROR_NOT_SUPPORTED
// (another target process); *target_handle is left unchanged then.
// DUPLICATE_CLOSE_SOURCE is honoured only for this process's handles.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, LPHANDLE target_handle,
                     DWORD access, BOOL inherit, DWORD options);

// Starts a process (see the header comment). application_name, when given,
// names the program and the command line supplies only the arguments after
// its first word. directory null: the current one. Of startup only the
// standard handles are used, with STARTF_USESTDHANDLES (whatever
// inherit_handles says): each file handle becomes the child's descriptor 0, 1
// or 2, a null handle /dev/null (ERROR_INVALID_HANDLE for a handle naming no
// open descriptor); without that flag the child shares this process's 0, 1
// and 2. Titles, show states and consoles are not offered (no display). No
// other handle is inherited: the layer's descriptors are close-on-exec. On success fills *info (hThread is a
// thread handle to close; dwThreadId equals dwProcessId, Linux's main thread
// id). FALSE on failure: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BAD_FORMAT, ERROR_INVALID_PARAMETER (empty or unparsable command line,
// malformed environment block), ERROR_NOT_ENOUGH_MEMORY; *info unchanged.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info);

// Copies the process's startup record (all zero but cb = 104: this platform
// has no show state to hand on).
void GetStartupInfoW(LPSTARTUPINFOW startup);

// 0 once the child has entered its first message wait (also after it has
// ended, when it did so first); WAIT_TIMEOUT after `milliseconds` (INFINITE
// waits without limit); WAIT_FAILED when the child ended without doing so,
// for a handle that names no child started by CreateProcessW
// (ERROR_INVALID_HANDLE / ERROR_NOT_GUI_PROCESS).
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);

// Waits for a process handle to be signalled (the process ended).
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// STILL_ACTIVE while the process runs; afterwards its exit status, the code
// given to TerminateProcess when that ended it, 3 for an abort (SIGABRT) and
// 128 + n for another signal n. Exit codes are known only for children of
// this process: another ended process gives FALSE with ERROR_NOT_SUPPORTED.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// Ends the process (SIGKILL through its pidfd); GetExitCodeProcess then gives
// exit_code. TRUE also when it had already ended.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// Suspends the calling thread for at least the given time; 0 yields.
void Sleep(DWORD milliseconds);

// Called when a child started by CreateProcessW finds, while it waits for
// messages, that its parent has ended. Null restores the default (exit(1)).
void winapi_set_parent_death_handler(void (*handler)());

// For a child started by CreateProcessW: a thread of its own watches the
// parent and ends this process with `status` (exit handlers skipped: there is
// nobody left to report to) within moments of the parent's end, whatever the
// other threads are doing. FALSE when there is no parent to watch.
BOOL winapi_exit_when_parent_ends(int status);
