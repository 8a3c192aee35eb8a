// Internal calls through which the bridge's managed half reaches the host's
// interfaces: one native shim per interface slot, registered with the runtime
// under "KelvroBridge.HostNative::<Interface>_<Slot>". Each shim takes the
// interface pointer (read by the managed side from sKelvroInterfaces) and
// checks the interface, its slot table and the slot for null before calling;
// a missing slot answers 0 (or does nothing). Tested by tests/bridge.
#pragma once

#include "bridge/native/mono_api.h"

namespace netgate {

// Registers every shim (and the bridge's own few internal calls). Safe to
// call more than once; registration happens the first time.
void register_host_calls(const MonoApi& api);

// The number of the call-in last entered on any thread, -1 before the first.
int last_call_in();

}  // namespace netgate
