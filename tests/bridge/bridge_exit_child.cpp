// Child program of bridge_exit_test. Two kinds of run:
//
//   bridge_exit_child export|callin|cold CODE
//     starts the bridge with the test host, registers an exit handler that
//     prints a marker, then ends through the route named with the code given
//     ("cold" calls the export before any InitBridge). Printing "returned"
//     means the exit route came back, which it must never do.
//
//   bridge_exit_child sync THREADS idle|busy CODE
//     gives THREADS interpreter threads of the test host a synchronisation
//     thread each (each thread makes call-in 61 itself, as a native host's
//     interpreter does) and, with "busy", leaves every synchronisation thread
//     inside a callback that its interpreter thread holds open; registers the
//     exit handler, prints "ready" and ends by exit(CODE).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace {
void marker() {
  const char text[] = "exit handler ran\n";
  if (write(1, text, sizeof text - 1) < 0) _exit(98);
}

void say(const char* text) {
  if (write(1, text, std::strlen(text)) < 0) _exit(98);
}

// The host and its interpreter threads live until the process ends (exit
// runs no destructor of theirs while their threads still work).
struct SyncRun {
  bridge_host::TestHost host;
  std::vector<bridge_host::InterpreterThread*> threads;
};
SyncRun* g_sync_run = nullptr;

int sync_run(int threads, bool busy, int code) {
  g_sync_run = new SyncRun;
  bridge_host::TestHost& host = g_sync_run->host;
  void* table = bridge_test::exports().init(host.interfaces(), nullptr, nullptr);
  if (table == nullptr) return 95;
  static const std::u16string name = u"Held";
  for (int i = 1; i <= threads; ++i) {
    auto* t = new bridge_host::InterpreterThread(host, table, i);
    g_sync_run->threads.push_back(t);
    if (t->create_net_thread() != 1 || bridge_test_interp_served(t) != 1) return 94;
    if (busy) {
      int64_t target = bridge_test::fixture(
          "SyncFixtures::NewCallingDisposable",
          {reinterpret_cast<int64_t>(host.interfaces()), reinterpret_cast<int64_t>(table),
           reinterpret_cast<int64_t>(name.c_str()), 0});
      if (bridge_test_interp_hold_callback(t, target, 30000) != 1) return 93;
    }
  }
  std::atexit(marker);
  say("ready\n");
  std::exit(code);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "sync")
    return sync_run(std::atoi(argv[2]), std::string(argv[3]) == "busy", std::atoi(argv[4]));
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
