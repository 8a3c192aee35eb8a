// Installs the bridge's assembly preload hook (assembly_hook.cpp) once the
// runtime runs; called once per process, at the bridge's start.
#pragma once

#include "bridge/native/mono_api.h"

namespace netgate {

void install_assembly_hook(const MonoApi& api);

}  // namespace netgate
