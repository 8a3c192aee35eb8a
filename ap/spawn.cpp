// Parent side of starting a child auxiliary processor, the general process
// starter, environment-block editing and the bounded configuration integer.
//
// chan_spawn_ap hands its window to the child through the header's
// reader-window word: it claims the free channel with its own window, starts
// the child with "Kelvro_task_swap_env" = "%016x %016x" (its process id and
// mapping handle), waits until the child is idle, then takes the child's
// window from the same word (written there by the child's connect) and frees
// the channel.
#include "ap/spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/chan_platform.h"
#include "ap/channel.h"
#include "platform/config.h"
#include "strings/gnumber.h"
#include "strings/utf.h"
#include "winapi/process.h"
#include "winapi/winerror.h"

extern char** environ;

namespace {

// The children started here: each one's process, and whether its end has
// been seen.
struct Child {
  HANDLE process = nullptr;
  bool ended = false;
};
std::map<HWND, Child> child_processes;
uint32_t start_wait_ms = CHAN_START_WAIT_MS;

uint64_t ustrlen(const char16_t* s) {
  uint64_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool ustreq(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// This process's environment as a UTF-16 block.
std::vector<char16_t> environment_block() {
  std::u16string text;
  for (char** e = environ; e && *e; ++e) {
    utf8_append_utf16(text, *e);
    text.push_back(0);
  }
  text.push_back(0);
  return std::vector<char16_t>(text.begin(), text.end());
}

bool debug_ap_set() {
  const char* v = config_lookup_narrow("DEBUGAP");
  return v && *v;
}

uint64_t own_word() { return uint64_t(int64_t(reinterpret_cast<intptr_t>(chan_own_window()))); }

// Whether the window in the header is that of a process other than the one
// started (its child or a later descendant), as a started shell's.
bool started_through_fork(uint64_t word, DWORD started_pid) {
  if (word == 0 || word == own_word()) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<intptr_t>(word)), &pid);
  return pid != 0 && pid != started_pid;
}

void end_failed_child(HANDLE process) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

}  // namespace

void chan_set_start_wait_ms(uint32_t ms) { start_wait_ms = ms; }

HWND chan_spawn_ap(const char32_t* command) {
  chan_header* h = chan_view();
  if (!h || !chan_own_window()) ap_error16();

  // The command as UTF-16, terminator included.
  uint64_t count = 0;
  while (command[count]) ++count;
  if (count + 1 > CHAN_COMMAND_UNITS) ap_error10();
  char16_t line[CHAN_COMMAND_UNITS];
  const uint64_t units = widen_to_utf16(line, CHAN_COMMAND_UNITS, command, count + 1, 9, 1);
  if (units == 0 || line[units - 1] != 0) ap_error10();  // pairs made it too long

  // The variable's value: this process and its mapping, for the child to open.
  char value[40];
  snprintf(value, sizeof value, "%016x %016x", unsigned(GetCurrentProcessId()),
           unsigned(reinterpret_cast<uintptr_t>(chan_mapping_handle())));

  // The child opens as this process was opened.
  STARTUPINFOW si;
  GetStartupInfoW(&si);
  si.dwFlags |= STARTF_USESHOWWINDOW | STARTF_USEFILLATTRIBUTE;
  si.lpReserved = nullptr;
  si.lpTitle = nullptr;

  // Set the variable here, and copy the environment with it replaced.
  if (setenv(CHAN_ENV_NAME, value, 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    ap_error11();
  }
  std::vector<char16_t> system_block = environment_block();
  std::u16string name16(CHAN_ENV_NAME, CHAN_ENV_NAME + std::strlen(CHAN_ENV_NAME));
  std::u16string value16(value, value + std::strlen(value));
  std::vector<char16_t> block(system_block.size() + value16.size() + name16.size() + 2);
  env_block_replace(block.data(), system_block.data(), name16.c_str(), value16.c_str());
  system_block.clear();

  // Wait for a free channel, then hand our window to the child through it.
  // A wake still queued (from an earlier child's exit) cannot be this child's.
  chan_wait_free(chan_own_window());
  chan_discard_stale_wakes();
  __atomic_store_n(&h->reader_window, own_word(), __ATOMIC_RELEASE);
  PROCESS_INFORMATION pi{};

  // Start it.
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                      &si, &pi)) {
    __atomic_store_n(&h->reader_window, 0, __ATOMIC_RELEASE);
    ap_error11();  // CreateProcessW's own error stays the last error
  }
  block.clear();
  CloseHandle(pi.hThread);
  // The parent's window takes messages only from its children.
  winapi_accept_messages_from(chan_own_window(), pi.dwProcessId);

  // Wait until it is idle, then take its window.
  const DWORD r = WaitForInputIdle(pi.hProcess, start_wait_ms);
  if (r == WAIT_FAILED) {
    __atomic_store_n(&h->reader_window, 0, __ATOMIC_RELEASE);
    end_failed_child(pi.hProcess);
    SetLastError(ERROR_PROCESS_ABORTED);
    ap_error11();
  }
  if (__atomic_load_n(&h->reader_window, __ATOMIC_ACQUIRE) == own_word() && !debug_ap_set()) {
    __atomic_store_n(&h->reader_window, 0, __ATOMIC_RELEASE);
    end_failed_child(pi.hProcess);
    SetLastError(r == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_NOT_GUI_PROCESS);
    ap_signal_error(r == WAIT_TIMEOUT ? 1006 : 11);
  }
  try {
    // Connected: its wake is queued. Only under DEBUGAP may it still be on
    // its way; the wait for it ends too if the child ends first. A child
    // started through a program that forked it (a shell that runs more after
    // it) has a process id of its own, which its window names: its wake came
    // from a process this window did not accept then, and was dropped, so it
    // is not waited for (under DEBUGAP the wait sees its window appear).
    if (!started_through_fork(__atomic_load_n(&h->reader_window, __ATOMIC_ACQUIRE), pi.dwProcessId)) {
      do {
        chan_wait_for_connect(pi.hProcess);
      } while (__atomic_load_n(&h->reader_window, __ATOMIC_ACQUIRE) == own_word() &&
               WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0);
    }
  } catch (const ApSignal&) {
    end_failed_child(pi.hProcess);
    throw;
  }
  const uint64_t word = __atomic_load_n(&h->reader_window, __ATOMIC_ACQUIRE);
  __atomic_store_n(&h->reader_window, 0, __ATOMIC_RELEASE);
  HWND child = reinterpret_cast<HWND>(static_cast<intptr_t>(word));
  if (word == 0 || word == own_word()) {
    end_failed_child(pi.hProcess);
    SetLastError(ERROR_PROCESS_ABORTED);
    ap_error11();
  }
  // A child started through a program that forked it has a process id of
  // its own: its window names it.
  DWORD child_pid = 0;
  GetWindowThreadProcessId(child, &child_pid);
  if (child_pid) winapi_accept_messages_from(chan_own_window(), child_pid);
  child_processes[child] = Child{pi.hProcess, false};
  return child;
}

