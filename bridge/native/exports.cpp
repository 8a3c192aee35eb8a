// The bridge's exports: InitBridge, BinAppDomain, ExitApplication, DllMain,
// and the installer actions AddAPLSupport and AddAPLSupport64.
//
// The native half stays thin. The first export called starts the managed
// runtime, or joins the one the process already runs (attaching the calling
// thread), registers the host-interface shims and the assembly preload hook
// (assembly_hook.cpp), opens the managed assembly that
// lies beside this library (found through dladdr, never the working
// directory) and hands each call to its managed worker in the process's root
// application domain. Nothing here throws; start-up failures are written as an
// error line through the host's IKelvro (when it has one) and answered with 0.
//
// Tested by tests/bridge (bridge_start_test, bridge_exit_test, the `mono`
// started probe).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bridge/host_interfaces.h"
#include "bridge/native/assembly_hook.h"
#include "bridge/native/bridge_start.h"
#include "bridge/native/host_calls.h"
#include "bridge/native/mono_api.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace netgate {
namespace {

struct Bridge {
  const MonoApi* api = nullptr;
  MonoDomain* root = nullptr;
  MonoMethod* init_bridge = nullptr;
  MonoMethod* bin_app_domain = nullptr;
  MonoMethod* exit_application = nullptr;
  MonoMethod* add_apl_support = nullptr;
};

std::mutex g_start_mutex;
Bridge g_bridge;
bool g_ready = false;
std::string g_start_error;

// Folder of this library, with a trailing '/'.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool start_locked() {
  const MonoApi* api = mono_api();
  if (api == nullptr) {
    g_start_error = "no managed runtime could be loaded";
    return false;
  }
  MonoDomain* root = api->get_root_domain();
  if (root != nullptr) {
    api->thread_attach(root);  // join the runtime the process already runs
  } else {
    api->config_parse(nullptr);  // without it parts of the class library fail
    root = api->jit_init_version("netgate", "v4.0.30319");
    if (root == nullptr) {
      g_start_error = "the managed runtime did not start";
      return false;
    }
  }
  register_host_calls(*api);
  install_assembly_hook(*api);  // before any assembly of the bridge's is opened
  std::string folder = own_folder();
  if (folder.empty()) {
    g_start_error = "cannot find the folder of the bridge library";
    return false;
  }
  std::string path = folder + kBridgeAssemblyName + ".dll";
  MonoAssembly* assembly = api->domain_assembly_open(root, path.c_str());
  if (assembly == nullptr) {
    g_start_error = "cannot open " + path;
    return false;
  }
  MonoClass* klass = api->class_from_name(api->assembly_get_image(assembly), "", "ToKelvroDelegates");
  if (klass == nullptr) {
    g_start_error = "ToKelvroDelegates missing from " + path;
    return false;
  }
  Bridge b;
  b.api = api;
  b.root = root;
  b.init_bridge = api->class_get_method_from_name(klass, "_InitBridge", 3);
  b.bin_app_domain = api->class_get_method_from_name(klass, "_BinAppDomain", 1);
  b.exit_application = api->class_get_method_from_name(klass, "_ExitApplication", 1);
  b.add_apl_support = api->class_get_method_from_name(klass, "_AddAPLSupport", 1);
  // The managed gvsprintf behind this library's gsprintf (wide_format.cpp).
  MonoClass* format = api->class_from_name(api->assembly_get_image(assembly), "KelvroBridge", "WideFormat");
  MonoMethod* register_format =
      format == nullptr ? nullptr : api->class_get_method_from_name(format, "Register", 0);
  if (b.init_bridge == nullptr || b.bin_app_domain == nullptr || b.exit_application == nullptr ||
      b.add_apl_support == nullptr || register_format == nullptr) {
    g_start_error = "start-up methods missing from " + path;
    return false;
  }
  g_bridge = b;
  MonoObject* exc = nullptr;
  api->runtime_invoke(register_format, nullptr, nullptr, &exc);
  return true;
}

// The started bridge with the calling thread attached, or null.
const Bridge* bridge() {
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (!g_ready) g_ready = start_locked();
    if (!g_ready) return nullptr;
  }
  g_bridge.api->thread_attach(g_bridge.root);
  return &g_bridge;
}

