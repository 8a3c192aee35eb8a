// How the bridge reaches the managed runtime's functions.
//
// One runtime per process: the bridge never links the runtime library. At
// first use it looks every function up at run time, first in the process
// itself (RTLD_DEFAULT: a program started by `mono` carries the runtime
// statically and exports its symbols, and a host that embedded the runtime has
// it loaded already), and only when the process has none, in
// "libmonosgen-2.0.so.1", opened once with RTLD_GLOBAL so that everything
// later loaded sees that same copy.
//
// Cost: a few dozen dlsym calls once per process. Tested by tests/bridge
// (native host without a runtime; program started by `mono`).
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

namespace netgate {

enum class RuntimeOrigin { none, process, library };

struct MonoApi {
  RuntimeOrigin origin = RuntimeOrigin::none;
  decltype(&::mono_get_root_domain) get_root_domain = nullptr;
  decltype(&::mono_config_parse) config_parse = nullptr;
  decltype(&::mono_jit_init_version) jit_init_version = nullptr;
  decltype(&::mono_thread_attach) thread_attach = nullptr;
  decltype(&::mono_domain_assembly_open) domain_assembly_open = nullptr;
  decltype(&::mono_assembly_get_image) assembly_get_image = nullptr;
  decltype(&::mono_class_from_name) class_from_name = nullptr;
  decltype(&::mono_class_get_method_from_name) class_get_method_from_name = nullptr;
  decltype(&::mono_runtime_invoke) runtime_invoke = nullptr;
  decltype(&::mono_object_unbox) object_unbox = nullptr;
  decltype(&::mono_add_internal_call) add_internal_call = nullptr;
  // Finding assemblies by name (assembly_hook.cpp).
  decltype(&::mono_install_assembly_preload_hook) install_preload_hook = nullptr;
  decltype(&::mono_install_assembly_refonly_preload_hook) install_refonly_preload_hook = nullptr;
  decltype(&::mono_set_assemblies_path) set_assemblies_path = nullptr;
  decltype(&::mono_assembly_name_get_name) assembly_name_get_name = nullptr;
  decltype(&::mono_assembly_name_get_culture) assembly_name_get_culture = nullptr;
  decltype(&::mono_assembly_name_get_pubkeytoken) assembly_name_get_pubkeytoken = nullptr;
  decltype(&::mono_assembly_open_full) assembly_open_full = nullptr;
  decltype(&::mono_get_corlib) image_get_corlib = nullptr;
  decltype(&::mono_image_get_filename) image_get_filename = nullptr;
  decltype(&::mono_install_assembly_load_hook) install_load_hook = nullptr;
  decltype(&::mono_assembly_load_reference) assembly_load_reference = nullptr;
  decltype(&::mono_image_get_table_rows) image_get_table_rows = nullptr;
  // The runtime's interruption of a thread that waits in native code: while
  // a callback is installed, a thread abort or the suspension of an ending
  // process calls it instead of signalling the thread; `interrupted` says
  // that an interruption came first (install) or came meanwhile (uninstall,
  // the callback then runs or has run). Optional: both null when the runtime
  // does not export them.
  void (*install_interrupt)(void (*callback)(void* data), void* data, int32_t* interrupted) = nullptr;
  void (*uninstall_interrupt)(int32_t* interrupted) = nullptr;
};

// The resolved functions, or null when no runtime could be found (every
// function except the optional ones must resolve, else none is used).
// Thread-safe; resolved once.
const MonoApi* mono_api();

}  // namespace netgate
