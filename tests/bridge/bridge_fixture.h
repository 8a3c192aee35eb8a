// Shared pieces of the bridge tests: loading the bridge library from the build
// tree, calling its exports, the independent list of the 82 call-in names, and
// a small door into the managed runtime the bridge started (for fixture
// objects, the character table and the list of application domains).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/host_interfaces.h"

namespace bridge_test {

std::string bridge_dir();  // the folder holding the bridge's files

// The bridge's exports, resolved once from the library in the build tree.
struct Exports {
  InitBridge_fn init = nullptr;
  BinAppDomain_fn bin = nullptr;
  ExitApplication_fn exit = nullptr;
  int32_t (*last_call_in)() = nullptr;
};
const Exports& exports();

// Entry k of a table, as a generic function of up to ten 64-bit arguments.
using AnyEntry = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t,
                             int64_t, int64_t);
inline AnyEntry entry(void* table, int k) { return reinterpret_cast<AnyEntry>(static_cast<void**>(table)[k]); }

// The call-in names in table order, written out independently of the bridge.
extern const std::vector<std::string> kExpectedNames;
// Entries whose first argument is not the interfaces record.
bool takes_no_interfaces(int k);

// Number of times the runtime's library is mapped into this process.
int runtime_mappings();

// Friendly names of the application domains that exist now.
std::vector<std::string> domain_names();

// Static methods of the fixture class `Fixtures` (tests/bridge/managed), or
// of another fixture class when named as "Class::Method", loaded into the
// root domain on first use; each takes and returns 64-bit integers.
int64_t fixture(const char* method, std::vector<int64_t> args = {});

}  // namespace bridge_test