void write_error(sKelvroInterfaces* interfaces, const std::string& text) {
  if (interfaces == nullptr || interfaces->kelvro == nullptr || interfaces->kelvro->vtbl == nullptr ||
      interfaces->kelvro->vtbl->WriteError == nullptr)
    return;
  std::u16string line = u"netgate: ";
  for (unsigned char c : text) line.push_back(char16_t(c));
  interfaces->kelvro->vtbl->WriteError(interfaces->kelvro, 0, line.c_str());
}

// Runs a managed worker; null when it threw (the workers catch everything, so
// that only happens when the runtime itself fails).
MonoObject* invoke(const Bridge& b, MonoMethod* method, void** args) {
  MonoObject* exc = nullptr;
  MonoObject* result = b.api->runtime_invoke(method, nullptr, args, &exc);
  return exc != nullptr ? nullptr : result;
}

}  // namespace
}  // namespace netgate

namespace netgate {
bool start_managed_half() { return bridge() != nullptr; }
}  // namespace netgate

using namespace netgate;

NETGATE_EXPORT void* InitBridge(sKelvroInterfaces* interfaces, const char16_t* domainName,
                                int64_t* domainOut) {
  const Bridge* b = bridge();
  if (b == nullptr) {
    std::string why;
    {
      std::lock_guard<std::mutex> lock(g_start_mutex);
      why = g_start_error;
    }
    write_error(interfaces, why);
    return nullptr;
  }
  int64_t record = reinterpret_cast<int64_t>(interfaces);
  void* name = const_cast<char16_t*>(domainName);
  void* out = domainOut;
  void* args[] = {&record, &name, &out};
  MonoObject* result = invoke(*b, b->init_bridge, args);
  if (result == nullptr) {
    write_error(interfaces, "start-up failed in the runtime");
    return nullptr;
  }
  return reinterpret_cast<void*>(*static_cast<int64_t*>(b->api->object_unbox(result)));
}

NETGATE_EXPORT int32_t BinAppDomain(sKelvroInterfaces*, int64_t* domain) {
  if (domain == nullptr || *domain == 0) return 0;
  const Bridge* b = bridge();
  if (b == nullptr) return 0;
  void* handle_address = domain;
  void* args[] = {&handle_address};
  MonoObject* result = invoke(*b, b->bin_app_domain, args);
  return result == nullptr ? 0 : *static_cast<int32_t*>(b->api->object_unbox(result));
}

NETGATE_EXPORT void ExitApplication(int32_t code) {
  bool started;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    started = g_ready;
  }
  if (started) {
    // The managed exit runs finalisation and the ProcessExit handlers, then
    // the process's exit handlers.
    g_bridge.api->thread_attach(g_bridge.root);
    void* args[] = {&code};
    invoke(g_bridge, g_bridge.exit_application, args);
  }
  std::exit(code);
}

namespace netgate {
namespace {

// The installer actions: the installer's handle is not used; 1 when every
// machine configuration found was updated and saved, else 0.
int32_t add_apl_support(int32_t is64bit) {
  const Bridge* b = bridge();
  if (b == nullptr) return 0;
  void* args[] = {&is64bit};
  MonoObject* result = invoke(*b, b->add_apl_support, args);
  return result == nullptr ? 0 : *static_cast<int32_t*>(b->api->object_unbox(result));
}

}  // namespace
}  // namespace netgate

NETGATE_EXPORT uint32_t AddAPLSupport(uint32_t /*installer*/) { return uint32_t(add_apl_support(0)); }

NETGATE_EXPORT uint32_t AddAPLSupport64(uint32_t /*installer*/) { return uint32_t(add_apl_support(1)); }

// The library entry of the design's platform: accepts every reason.
NETGATE_EXPORT int32_t DllMain(void*, uint32_t, void*) { return 1; }

// Diagnostic: the number of the call-in last entered on any thread (-1 before
// the first); lets a host check which entry a table slot reaches.
NETGATE_EXPORT int32_t NetgateLastCallIn(void) { return last_call_in(); }
