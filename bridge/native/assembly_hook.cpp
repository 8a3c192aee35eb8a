// The bridge's assembly preload hook: the one place that finds an assembly
// in the folders of MONO_PATH, checks it and has the runtime open it.
//
// The runtime asks its preload hooks, the last installed first, before it
// searches itself. At start the bridge installs this hook (for ordinary and
// reflection-only loads) and empties the runtime's own MONO_PATH list, so
// that no search of the runtime looks in those folders any longer: a file
// there is found by find_in_search_folders, checked (assembly_file_check.h)
// and handed to the runtime by the path that was checked. A damaged one is
// not opened at all: the reference stays unresolved, as a missing one does,
// and the assembly that refers to it was refused by the check before the
// runtime saw it (the check finds references through the same function).
// Everything else is left to the runtime: its installed assemblies (the
// global cache, the class-library folder) and the requesting assembly's
// folder, whose files the check saw first under the runtime's own names
// (assembly_search.h).
//
// Tested by tests/bridge/bridge_damaged_assembly_test.cpp (a damaged
// dependency in a folder of MONO_PATH).
#include "bridge/native/assembly_hook.h"

#include <string>

#include "bridge/native/assembly_file_check.h"
#include "bridge/native/assembly_search.h"

namespace netgate {
namespace {

const MonoApi* g_api = nullptr;

// The runtime's class-library folder: the core library's.
std::string class_library() {
  MonoImage* core = g_api->image_get_corlib();
  const char* file = core == nullptr ? nullptr : g_api->image_get_filename(core);
  if (file == nullptr) return "";
  std::string path = file;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

MonoAssembly* preload(MonoAssemblyName* aname, char** /*runtime_folders*/, void* refonly) {
  try {
    const char* name = g_api->assembly_name_get_name(aname);
    const char* culture = g_api->assembly_name_get_culture(aname);
    std::string path = find_in_search_folders(name == nullptr ? "" : name, culture == nullptr ? "" : culture);
    if (path.empty()) return nullptr;
    if (!check_assembly_file(path, class_library()).empty()) return nullptr;  // never opened
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    return g_api->assembly_open_full(path.c_str(), &status, refonly != nullptr ? 1 : 0);
  } catch (...) {
    return nullptr;  // out of memory: nothing is opened from those folders
  }
}

}  // namespace

void install_assembly_hook(const MonoApi& api) {
  g_api = &api;
  assembly_search_folders();  // taken before the runtime's list is emptied
  api.install_preload_hook(preload, nullptr);
  api.install_refonly_preload_hook(preload, reinterpret_cast<void*>(1));
  if (!assembly_search_folders().empty()) api.set_assemblies_path("");
}

}  // namespace netgate
