// Shared pieces of the bridge tests (see bridge_fixture.h).
#include "tests/bridge/bridge_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace bridge_test {

std::string bridge_dir() { return NETGATE_DIR; }

// The static local runs its initialiser once, on the first call, and later calls return the same
// table. If the load throws, the static stays uninitialised and the next call tries again.
const Exports& exports() {
  static const Exports e = [] {
    Exports x;
    std::string path = bridge_dir() + "/" + kBridgeLibraryName;
    // RTLD_NOW resolves the library's undefined functions during the load, so a missing one fails
    // here with a dlerror text and not in the middle of a test. The handle is never closed, which
    // keeps the pointers taken from it valid.
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (lib == nullptr) throw std::runtime_error(std::string("cannot load the bridge: ") + dlerror());
    x.init = reinterpret_cast<InitBridge_fn>(dlsym(lib, "InitBridge"));
    x.bin = reinterpret_cast<BinAppDomain_fn>(dlsym(lib, "BinAppDomain"));
    x.exit = reinterpret_cast<ExitApplication_fn>(dlsym(lib, "ExitApplication"));
    x.last_call_in = reinterpret_cast<int32_t (*)()>(dlsym(lib, "NetgateLastCallIn"));
    return x;
  }();
  return e;
}

const std::vector<std::string> kExpectedNames = {
    "Load", "CallMethod", "NameIsEvent", "GetTypeFlags", "GetTypeBuilder", "IsMember",
    "IsInterfaceMethod", "Destroy", "GetDesc", "GetProperty", "SetProperty", "SetEventHandler",
    "GetField", "SetField", "IsType", "IsNamespace", "IsTypeOrNamespace", "NewWorkspace",
    "NewNamespace", "EmitFunction", "EmitField", "EmitEvent", "RaiseEvent", "GetEventArgs",
    "FinalizeNamespace", "FinalizeWorkspace", "CreateKelvroException", "CreateException",
    "CallBaseConstructor", "BridgeStop", "LoadAssembly", "LoadAssemblies", "Cast", "Compact",
    "ListAllMetaData", "InstallMetaDataForType", "InUse", "DisplayException", "Equality",
    "GetTypeOf", "ReadUnicodeFile", "DupHandle", "_Sync", "_ToString", "InSysError", "Break",
    "GetConstructors", "SortRefArray", "EmitDestroy", "EnumeratorCreate", "EnumeratorGetNext",
    "EnumeratorGetAll", "RunOperator", "RunmOperator", "GetBaseImplementation", "ClearAppDomain",
    "GetNthStackSection", "delObjectToPock", "FindMethodMatch", "FindPropMatch", "delPockToType",
    "CreateNetThread", "AbortNetThread", "SetThunks", "ExitApplication", "RemoveAllEvents",
    "GetControlHandle", "GetMembers", "GetDefaultProperty", "SetDefaultProperty",
    "FindNetDefaultProp", "GetMyType", "GetClassTree", "GetMemberFlags", "FindOverrideTargets",
    "CheckThreadAbort", "SetUnicodeTable", "ClassImplementsMember", "NetControlLoad",
    "NetControlGetIUnknown", "SetDataTableContents", "GetDataTableContents",
};

// A k outside the list, negative values included, gives false.
bool takes_no_interfaces(int k) {
  static const int none[] = {7, 36, 62, 63, 75, 76};
  return std::find(std::begin(none), std::end(none), k) != std::end(none);
}

// Counts distinct libmonosgen paths mapped into this process. One library usually occupies several
// lines of the maps file, so paths are collected without repeats: four lines for one path give 1,
// and a second copy under another path gives 2.
int runtime_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    // Anonymous mappings and entries such as [heap] have no slash. Cutting at the slash also drops
    // the addresses and permissions, which differ between segments of one file and would defeat
    // the duplicate check.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (file.find("libmonosgen") != std::string::npos &&
        std::find(files.begin(), files.end(), file) == files.end())
      files.push_back(file);
  }
  return int(files.size());
}

