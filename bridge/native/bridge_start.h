// Start-up of the bridge's managed half, shared by the entries of this
// library (defined in exports.cpp).
#pragma once

namespace netgate {

// Starts the managed runtime, or joins the one the process runs, opens the
// managed assembly beside this library once, and attaches the calling thread
// to the root application domain. false when the runtime or the assembly
// cannot be had (the reason goes to the next InitBridge's error line).
bool start_managed_half();

}  // namespace netgate
