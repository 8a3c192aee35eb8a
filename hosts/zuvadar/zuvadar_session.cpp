// zuvadar's parent session over the channel (see zuvadar_session.h), on the
// parent's side of the streams in ap/aploop.
//
// Every raise in this process is a local one (no report function is set):
// a code the child sends arrives during a wait and is thrown here as ApSignal.
#include "hosts/zuvadar/zuvadar_session.h"

#include <cstring>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "ap/channel.h"
#include "ap/spawn.h"
#include "core/allocation_failed.h"
#include "strings/utf.h"
#include "winapi/process.h"
#include "winapi/winerror.h"

namespace {

// The command line as 32-bit characters, through the UTF-16 coder of
// strings/utf (a byte that starts no valid sequence stands for itself).
std::u32string command_chars(const std::string& s) {
  std::u16string units;
  utf8_append_utf16(units, s);
  std::u32string out(units.size() + 1, U'\0');
  out.resize(size_t(utf16_to_utf32(out.data(), out.size(), units.c_str())));
  return out;
}

int descriptor(HWND w) { return chan_descriptor_of(w); }

// Why the start of the processor failed, from the error chan_spawn_ap left
// (ap/spawn.h); empty when it left none this program knows.
std::string start_failure_reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "the program file is missing (no such file, or none of that name along PATH)";
    case ERROR_PATH_NOT_FOUND: return "a folder on the program's path is not a folder";
    case ERROR_ACCESS_DENIED:
      return "the program cannot be run (it is not executable, is a folder, or lies in a folder that may not be "
             "entered)";
    case ERROR_BAD_FORMAT: return "the program file is not a program this system can run";
    case ERROR_FILENAME_EXCED_RANGE: return "the program's path is too long";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_NOT_ENOUGH_MEMORY: return "not enough memory";
    case ERROR_PROCESS_ABORTED: return "the program ended before it connected to the channel";
    case ERROR_NOT_GUI_PROCESS: return "the program waits for messages without connecting to the channel";
    case ERROR_TIMEOUT:
      return "the program did not connect to the channel within " + std::to_string(CHAN_START_WAIT_MS / 1000) + " s";
    default: return std::string();
  }
}

// Terminates a child that has not ended and reaps it within the bound: its
// exit status, or -1 when it is unknown.
int end_child(HWND child, DWORD wait_ms, bool* unclean, bool* terminated) {
  HANDLE process = chan_child_process(child);
  if (!process) return -1;
  if (WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) {
    *unclean = *terminated = true;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, ZUVADAR_QUIT_WAIT_MS);
  }
  int status = -1;
  DWORD code = 0;
  if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) status = int(code);
  chan_forget_child(child);
  return status;
}

}  // namespace

bool ZuvadarSession::prepare(std::string* error) {
  chan_set_program_name(CHAN_PARENT_ROLE);
  ap_set_return_point();
  if (!chan_own_window() && !chan_register_class(nullptr)) {
    *error = "cannot create the channel window";
    return false;
  }
  chan_map_shared();
  if (!chan_view()) {
    *error = "cannot create the channel mapping";
    return false;
  }
  return true;
}

bool ZuvadarSession::start(const std::string& command_line, std::string* error) {
  commands_.clear();
  std::u32string cmd = command_chars(command_line);
  try {
    child_ = chan_spawn_ap(cmd.c_str());
  } catch (const ApSignal& s) {
    const DWORD last = GetLastError();
    ap_return_point_restore();
    std::string why;
    if (s.code == 10) why = "the command line is longer than " + std::to_string(CHAN_COMMAND_UNITS - 1) + " UTF-16 units";
    if (s.code == 11 || s.code == 1006) why = start_failure_reason(last);
    *error = "cannot start the auxiliary processor (error " + std::to_string(s.code) + "): " + command_line +
             (why.empty() ? "" : ": " + why);
    return false;
  }
  const char* wrong = nullptr;
  try {
    wrong = ap_read_announcements(descriptor(child_), &commands_);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    *error = "the auxiliary processor failed while announcing its commands (error " + std::to_string(s.code) + ")";
    bool unclean;
    stop(&unclean);
    return false;
  }
  if (wrong) {
    *error = std::string("the auxiliary processor is not one: ") + wrong;
    chan_discard_incoming();
    bool unclean;
    stop(&unclean);
    return false;
  }
  return true;
}

int ZuvadarSession::find(const std::string& name) const {
  std::u16string wanted;
  utf8_append_utf16(wanted, name);
  for (const auto& c : commands_)
    if (c.name == wanted) return int(c.index);
  return -1;
}

int ZuvadarSession::call(int index, const Pocket* left, const Pocket* right, Pocket** result) {
  *result = nullptr;
  ZuvadarCommand command{u"", 0, index};
  for (const auto& c : commands_)
    if (c.index == index) command.flags = c.flags;
  failed_here_ = false;
  array_allocation_failed_take();
  try {
    *result = ap_call_child(descriptor(child_), command, left, right);
    return 0;
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    failed_here_ = array_allocation_failed_take();
    if (!failed_here_) chan_discard_incoming();
    return s.code;
  }
}

void ZuvadarSession::abandon() {
  if (!child_) return;
  bool unclean = false;
  end_child(child_, 0, &unclean, &terminated_);
  child_ = nullptr;
}

int ZuvadarSession::stop(bool* unclean) {
  *unclean = terminated_ = false;
  if (!child_) return -1;
  try {
    if (ap_end_child_loop(descriptor(child_)) != 0) *unclean = true;
  } catch (const ApSignal&) {
    ap_return_point_restore();
    *unclean = true;
  }
  bool undelivered = false;
  try {
    chan_report_code(child_, -1);
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    *unclean = true;
    undelivered = s.code == 11;  // the child may still report 77 as it ends
  }
  // A quit that could not be sent leaves nothing to wait for.
  const int status = end_child(child_, undelivered ? 0 : ZUVADAR_QUIT_WAIT_MS, unclean, &terminated_);
  if (status != 0) *unclean = true;
  child_ = nullptr;
  return status;
}

std::string default_ap_command() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = 0;
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  std::string path = dir + "/worbex";
  if (access(path.c_str(), X_OK) != 0) {
    std::string tree = dir + "/../../commands/worbex";
    if (access(tree.c_str(), X_OK) == 0) path = tree;
  }
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  return path;
}