namespace {

// The few runtime functions the tests use, from the copy already in the
// process (the bridge made it global); never a second one.
struct Runtime {
  // dlsym carries no type information, so each signature here must match the runtime's C function
  // exactly; runtime objects are passed as opaque pointers.
  void* (*get_root_domain)();
  void* (*thread_attach)(void*);
  void* (*domain_assembly_open)(void*, const char*);
  void* (*assembly_get_image)(void*);
  void* (*class_from_name)(void*, const char*, const char*);
  void* (*method_from_name)(void*, const char*, int);
  void* (*runtime_invoke)(void*, void*, void**, void**);
  void* (*object_unbox)(void*);
  void (*domain_foreach)(void (*)(void*, void*), void*);
  const char* (*friendly_name)(void*);
};

// F is deduced from the field passed in, so the cast always follows the declared signature.
template <typename F>
void need(F& f, const char* name) {
  // RTLD_DEFAULT searches only what is already loaded with global visibility, so the bridge must
  // have brought the runtime in before the first call to runtime().
  f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  if (f == nullptr) throw std::runtime_error(std::string("runtime function missing: ") + name);
}

const Runtime& runtime() {
  static const Runtime r = [] {
    Runtime x{};
    need(x.get_root_domain, "mono_get_root_domain");
    need(x.thread_attach, "mono_thread_attach");
    need(x.domain_assembly_open, "mono_domain_assembly_open");
    need(x.assembly_get_image, "mono_assembly_get_image");
    need(x.class_from_name, "mono_class_from_name");
    need(x.method_from_name, "mono_class_get_method_from_name");
    need(x.runtime_invoke, "mono_runtime_invoke");
    need(x.object_unbox, "mono_object_unbox");
    need(x.domain_foreach, "mono_domain_foreach");
    need(x.friendly_name, "mono_domain_get_friendly_name");
    return x;
  }();
  return r;
}

// Attaches the calling thread to the runtime once. Attaching an attached
// thread again takes a runtime lock as if the thread were running managed
// code; a thread that has returned from a call-in is not, and the runtime
// aborts the process when that lock is contended.
void attach_once(const Runtime& r) {
  // One flag per thread, set only after the attach call returns.
  thread_local bool attached = false;
  if (attached) return;
  r.thread_attach(r.get_root_domain());
  attached = true;
}

}  // namespace

std::vector<std::string> domain_names() {
  const Runtime& r = runtime();
  attach_once(r);
  std::vector<std::string> names;
  // The runtime takes a plain function pointer, so the lambda cannot capture; the vector travels
  // through the user-data argument and the table is fetched again through runtime().
  r.domain_foreach([](void* domain, void* out) {
    const char* n = runtime().friendly_name(domain);
    static_cast<std::vector<std::string>*>(out)->push_back(n ? n : "");
  }, &names);
  return names;
}

// Runs a managed method with 64-bit arguments and returns its integer result. The null instance
// passed to the invoke means the method must be static.
int64_t fixture(const char* method, std::vector<int64_t> args) {
  const Runtime& r = runtime();
  void* root = r.get_root_domain();
  attach_once(r);
  // Opened once and shared by later calls from any thread; a failed open throws and is retried
  // next time.
  static void* image = [&] {
    std::string path = bridge_dir() + "/bridge_fixtures.dll";
    void* assembly = r.domain_assembly_open(root, path.c_str());
    if (assembly == nullptr) throw std::runtime_error("cannot open " + path);
    return r.assembly_get_image(assembly);
  }();
  // "Class::Method", or a method of the class Fixtures.
  std::string name = method, klass_name = "Fixtures";
  // "Counter::Add" has its colons at 7, giving class "Counter" and, from position 9, method "Add".
  size_t colons = name.find("::");
  if (colons != std::string::npos) {
    klass_name = name.substr(0, colons);
    name = name.substr(colons + 2);
  }
  void* klass = r.class_from_name(image, "", klass_name.c_str());
  if (klass == nullptr) throw std::runtime_error("no fixture class " + klass_name);
  // The lookup matches name and parameter count, so the number of arguments selects between
  // overloads of different length.
  void* m = r.method_from_name(klass, name.c_str(), int(args.size()));
  if (m == nullptr) throw std::runtime_error(std::string("no fixture method ") + method);
  std::vector<void*> argv;
  // The invoke expects a pointer to each value. Iterating by reference makes these point into
  // args, which is not resized afterwards; a by-value loop variable would leave them dangling.
  for (int64_t& a : args) argv.push_back(&a);
  void* exc = nullptr;
  void* result = r.runtime_invoke(m, nullptr, argv.data(), &exc);
  // A managed exception arrives through exc instead of unwinding into C++, so it is checked before
  // the result is used.
  if (exc != nullptr) throw std::runtime_error(std::string("fixture threw: ") + method);
  // A void method yields no object and returns 0, the same as a real zero. Otherwise eight bytes
  // are read from the boxed value, so the method must return a 64-bit integer.
  return result == nullptr ? 0 : *static_cast<int64_t*>(r.object_unbox(result));
}

}  // namespace bridge_test
