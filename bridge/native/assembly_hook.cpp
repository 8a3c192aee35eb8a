// The bridge's assembly hooks: the one place that finds, checks and has
// the runtime open the assemblies that a user's assembly brings in by name.
//
// The runtime asks its preload hooks, the last installed first, before it
// searches itself, but does not tell them which assembly asks. So:
//   - while the bridge loads a file a user handed it (user_load_begin/end,
//     around the runtime's load in managed/AssemblyFiles.cs), the load hook
//     resolves every reference of each assembly that load brings in and that
//     is not one of the runtime's installed ones, at once, with that
//     assembly's folder as the requester: the runtime keeps each resolved
//     reference with the image, so it never searches for it again;
//   - the preload hook finds the file for a name: in MONO_PATH's folders
//     first (the runtime's own list is emptied at start, so no search of the
//     runtime looks there any longer), then, for a name without a public key
//     token (the global cache holds none of those, so the runtime would go
//     to the requester's folder next), beside the requester under the
//     runtime's names (assembly_search.h). The file found is checked
//     (assembly_file_check.h) and the runtime opens it by that path.
// A damaged file is not opened by the hook; the assembly that refers to it
// was refused before the runtime saw it, since the check finds references
// through the same functions. A reference with a public key token is left
// to the runtime (its global cache, then the requester's folder, whose files
// under its names the check saw first), and so is everything the runtime
// installed.
//
// Tested by tests/bridge/bridge_damaged_assembly_test.cpp.
#include "bridge/native/assembly_hook.h"

#include <mono/metadata/blob.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/native/assembly_file_check.h"
#include "bridge/native/assembly_search.h"

namespace netgate {
namespace {

const MonoApi* g_api = nullptr;

// The folders of the assemblies whose references this thread resolves, the
// innermost last, and how deep the thread is in loads of user files.
thread_local std::vector<std::string> t_requesters;
thread_local int t_user_loads = 0;

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_token(MonoAssemblyName* aname) {
  const mono_byte* token = g_api->assembly_name_get_pubkeytoken(aname);
  return token != nullptr && token[0] != 0;
}

std::string find(MonoAssemblyName* aname) {
  const char* name = g_api->assembly_name_get_name(aname);
  const char* culture = g_api->assembly_name_get_culture(aname);
  if (name == nullptr) return "";
  std::string path = find_in_search_folders(name, culture == nullptr ? "" : culture);
  if (!path.empty() || t_requesters.empty() || has_token(aname)) return path;
  for (const std::string& file : names_beside(name)) {
    std::string candidate = t_requesters.back() + "/" + file;
    if (regular_file(candidate)) return candidate;
  }
  return "";
}

MonoAssembly* preload(MonoAssemblyName* aname, char** /*runtime_folders*/, void* refonly) {
  try {
    std::string path = find(aname);
    if (path.empty()) return nullptr;
    if (!check_assembly_file(path, class_library()).empty()) return nullptr;  // never opened here
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    return g_api->assembly_open_full(path.c_str(), &status, refonly != nullptr ? 1 : 0);
  } catch (...) {
    return nullptr;  // out of memory
  }
}

// Paths the runtime loaded for a user (as many as its assemblies): loaded
// again, a path gives the assembly the runtime holds, read once.
std::mutex g_loaded_mutex;
std::set<std::u16string> g_loaded;

// Internal calls of managed/AssemblyFiles.cs.
int32_t check_file(const char16_t* path, char16_t* message, int32_t units) {
  if (path != nullptr) {
    std::lock_guard<std::mutex> lock(g_loaded_mutex);
    if (g_loaded.count(path) != 0) return -1;
  }
  return netgate_CheckAssemblyFile(path, nullptr, message, units);
}
void mark_loaded(const char16_t* path) {
  if (path == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(g_loaded_mutex);
    g_loaded.insert(path);
  } catch (...) {
    // out of memory: the path is checked again next time
  }
}
void user_load(int32_t begin) { t_user_loads += begin != 0 ? 1 : -1; }

void loaded(MonoAssembly* assembly, void*) {
  if (t_user_loads == 0) return;
  try {
    MonoImage* image = g_api->assembly_get_image(assembly);
    const char* file = image == nullptr ? nullptr : g_api->image_get_filename(image);
    if (file == nullptr || file[0] != '/' || installed_assembly(file, class_library())) return;
    std::string path = file;
    t_requesters.push_back(path.substr(0, path.rfind('/')));
    int rows = g_api->image_get_table_rows(image, MONO_TABLE_ASSEMBLYREF);
    for (int i = 0; i < rows; ++i) g_api->assembly_load_reference(image, i);
    t_requesters.pop_back();
  } catch (...) {
    // out of memory: the references are left to be resolved when first used
  }
}

}  // namespace

void install_assembly_hook(const MonoApi& api) {
  static std::once_flag once;
  std::call_once(once, [&api] {
    g_api = &api;
    // The runtime's class-library folder: the core library's.
    MonoImage* core = api.image_get_corlib();
    const char* file = core == nullptr ? nullptr : api.image_get_filename(core);
    std::string path = file == nullptr ? "" : file;
    size_t slash = path.rfind('/');
    set_class_library(slash == std::string::npos ? std::string() : path.substr(0, slash));
    assembly_search_folders();  // taken before the runtime's list is emptied
    api.install_preload_hook(preload, nullptr);
    api.install_refonly_preload_hook(preload, reinterpret_cast<void*>(1));
    api.install_load_hook(loaded, nullptr);
    if (!assembly_search_folders().empty()) api.set_assemblies_path("");
    api.add_internal_call("KelvroBridge.AssemblyFiles::CheckFile", reinterpret_cast<const void*>(&check_file));
    api.add_internal_call("KelvroBridge.AssemblyFiles::UserLoad", reinterpret_cast<const void*>(&user_load));
    api.add_internal_call("KelvroBridge.AssemblyFiles::Loaded", reinterpret_cast<const void*>(&mark_loaded));
  });
}

}  // namespace netgate
