// One parent-child session of zuvadar: starts an auxiliary processor on this
// process's channel with the system's own parent-side code, reads its
// registrations, makes calls and ends it with the quit code.
//
// Tested by tests/zuvadar/zuvadar_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ap/aploop.h"
#include "core/pocket.h"
#include "winapi/window.h"

using ZuvadarCommand = ap_announcement;

// How long the end of a session waits for the child to exit after the quit
// code before it terminates it, and after terminating it.
constexpr DWORD ZUVADAR_QUIT_WAIT_MS = 5000;

class ZuvadarSession {
 public:
  // Sets this process up as the parent (window, mapping). False with a message.
  static bool prepare(std::string* error);
  // Starts the processor named by the command line and reads its
  // registrations. False with a message (the child is ended); a start that
  // failed names the error number and, where the start says, why (a missing
  // file, one that cannot be run, a program that ended or never connected).
  bool start(const std::string& command_line, std::string* error);
  const std::vector<ZuvadarCommand>& commands() const { return commands_; }
  // The index of a command by name (UTF-8), -1 when not announced.
  int find(const std::string& name) const;
  // One call: 0 and *result (owned by the caller), or the APL error number.
  // After a failure, failed_here() tells whether it was this process's own
  // (the result did not fit in memory) rather than the child's report; the
  // stream is then out of step and the session must be abandoned.
  int call(int index, const Pocket* left, const Pocket* right, Pocket** result);
  bool failed_here() const { return failed_here_; }
  // Ends the child without the quit protocol: terminates it and waits at most
  // ZUVADAR_QUIT_WAIT_MS for it.
  void abandon();
  // Ends the loop (index -1, answered by 0) and sends the quit code, then
  // waits at most ZUVADAR_QUIT_WAIT_MS for the child to exit; a child still
  // running then (the quit code could not be delivered, or it was ignored)
  // is terminated. Returns the child's exit status (-1 when unknown) and
  // sets *unclean when any step failed, the child reported an abnormal end
  // (77) or it ended otherwise than cleanly.
  int stop(bool* unclean);
  // Whether the last stop had to terminate the child.
  bool terminated() const { return terminated_; }
  HWND child() const { return child_; }

 private:
  HWND child_ = nullptr;
  std::vector<ZuvadarCommand> commands_;
  bool failed_here_ = false;
  bool terminated_ = false;
};

// The command line that starts the worbex beside this program (or in the
// build tree's ap/ folder).
std::string default_ap_command();
