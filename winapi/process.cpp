// Win32 stand-in: process handles, handle duplication, process creation,
// waits, and the child's side of the start-up handshake.
//
// Divisions: (1) the handle table: tagged handle values -> shared process
// objects {pid, pidfd, child?, idle socket, exit record}; (2) OpenProcess,
// DuplicateHandle; (3) command-line splitting and CreateProcessW over
// posix_spawn; (4) waits and exit codes; (5) the child side: the start-up
// variable, the idle byte and the watch on the parent.
//
// A child's zombie is reaped when the last handle on it closes (or, when it
// was still running then, by a later call of this module), so exit codes stay
// readable while a handle is open, as on Win32.
//
// Tested by tests/winapi/process_test.cpp.
#include "winapi/process.h"
#include "winapi/synch.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "winapi/file.h"
#include "winapi/internal.h"
#include "winapi/private_dir.h"
#include "winapi/utf_coder.h"
#include "winapi/syscalls.h"
#include "winapi/winerror.h"

extern char** environ;

using winapi_detail::monotonic_ms;
using winapi_detail::remaining_ms;
using winapi_detail::set_error_from_errno;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// ---- (1) the handle table ----

struct ProcessObject {
  pid_t pid = 0;
  int pidfd = -1;
  bool child = false;      // started by CreateProcessW here: its exit status is ours to read
  int idle_fd = -1;        // our end of the start-up socket (children only)
  bool idle_seen = false;  // the child's first message wait has been reported
  bool exit_known = false;
  DWORD exit_code = 0;
  bool terminated = false;  // TerminateProcess sent SIGKILL
  UINT terminate_code = 0;
  bool reaped = false;

  ~ProcessObject();
};

struct HandleEntry {
  std::shared_ptr<ProcessObject> object;
  DWORD access = 0;
  bool thread = false;  // a thread handle (the main thread of the process)
};

struct Table {
  std::recursive_mutex mu;  // recursive: an object's destructor may run under it
  std::map<uintptr_t, HandleEntry> handles;
  uintptr_t next = 1;
  std::vector<int> orphans;  // pidfds of children still running when their last handle closed
};

Table& table() {
  // Never destroyed: exit handlers may close handles late. Held across fork
  // so that a child forked while another thread used the table can use it.
  static Table* t = [] {
    auto* created = new Table;
    // The child's thread has another id than the locking one, which a
    // recursive mutex refuses to unlock: the child gets a fresh mutex.
    pthread_atfork([] { table().mu.lock(); }, [] { table().mu.unlock(); },
                   [] { new (&table().mu) std::recursive_mutex; });
    return created;
  }();
  return *t;
}

// Process and thread handle values: a tag no descriptor or pointer of ours
// takes, and a counter.
constexpr uintptr_t kHandleTag = uintptr_t(0x4B57) << 48;
constexpr uintptr_t kHandleTagMask = uintptr_t(0xFFFF) << 48;

bool is_table_value(HANDLE h) { return (reinterpret_cast<uintptr_t>(h) & kHandleTagMask) == kHandleTag; }

// Collects exit status of an ended child without reaping it; true when the
// status is now known. Called with the table lock held.
bool collect_exit(ProcessObject& p) {
  if (p.exit_known) return true;
  if (!p.child) return false;
  siginfo_t info{};
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Someone else reaped it (SIGCHLD ignored, another waiter): the status
    // is lost; report an end with code 0 once the process is gone.
    pollfd pf{p.pidfd, POLLIN, 0};
    if (poll(&pf, 1, 0) == 1) {
      p.exit_known = true;
      p.exit_code = 0;
      p.reaped = true;
      return true;
    }
    return false;
  }
  if (info.si_pid == 0) return false;
  p.exit_known = true;
  if (info.si_code == CLD_EXITED) {
    p.exit_code = static_cast<DWORD>(info.si_status);
  } else if (p.terminated && info.si_status == SIGKILL) {
    p.exit_code = p.terminate_code;
  } else if (info.si_status == SIGABRT) {
    p.exit_code = 3;
  } else {
    p.exit_code = 128u + static_cast<DWORD>(info.si_status);
  }
  return true;
}

