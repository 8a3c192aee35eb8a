// Child program of bridge_exit_test: starts the bridge with the test host,
// registers an exit handler that prints a marker, then ends through the route
// named on its command line with the code given:
//   bridge_exit_child export|callin|cold CODE
// ("cold" calls the export before any InitBridge). Printing "returned" means
// the exit route came back, which it must never do.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"

namespace {
void marker() {
  const char text[] = "exit handler ran\n";
  if (write(1, text, sizeof text - 1) < 0) _exit(98);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 97;
  std::string mode = argv[1];
  int code = std::atoi(argv[2]);
  std::string path = std::string(NETGATE_DIR) + "/" + kBridgeLibraryName;
  void* lib = dlopen(path.c_str(), RTLD_NOW);
  if (lib == nullptr) return 96;
  auto init = reinterpret_cast<InitBridge_fn>(dlsym(lib, "InitBridge"));
  auto exit_application = reinterpret_cast<ExitApplication_fn>(dlsym(lib, "ExitApplication"));
  std::atexit(marker);
  static bridge_host::TestHost host;
  if (mode == "cold") {
    exit_application(code);
  } else {
    auto table = static_cast<const CallInTable*>(init(host.interfaces(), nullptr, nullptr));
    if (table == nullptr) return 95;
    if (mode == "export") exit_application(code);
    if (mode == "callin") table->ExitApplication(host.interfaces(), code);
  }
  std::puts("returned");
  return 99;
}
