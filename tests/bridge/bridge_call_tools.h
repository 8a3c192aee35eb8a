// Shared pieces of the member-call, assembly and metadata tests: a bridge
// started on a fresh test host, blocks built through the host's allocator,
// host locals, the fixture assemblies' paths, texts across the boundary and
// the checks made after every call-in (no local left registered, no block
// left over, exactly the expected output lines, no host problem).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/callin_ids.h"
#include "hosts/bridge_host/test_host.h"
#include "tests/bridge/bridge_fixture.h"

namespace bridge_test {

std::string narrow(const std::u16string& s);
inline int64_t text_arg(const std::u16string& s) { return reinterpret_cast<int64_t>(s.c_str()); }
std::u16string widen(const std::string& s);
std::string out_file(const std::string& name);  // a file of the bridge's output folder

// A fixture method that writes a text into a buffer (its last two arguments).
std::string fixture_text(const char* method, std::vector<int64_t> args);

// An output line as "W0 text" (kind, indent, text).
std::string line_text(const bridge_host::OutputLine& l);

class Bridge {
 public:
  Bridge();
  bridge_host::TestHost host;
  void* table = nullptr;
  sKelvroInterfaces* ifs() { return host.interfaces(); }
  int64_t skelvro() { return reinterpret_cast<int64_t>(host.interfaces()); }

  // Entry k with the interfaces first (for entries that take them); call32
  // for the entries whose result is 32-bit (the upper half is undefined).
  template <typename... A>
  int64_t call(int k, A... args) {
    int64_t a[10] = {skelvro(), int64_t(args)...};
    return entry(table, k)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
  }
  template <typename... A>
  int32_t call32(int k, A... args) {
    return int32_t(call(k, args...));
  }

  // Blocks (owned by the host).
  Pocket* block(unsigned type, std::vector<uint64_t> shape);
  Pocket* ints(unsigned type, std::vector<uint64_t> shape, std::vector<int64_t> v);
  Pocket* int32(int32_t v) { return ints(ET_INT32, {}, {v}); }
  Pocket* floats(std::vector<uint64_t> shape, std::vector<double> v);
  Pocket* bits(std::vector<uint64_t> shape, std::vector<int> v);
  Pocket* text(const std::u16string& s);
  Pocket* character(char16_t c);
  Pocket* nest(std::vector<Pocket*> items);
  Pocket* ref(int64_t handle) { return host.new_reference(handle); }

  // What a result block holds, as text: "i 5" (integer scalar), "f 2.5",
  // "t abc" (character vector or scalar), "r" (object reference), "n[...]"
  // (nested, items separated by ","), "-" for none.
  std::string show(const Pocket* p);
  // The object behind a reference block's handle, through a fixture.
  int64_t handle_of(const Pocket* ref) { return int64_t(pocket_words(const_cast<Pocket*>(ref))[2]); }

  // Lines written since the last call of this function.
  std::vector<std::string> new_lines();
  size_t lines_seen = 0;
};

// A host-owned local (not registered: call-in argument locals are the host's).
struct HostLocal {
  LOCALP local{};
  explicit HostLocal(Pocket* b = nullptr) { local.block = b; }
  int64_t arg() { return reinterpret_cast<int64_t>(&local); }
};

}  // namespace bridge_test
