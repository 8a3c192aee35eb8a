// Raises inside the bridge never end its host.
//
// The bridge carries its own copies of the decimal layer and the bottom layer
// (their symbols stay inside the library), so its error channel is its own:
// when the library is loaded it installs a handler that notes the code for
// the calling thread and lets the raise throw ApSignal. Every export that can
// reach a raise runs its body through `guarded`, which answers the export's
// failure value instead. The host's own error channel is never touched.
//
// Tested by tests/bridge/raise_guard_test.cpp.
#pragma once

#include "core/error.h"

namespace netgate {

// Makes the bridge's handler the one a raise calls; done once at load.
void install_raise_handler();

// The code of the last raise on this thread (0: none yet).
int last_raise();

// `body()`, or `failure` when a raise left it.
template <class R, class Body>
R guarded(R failure, Body body) {
  try {
    return body();
  } catch (const ApSignal&) {
    return failure;
  }
}

}  // namespace netgate