void reap_orphans_locked(Table& t) {
  for (size_t i = 0; i < t.orphans.size();) {
    siginfo_t info{};
    int fd = t.orphans[i];
    int r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    if (r != 0 || info.si_pid != 0) {
      close(fd);
      t.orphans[i] = t.orphans.back();
      t.orphans.pop_back();
    } else {
      ++i;
    }
  }
}

ProcessObject::~ProcessObject() {
  // Runs when the last handle closes, with the table lock held.
  if (idle_fd >= 0) close(idle_fd);
  if (pidfd < 0) return;
  if (child && !reaped) {
    siginfo_t info{};
    int r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid == 0) {
      std::lock_guard<std::recursive_mutex> lock(table().mu);
      table().orphans.push_back(pidfd);  // still running: reap it later
      return;
    }
  }
  close(pidfd);
}

HANDLE add_handle_locked(Table& t, std::shared_ptr<ProcessObject> obj, DWORD access, bool thread) {
  uintptr_t v = kHandleTag | (t.next++ & ~kHandleTagMask);
  t.handles[v] = HandleEntry{std::move(obj), access, thread};
  return reinterpret_cast<HANDLE>(v);
}

// The object behind a process handle (the pseudo handle gives a fresh object
// for this process); null with ERROR_INVALID_HANDLE.
std::shared_ptr<ProcessObject> lookup(HANDLE h, DWORD* access = nullptr, bool allow_thread = true) {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.handles.end() || (!allow_thread && it->second.thread)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (access) *access = it->second.access;
  return it->second.object;
}

bool is_current_process(HANDLE h) {
  if (h == GetCurrentProcess()) return true;
  auto obj = lookup(h);
  return obj && obj->pid == getpid();
}

int move_above_two(int fd) {
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

int move_off_zero(int fd) {
  if (fd != 0) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved;
}

// ---- (5) child side state ----

struct ChildStart {
  std::once_flag once;
  int idle_fd = -1;             // write end handed over by the starter
  int parent_fd = -1;           // pidfd of the parent that started us
  bool parent_gone_early = false;
  std::mutex mu;
  std::atomic<bool> idle_sent{false};  // read without the lock by every wait after the first
  void (*death_handler)() = nullptr;
};

ChildStart& child_start() {
  static ChildStart* c = new ChildStart;
  return *c;
}

void read_start_variable() {
  ChildStart& c = child_start();
  const char* v = getenv(KELVRO_WINAPI_START_VARIABLE);
  if (!v) return;
  std::string value = v;
  unsetenv(KELVRO_WINAPI_START_VARIABLE);
  long ppid = 0, fd = -1;
  char tail = 0;
  if (sscanf(value.c_str(), "%ld:%ld%c", &ppid, &fd, &tail) != 2 || ppid <= 0 || fd < 3 || fd > INT_MAX) return;
  struct stat st;
  if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);  // not for our own children
    c.idle_fd = static_cast<int>(fd);
  }
  // Usually the starter is our parent. When a program without this layer
  // (a shell, a wrapper) stood between, the starter is an ancestor: watch it
  // all the same, as long as it still runs.
  const bool direct = getppid() == ppid;
  int pfd = pidfd_open(static_cast<pid_t>(ppid));
  if (pfd < 0 || (direct && getppid() != ppid)) {
    // Gone already (or between the two looks, when we were handed over).
    if (pfd >= 0) close(pfd);
    c.parent_gone_early = true;
    return;
  }
  c.parent_fd = pfd;
}

void init_child_start() { std::call_once(child_start().once, read_start_variable); }

// Read the variable before the program's own code can start children of its
// own (which must not inherit the descriptor) or read the environment.
__attribute__((constructor)) void child_start_constructor() { init_child_start(); }

