// Child processes with piped output (see pipe_command.h). Tested by
// tests/platform/pipe_command_test.cpp.
#include "platform/pipe_command.h"

#include <cerrno>
#include <string>

#include "core/error.h"
#include "core/fd_dirty.h"
#include "winapi/crt_io.h"
#include "winapi/file.h"
#include "winapi/process.h"
#include "winapi/winerror.h"

namespace {

// Ties a pipe's read descriptor to the process that writes it. pipe_open_command fills a slot once
// the process has started, and the read and close calls find it again by descriptor. The zeroed
// static table therefore begins with every slot free.
struct PipeSlot {
  int read_fd;
  HANDLE process;  // null: the slot is free
};
PipeSlot pipe_table[10];

HANDLE os_handle(int d) { return reinterpret_cast<HANDLE>(_get_osfhandle(d)); }

int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_BAD_FORMAT: return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EINVAL;
  }
}

PipeSlot* slot_of(int d) {
  // The process test is needed because a free slot has read_fd 0 and would otherwise match
  // descriptor 0.
  for (int i = 9; i >= 0; --i)
    if (pipe_table[i].process && pipe_table[i].read_fd == d) return &pipe_table[i];
  return nullptr;
}

}  // namespace

int pipe_make(int fds[2]) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = 24;
  sa.bInheritHandle = TRUE;
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 8192)) {
    errno = 23;
    return -1;
  }
  const int rd = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_TEXT);
  const int wd = rd < 0 ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_TEXT | _O_WRONLY);
  if (rd < 0 || wd < 0) {
    // A descriptor owns its handle once _open_osfhandle succeeds, so r then goes through fd_close.
    // w has no descriptor on this path and is closed directly.
    if (rd >= 0) fd_close(rd); else CloseHandle(r);
    CloseHandle(w);
    errno = 23;
    return -1;
  }
  fds[0] = rd;
  fds[1] = wd;
  return 0;
}

int pipe_open_command(const char16_t* command_line, int mode, int show) {
  PipeSlot* slot = nullptr;
  for (int i = 9; i >= 0 && !slot; --i)
    if (!pipe_table[i].process) slot = &pipe_table[i];
  if (!slot) {
    errno = EMFILE;
    return -1;
  }
  if (mode != _O_TEXT) ap_error16();
  // CreateProcessW may write into its command line, so it gets a private, writable copy.
  std::u16string line = command_line ? command_line : u"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpTitle = const_cast<LPWSTR>(u"Kelvro APL CMD");
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USEFILLATTRIBUTE | STARTF_USESTDHANDLES;
  si.wShowWindow = show ? 1 : 0;
  si.hStdInput = nullptr;
  si.hStdError = nullptr;
  int fds[2];
  if (pipe_make(fds) != 0) return -1;
  si.hStdOutput = os_handle(fds[1]);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, show ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr,
                      &si, &pi)) {
    // The error is read before the closes and errno set after them, since either close could
    // change both.
    const int e = errno_of(GetLastError());
    fd_close(fds[0]);
    fd_close(fds[1]);
    errno = e;
    return -1;
  }
  // While this process kept a write end, the pipe would not report its end when the child
  // finished.
  fd_close(fds[1]);
  CloseHandle(pi.hThread);
  *slot = PipeSlot{fds[0], pi.hProcess};
  return fds[0];
}

int pipe_read_byte(int d) {
  const HANDLE process = pipe_process_of(d);
  const HANDLE h = os_handle(d);
  DWORD available = 0;
  for (;;) {
    // A timed-out wait means that the process still runs, so the loop peeks again. Otherwise the
    // second peek catches bytes written between the first peek and the end of the process.
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
      if (available) break;
      if (process && WaitForSingleObject(process, 100) == WAIT_TIMEOUT) continue;
    }
    // The process has ended (or a check failed): what is left is all there is.
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) && available) break;
    return -1;
  }
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(h, &byte, 1, &got, nullptr) || got != 1) return -1;
  return byte;
}

HANDLE pipe_process_of(int d) {
  const PipeSlot* s = slot_of(d);
  return s ? s->process : nullptr;
}

int pipe_close_command(int d) {
  PipeSlot* s = slot_of(d);
  if (!s) return -1;
  // The slot is cleared before the wait, so the handle must be kept here for the calls below.
  const HANDLE process = s->process;
  *s = PipeSlot{};
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return int(code);
}
