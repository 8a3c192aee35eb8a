// Run-time resolution of the managed runtime's functions (see mono_api.h).
// Tested by tests/bridge.
#include "bridge/native/mono_api.h"

#include <dlfcn.h>

namespace netgate {
namespace {

constexpr const char kRuntimeLibrary[] = "libmonosgen-2.0.so.1";

// Fn is deduced from the MonoApi field, so the cast takes its type from the runtime's headers;
// dlsym matches the name alone and cannot check the signature. A missing symbol leaves the field
// null.
template <typename Fn>
bool resolve(void* scope, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(scope, name));
  return out != nullptr;
}

// Uses &= rather than &&, so one missing symbol does not stop the later lookups; a single miss
// still makes the answer false.
bool resolve_all(void* scope, MonoApi& api) {
  bool ok = true;
  ok &= resolve(scope, "mono_get_root_domain", api.get_root_domain);
  ok &= resolve(scope, "mono_config_parse", api.config_parse);
  ok &= resolve(scope, "mono_jit_init_version", api.jit_init_version);
  ok &= resolve(scope, "mono_thread_attach", api.thread_attach);
  ok &= resolve(scope, "mono_domain_assembly_open", api.domain_assembly_open);
  ok &= resolve(scope, "mono_assembly_get_image", api.assembly_get_image);
  ok &= resolve(scope, "mono_class_from_name", api.class_from_name);
  ok &= resolve(scope, "mono_class_get_method_from_name", api.class_get_method_from_name);
  ok &= resolve(scope, "mono_runtime_invoke", api.runtime_invoke);
  ok &= resolve(scope, "mono_object_unbox", api.object_unbox);
  ok &= resolve(scope, "mono_add_internal_call", api.add_internal_call);
  ok &= resolve(scope, "mono_install_assembly_preload_hook", api.install_preload_hook);
  ok &= resolve(scope, "mono_install_assembly_refonly_preload_hook", api.install_refonly_preload_hook);
  ok &= resolve(scope, "mono_set_assemblies_path", api.set_assemblies_path);
  ok &= resolve(scope, "mono_assembly_name_get_name", api.assembly_name_get_name);
  ok &= resolve(scope, "mono_assembly_name_get_culture", api.assembly_name_get_culture);
  ok &= resolve(scope, "mono_assembly_name_get_pubkeytoken", api.assembly_name_get_pubkeytoken);
  ok &= resolve(scope, "mono_assembly_open_full", api.assembly_open_full);
  ok &= resolve(scope, "mono_get_corlib", api.image_get_corlib);
  ok &= resolve(scope, "mono_image_get_filename", api.image_get_filename);
  ok &= resolve(scope, "mono_install_assembly_load_hook", api.install_load_hook);
  ok &= resolve(scope, "mono_assembly_load_reference", api.assembly_load_reference);
  ok &= resolve(scope, "mono_image_get_table_rows", api.image_get_table_rows);
  // The two work only as a pair: if either is missing both are cleared, so a caller that finds
  // install_interrupt set may also call uninstall_interrupt. A miss here leaves ok as it was.
  if (!resolve(scope, "mono_thread_info_install_interrupt", api.install_interrupt) ||
      !resolve(scope, "mono_thread_info_uninstall_interrupt", api.uninstall_interrupt)) {
    api.install_interrupt = nullptr;
    api.uninstall_interrupt = nullptr;
  }
  return ok;
}

MonoApi load() {
  MonoApi api;
  // The process first: a `mono` program or a host that already carries it.
  if (dlsym(RTLD_DEFAULT, "mono_get_root_domain") != nullptr) {
    // Once the process exports a runtime, an incomplete one leaves origin at none and returns,
    // rather than loading a second copy beside it.
    if (resolve_all(RTLD_DEFAULT, api)) api.origin = RuntimeOrigin::process;
    return api;
  }
  // The handle is never closed, because the resolved pointers lead into the library.
  void* lib = dlopen(kRuntimeLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (lib != nullptr && resolve_all(lib, api)) api.origin = RuntimeOrigin::library;
  return api;
}

}  // namespace

const MonoApi* mono_api() {
  // The static's initialisation runs load once, even with threads racing here. A failure is kept
  // too: a runtime loaded later is not noticed.
  static const MonoApi api = load();
  // With origin none some fields may still be filled, so the partial table is withheld.
  return api.origin == RuntimeOrigin::none ? nullptr : &api;
}

}  // namespace netgate