// ---- (3) command lines and environment ----

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  const std::string_view p(path ? path : "/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view dir = p.substr(start, end - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

bool is_start_variable(const std::string& entry) {
  static const std::string prefix = std::string(KELVRO_WINAPI_START_VARIABLE) + "=";
  return entry.compare(0, prefix.size(), prefix) == 0;
}

bool is_runtime_variable(const std::string& entry) {
  static const std::string prefix = std::string(KELVRO_WINAPI_RUNTIME_VARIABLE) + "=";
  return entry.compare(0, prefix.size(), prefix) == 0;
}

// Environment entries of a block; false for a block without its final
// terminator within a generous bound.
bool read_environment(const void* block, bool unicode, std::vector<std::string>& out) {
  constexpr size_t kMaxUnits = size_t(1) << 25;
  if (!block) {
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return true;
  }
  size_t i = 0;
  if (unicode) {
    const char16_t* b = static_cast<const char16_t*>(block);
    while (b[i] != 0) {
      size_t n = 0;
      while (b[i + n] != 0) {
        if (i + n >= kMaxUnits) return false;
        ++n;
      }
      out.push_back(utf16_to_utf8(std::u16string_view(b + i, n)));
      i += n + 1;
    }
  } else {
    const char* b = static_cast<const char*>(block);
    while (b[i] != 0) {
      size_t n = strnlen(b + i, kMaxUnits);
      if (i + n >= kMaxUnits) return false;
      out.emplace_back(b + i, n);
      i += n + 1;
    }
  }
  return true;
}

}  // namespace

// ---- (1) handle closing, called by CloseHandle ----

bool winapi_detail::close_table_handle(HANDLE h) {
  if (!is_table_value(h)) return false;
  Table& t = table();
  std::shared_ptr<ProcessObject> last;
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  auto it = t.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.handles.end()) return false;
  last = std::move(it->second.object);
  t.handles.erase(it);
  last.reset();  // the object's destructor runs here if this was its last handle
  reap_orphans_locked(t);
  return true;
}

