// Byte-changed copies of sound assemblies, for the tests that hand damaged
// files to the assembly check and to the runtime behind the bridge.
//
// A Mutator takes a sound seed whose names carry the placeholder
// "fzD00000" (D a digit: fz000000.dll, fz200000.dll, ...) and makes copies
// with one to four bytes changed inside the metadata: the root and stream
// headers, the table rows, the heaps. Each copy gets a number of its own
// written over the placeholder's zeros first, in every file of the set, so
// the runtime takes each copy for a new assembly (it would otherwise hand
// back the one it loaded first). Copies come from a seeded generator: the
// same seed makes the same copies, and each copy says what it changed.
// Tested through tests/bridge/assembly_check_test.cpp and
// bridge_damaged_assembly_test.cpp.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace assembly_mutants {

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes the number (0..99999) over the zeros of every "fzD00000" in the bytes.
void renumber(std::vector<uint8_t>& bytes, uint32_t number);
// The file name of a seed file for a number: "fz012345.dll" for fz000000.dll.
std::string renumbered_name(const std::string& seed_name, uint32_t number);

class Mutator {
 public:
  explicit Mutator(std::vector<uint8_t> seed);  // the seed must pass the check
  // A copy numbered `number` with its changes; `change` describes them.
  std::vector<uint8_t> make(std::mt19937_64& rng, uint32_t number, std::string* change) const;

 private:
  struct Region {
    size_t begin, end;
    const char* name;
    int weight;
  };
  std::vector<uint8_t> seed_;
  std::vector<Region> regions_;
};

// Damages made by hand on the seed fz000000.dll, each one kind of fault the
// runtime does not survive or must not be given; `reason` is a part of the
// sentence the check refuses it with.
struct HandMade {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string reason;
};
std::vector<HandMade> hand_made(const std::vector<uint8_t>& seed);

// The seed with rows `a` and `b` of `table` (a metadata table number)
// exchanged, and what names a GenericParam row (constraints' owners,
// attributes' parents) following its row: the file stays sound but for the
// order of that table.
std::vector<uint8_t> swap_rows(const std::vector<uint8_t>& seed, int table, uint32_t a, uint32_t b);
// The file with one cell of a table row set to `value`.
std::vector<uint8_t> with_cell(const std::vector<uint8_t>& file, int table, uint32_t row, size_t column, uint32_t value);

}  // namespace assembly_mutants
