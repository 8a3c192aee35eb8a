// One parent-child session of zuvadar: starts an auxiliary processor on this
// process's channel with the system's own parent-side code, reads its
// registrations, makes calls and ends it with the quit code.
//
// Tested by tests/zuvadar/zuvadar_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pocket.h"
#include "winapi/window.h"

struct ZuvadarCommand {
  std::u16string name;
  int64_t flags;
  int64_t index;
};

class ZuvadarSession {
 public:
  // Sets this process up as the parent (window, mapping). False with a message.
  static bool prepare(std::string* error);
  // Starts the processor named by the command line and reads its
  // registrations. False with a message (the child is ended).
  bool start(const std::string& command_line, std::string* error);
  const std::vector<ZuvadarCommand>& commands() const { return commands_; }
  // The index of a command by name, -1 when not announced.
  int find(const std::string& name) const;
  // One call: 0 and *result (owned by the caller), or the APL error number.
  int call(int index, const Pocket* left, const Pocket* right, Pocket** result);
  // Ends the loop (index -1, answered by 0) and sends the quit code. Returns
  // the child's exit status (-1 when unknown) and sets *unclean when the
  // child reported an abnormal end (77) or ended otherwise than cleanly.
  int stop(bool* unclean);
  HWND child() const { return child_; }

 private:
  HWND child_ = nullptr;
  std::vector<ZuvadarCommand> commands_;
};

// The command line that starts the worbex beside this program (or in the
// build tree's ap/ folder).
std::string default_ap_command();