// ---- (2) identity, OpenProcess, DuplicateHandle ----

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) {
  if (pid == 0 || pid > DWORD(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  // A child of ours keeps one object, so its exit status is shared.
  for (auto& [value, entry] : t.handles) {
    if (entry.object->pid == static_cast<pid_t>(pid) && entry.object->child && !entry.object->reaped)
      return add_handle_locked(t, entry.object, access, false);
  }
  int fd = pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0) {
    SetLastError(errno == ESRCH || errno == EINVAL ? DWORD(ERROR_INVALID_PARAMETER) : winapi_detail::error_from_errno(errno));
    return nullptr;
  }
  auto obj = std::make_shared<ProcessObject>();
  obj->pid = static_cast<pid_t>(pid);
  obj->pidfd = fd;
  return add_handle_locked(t, std::move(obj), access, false);
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, LPHANDLE target_handle,
                     DWORD access, BOOL, DWORD options) {
  if (!target_handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!is_current_process(target_process)) {
    if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  bool own = source_process == GetCurrentProcess();
  std::shared_ptr<ProcessObject> src;
  if (!own) {
    DWORD rights = 0;
    src = lookup(source_process, &rights, false);
    if (!src) return FALSE;
    if (!(rights & PROCESS_DUP_HANDLE) && rights != PROCESS_ALL_ACCESS) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    own = src->pid == getpid();
  }
  bool same_access = (options & DUPLICATE_SAME_ACCESS) != 0;
  if (own) {
    if (is_table_value(source_handle)) {
      Table& t = table();
      std::lock_guard<std::recursive_mutex> lock(t.mu);
      auto it = t.handles.find(reinterpret_cast<uintptr_t>(source_handle));
      if (it == t.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      HandleEntry e = it->second;
      *target_handle = add_handle_locked(t, e.object, same_access ? e.access : access, e.thread);
      if (options & DUPLICATE_CLOSE_SOURCE) t.handles.erase(reinterpret_cast<uintptr_t>(source_handle));
      return TRUE;
    }
    intptr_t v = reinterpret_cast<intptr_t>(source_handle);
    if (v <= 0 || v > INT_MAX) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    int fd = fcntl(static_cast<int>(v), F_DUPFD_CLOEXEC, 1);
    if (fd < 0) {
      SetLastError(errno == EBADF ? DWORD(ERROR_INVALID_HANDLE) : winapi_detail::error_from_errno(errno));
      return FALSE;
    }
    if (options & DUPLICATE_CLOSE_SOURCE) close(static_cast<int>(v));
    *target_handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
    return TRUE;
  }
  // Another process: its handle is a descriptor number there.
  intptr_t v = reinterpret_cast<intptr_t>(source_handle);
  if (v < 0 || v > INT_MAX) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(src->pid), static_cast<int>(v));
  bool read_only = !same_access && !(access & FILE_MAP_WRITE) && access != FILE_MAP_ALL_ACCESS;
  int fd = winapi_sys.open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0);
  if (fd < 0 && !read_only && same_access && errno == EACCES)
    fd = winapi_sys.open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    SetLastError(e == ENOENT || e == ESRCH ? DWORD(ERROR_INVALID_HANDLE) : winapi_detail::error_from_errno(e));
    return FALSE;
  }
  // The pid may have been reused: the descriptor counts only if the process
  // the handle names is still running.
  pollfd pf{src->pidfd, POLLIN, 0};
  if (poll(&pf, 1, 0) != 0) {
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  fd = move_off_zero(fd);
  if (fd < 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  *target_handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
  return TRUE;
}

// ---- (3) command lines and CreateProcessW ----

bool winapi_detail::split_command_line(std::u16string_view line, std::vector<std::u16string>& words) {
  words.clear();
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [&](size_t k) { return k < n && (line[k] == u' ' || line[k] == u'\t'); };
  while (blank(i)) ++i;  // leading blanks are not part of the program name
  // The program name: quotes group, no escapes.
  std::u16string program;
  bool quoted = false;
  for (; i < n; ++i) {
    char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == u' ' || c == u'\t')) break;
    program += c;
  }
  if (program.empty()) return false;
  words.push_back(std::move(program));
  // The arguments.
  quoted = false;
  for (;;) {
    while (blank(i)) ++i;
    if (i >= n) break;
    std::u16string arg;
    for (;;) {
      size_t slashes = 0;
      while (i < n && line[i] == u'\\') ++i, ++slashes;
      bool copy = true;
      if (i < n && line[i] == u'"') {
        if (slashes % 2 == 0) {
          if (quoted && i + 1 < n && line[i + 1] == u'"') {
            ++i;  // "" inside quotes: a literal quote, still quoted
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, u'\\');
      if (i >= n || (!quoted && (line[i] == u' ' || line[i] == u'\t'))) break;
      if (copy) arg += line[i];
      ++i;
    }
    words.push_back(std::move(arg));
  }
  return true;
}

namespace {
// The child's standard descriptors from STARTF_USESTDHANDLES: each handle's
// descriptor copied above 2 (so that the dup2 steps cannot clobber one
// another's source), a null handle as /dev/null. False with the last error
// set when a handle names no open descriptor; `fds` holds what to close.
bool standard_descriptors(const STARTUPINFOW& si, std::vector<int>& fds) {
  const HANDLE h[3] = {si.hStdInput, si.hStdOutput, si.hStdError};
  for (HANDLE one : h) {
    int fd;
    if (one == nullptr || one == INVALID_HANDLE_VALUE) {
      fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd >= 0 && fd < 3) fd = move_above_two(fd);
    } else {
      const int src = winapi_handle_descriptor(one);
      fd = src < 0 ? -1 : fcntl(src, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
      }
    }
    if (fd < 0) {
      set_error_from_errno(errno);
      return false;
    }
    fds.push_back(fd);
  }
  return true;
}
}  // namespace

BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  init_child_start();
  if (!info || (!application_name && !command_line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> words;
  if (command_line) {
    if (!winapi_detail::split_command_line(command_line, words) && !application_name) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  std::string program;
  if (application_name) {
    program = utf16_to_utf8(application_name);
    if (words.empty()) words.push_back(application_name);
  } else {
    program = find_program(utf16_to_utf8(words[0]));
    if (program.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  std::vector<std::string> args;
  for (const auto& w : words) args.push_back(utf16_to_utf8(w));
  std::vector<std::string> env;
  if (!read_environment(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0, env)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> child_env;
  for (auto& e : env)
    if (!is_start_variable(e) && !is_runtime_variable(e)) child_env.push_back(std::move(e));
  // The child's windows live where this process's do: the directory is
  // handed on (the one this process uses may be a replacement of the usual
  // name, which the child must not use).
  const std::string runtime = winapi_detail::message_socket_dir();
  if (!runtime.empty()) child_env.push_back(std::string(KELVRO_WINAPI_RUNTIME_VARIABLE) + "=" + runtime);

  std::vector<int> std_fds;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) close(fd);
    }
  } close_std{std_fds};
  const bool use_std = startup && (startup->dwFlags & STARTF_USESTDHANDLES);
  if (use_std && !standard_descriptors(*startup, std_fds)) return FALSE;

  // The start-up socket: we keep [0], the child gets [1] (inherited).
  int pair[2];
  if (winapi_sys.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  if (pair[1] < 3) {  // keep the child's end clear of its standard descriptors
    int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, 3);
    close(pair[1]);
    if (moved < 0) {
      int e = errno;
      close(pair[0]);
      set_error_from_errno(e);
      return FALSE;
    }
    pair[1] = moved;
  }
  char var[96];
  snprintf(var, sizeof var, "%s=%d:%d", KELVRO_WINAPI_START_VARIABLE, static_cast<int>(getpid()), pair[1]);
  child_env.emplace_back(var);

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : child_env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 onto itself clears close-on-exec in the child only.
  posix_spawn_file_actions_adddup2(&actions, pair[1], pair[1]);
  if (use_std)
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, std_fds[size_t(i)], i);
  std::string dir;
  if (current_directory) {
    dir = utf16_to_utf8(current_directory);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  // The child starts with default signal dispositions and an empty mask, as
  // a new process on the design platform does.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pair[1]);
  if (rc != 0) {
    close(pair[0]);
    set_error_from_errno(rc);
    return FALSE;
  }
  int pidfd = pidfd_open(pid);  // our unreaped child: the pid cannot have been reused
  if (pidfd < 0) {
    int e = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pair[0]);
    set_error_from_errno(e);
    return FALSE;
  }
  auto obj = std::make_shared<ProcessObject>();
  obj->pid = pid;
  obj->pidfd = pidfd;
  obj->child = true;
  obj->idle_fd = pair[0];
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.mu);
  reap_orphans_locked(t);
  info->hProcess = add_handle_locked(t, obj, PROCESS_ALL_ACCESS, false);
  info->hThread = add_handle_locked(t, obj, PROCESS_ALL_ACCESS, true);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

void GetStartupInfoW(LPSTARTUPINFOW startup) {
  if (!startup) return;
  *startup = STARTUPINFOW{};
  startup->cb = sizeof(STARTUPINFOW);
}

// ---- (4) waits, exit codes, termination ----

DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds) {
  auto obj = lookup(process, nullptr, false);
  if (!obj) return WAIT_FAILED;
  {
    std::lock_guard<std::recursive_mutex> lock(table().mu);
    if (obj->idle_seen) return 0;
    if (obj->idle_fd < 0) {
      SetLastError(obj->child ? ERROR_PROCESS_ABORTED : ERROR_NOT_GUI_PROCESS);
      return WAIT_FAILED;
    }
  }
  const uint64_t start = monotonic_ms();
  bool idle_open = true;
  for (;;) {
    pollfd fds[2] = {{obj->idle_fd, static_cast<short>(idle_open ? POLLIN : 0), 0}, {obj->pidfd, POLLIN, 0}};
    int r = poll(fds, 2, remaining_ms(start, milliseconds));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_error_from_errno(errno);
      return WAIT_FAILED;
    }
    if (idle_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char byte;
      ssize_t n = recv(obj->idle_fd, &byte, 1, MSG_DONTWAIT);
      if (n == 1) {
        std::lock_guard<std::recursive_mutex> lock(table().mu);
        obj->idle_seen = true;
        return 0;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) idle_open = false;  // closed unsignalled
      continue;
    }
    if (fds[1].revents & POLLIN) {
      // Ended; a byte sent just before the end still counts.
      char byte;
      if (idle_open && recv(obj->idle_fd, &byte, 1, MSG_DONTWAIT) == 1) {
        std::lock_guard<std::recursive_mutex> lock(table().mu);
        obj->idle_seen = true;
        return 0;
      }
      SetLastError(ERROR_PROCESS_ABORTED);
      return WAIT_FAILED;
    }
    if (r == 0 && remaining_ms(start, milliseconds) == 0) return WAIT_TIMEOUT;
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (winapi_detail::is_semaphore_handle(handle)) return winapi_detail::wait_semaphore(handle, milliseconds);
  auto obj = lookup(handle);
  if (!obj) return WAIT_FAILED;
  const uint64_t start = monotonic_ms();
  for (;;) {
    pollfd pf{obj->pidfd, POLLIN, 0};
    int r = poll(&pf, 1, remaining_ms(start, milliseconds));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_error_from_errno(errno);
      return WAIT_FAILED;
    }
    if (r > 0) return WAIT_OBJECT_0;
    if (remaining_ms(start, milliseconds) == 0) return WAIT_TIMEOUT;
  }
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto obj = lookup(process, nullptr, false);
  if (!obj) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(table().mu);
  if (collect_exit(*obj)) {
    *exit_code = obj->exit_code;
    return TRUE;
  }
  pollfd pf{obj->pidfd, POLLIN, 0};
  if (poll(&pf, 1, 0) == 1) {
    SetLastError(ERROR_NOT_SUPPORTED);  // ended, but not our child: no status
    return FALSE;
  }
  *exit_code = STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess()) _exit(static_cast<int>(exit_code & 0xFF));
  DWORD rights = 0;
  auto obj = lookup(process, &rights, false);
  if (!obj) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(table().mu);
  if (obj->exit_known) return TRUE;
  if (!obj->terminated) {
    obj->terminated = true;
    obj->terminate_code = exit_code;
  }
  if (pidfd_send_signal(obj->pidfd, SIGKILL) != 0 && errno != ESRCH) {
    obj->terminated = false;
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- (5) child side ----

void winapi_set_parent_death_handler(void (*handler)()) {
  ChildStart& c = child_start();
  std::lock_guard<std::mutex> lock(c.mu);
  c.death_handler = handler;
}

BOOL winapi_exit_when_parent_ends(int status) {
  init_child_start();
  ChildStart& c = child_start();
  int watch = -1;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.parent_gone_early) _exit(status);
    // A descriptor of its own: the message wait may close the shared one.
    if (c.parent_fd >= 0) watch = fcntl(c.parent_fd, F_DUPFD_CLOEXEC, 3);
  }
  if (watch < 0) return FALSE;
  struct Watch {
    int fd, status;
  };
  auto* w = new Watch{watch, status};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        const Watch watched = *static_cast<Watch*>(p);
        delete static_cast<Watch*>(p);
        pollfd pf{watched.fd, POLLIN, 0};
        // A pidfd becomes readable when its process ends; nothing else ends the wait.
        int r;
        while ((r = poll(&pf, 1, -1)) < 0 && errno == EINTR) {
        }
        if (r == 1) _exit(watched.status);
        close(watched.fd);
        return nullptr;
      },
      w);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete w;
    close(watch);
    return FALSE;
  }
  return TRUE;
}

