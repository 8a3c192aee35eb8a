// The bridge's handler for raises (see raise_guard.h).
#include "bridge/native/raise_guard.h"

namespace netgate {
namespace {

thread_local int g_last_raise = 0;

void note_raise(int code) { g_last_raise = code; }

// Installed as the library is loaded, before any export can run.
const bool g_installed = (install_raise_handler(), true);

}  // namespace

void install_raise_handler() { set_error_callback(note_raise); }

int last_raise() { return g_last_raise; }

}  // namespace netgate