HANDLE chan_child_process(HWND child) {
  auto it = child_processes.find(child);
  return it == child_processes.end() ? nullptr : it->second.process;
}

int chan_child_ended(HWND child) {
  auto it = child_processes.find(child);
  if (it == child_processes.end()) return -1;
  if (!it->second.ended) it->second.ended = WaitForSingleObject(it->second.process, 0) == WAIT_OBJECT_0;
  return it->second.ended ? 1 : 0;
}

bool chan_child_end_known(HWND child) {
  auto it = child_processes.find(child);
  return it != child_processes.end() && it->second.ended;
}

void chan_forget_child(HWND child) {
  auto it = child_processes.find(child);
  if (it == child_processes.end()) return;
  // A child that ended while it watched its wake word would keep its
  // siblings off the word for good.
  if (WaitForSingleObject(it->second.process, 0) == WAIT_OBJECT_0) chan_release_word_of(child);
  CloseHandle(it->second.process);
  child_processes.erase(it);
}

int spawn_show_value(const char16_t* keyword) {
  static const struct {
    const char16_t* word;
    int show;
  } table[] = {
      {u"HIDDEN", 0},    {u"MAXIMIZED", 3}, {u"MAXIMISED", 3}, {u"MINIMIZED", 7},
      {u"MINIMISED", 7}, {u"UNFOCUSED", 4}, {u"NORMAL", 1},    {u"", 1},
  };
  for (const auto& row : table)
    if (ustreq(row.word, keyword)) return row.show;
  return -1;
}

int64_t spawn_process_show(const char16_t* command, const char16_t* keyword, int* error) {
  *error = 0;
  const int show = spawn_show_value(keyword);
  if (show < 0) return -1;
  std::vector<char16_t> copy(command, command + ustrlen(command) + 1);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = WORD(show);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, copy.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    *error = 11;
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int64_t(pi.dwProcessId);
}

const char16_t* env_entry_replace(char16_t** out, const char16_t* in, const char16_t* name, const char16_t* value) {
  const uint64_t e = ustrlen(in), k = ustrlen(name);
  char16_t* o = *out;
  if (e > k && std::memcmp(in, name, size_t(k) * 2) == 0 && in[k] == u'=') {
    std::memcpy(o, name, size_t(k) * 2);
    o += k;
    *o++ = u'=';
    const uint64_t v = ustrlen(value);
    std::memcpy(o, value, size_t(v) * 2);
    o += v;
    *o++ = 0;
  } else {
    std::memcpy(o, in, size_t(e + 1) * 2);
    o += e + 1;
  }
  *out = o;
  return in + e + 1;
}

void env_block_replace(char16_t* out, const char16_t* in, const char16_t* name, const char16_t* value) {
  while (*in) in = env_entry_replace(&out, in, name, value);
  *out = 0;
}

uint64_t env_block_length(const char16_t* block) {
  uint64_t total = 0;
  while (*block) {
    const uint64_t n = ustrlen(block);
    total += n + 1;
    block += n + 1;
  }
  return total + 1;
}