void winapi_detail::note_message_wait() {
  init_child_start();
  ChildStart& c = child_start();
  if (c.idle_sent.load()) return;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.idle_sent.load()) return;
  c.idle_sent.store(true);
  if (c.idle_fd < 0) return;
  char byte = 'i';
  // The starter may have closed its end already: MSG_NOSIGNAL, ignore errors.
  (void)send(c.idle_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  close(c.idle_fd);
  c.idle_fd = -1;
}

int winapi_detail::process_end_fd(HANDLE process) {
  auto obj = lookup(process, nullptr, false);
  if (!obj) return -1;
  const int fd = fcntl(obj->pidfd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) set_error_from_errno(errno);
  return fd;
}

int winapi_detail::parent_watch_fd() {
  init_child_start();
  return child_start().parent_fd;
}

bool winapi_detail::parent_already_gone() {
  init_child_start();
  return child_start().parent_gone_early;
}

void winapi_detail::parent_gone() {
  ChildStart& c = child_start();
  void (*handler)();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    handler = c.death_handler;
    // Report once: a handler that returns is not called again.
    if (c.parent_fd >= 0) close(c.parent_fd);
    c.parent_fd = -1;
    c.parent_gone_early = false;
  }
  if (handler) {
    handler();
    return;
  }
  exit(1);
}
