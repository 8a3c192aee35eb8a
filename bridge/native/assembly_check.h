// The structural check of an assembly file before the runtime is given it.
//
// The runtime trusts the metadata of the files it loads: an index outside
// its heap, a blob whose length runs past the end, a stream it cannot find
// or a cycle among types ends the process with an assertion or a fault, not
// with an exception. So every file a user hands the bridge is read here
// first, with every offset, index and length checked before it is used:
//   - the DOS, PE and optional headers, the sections and the RVAs mapped
//     through them, the CLI header, the metadata root and stream headers,
//     the table stream's header, row counts and row layout (cli_image.h);
//   - every cell of every row: heap indexes inside their heap (strings
//     terminated and UTF-8, blobs with a valid length inside the heap, GUID
//     numbers in range), table indexes naming a row (list columns one past
//     the last at most, never decreasing), coded indexes with a valid tag;
//     without a #Blob heap, blob index 0 only where the runtime reads 0 as
//     "no blob" (public keys, hashes);
//   - the tables the runtime finds rows in by binary search in order of
//     their key column, an owner's generic parameters in order of number,
//     each parameter's constraints together;
//   - every signature (fields, methods, properties, member references,
//     stand-alone signatures, type specifications, method instantiations,
//     cli_signatures.h), constants' values, marshalling descriptors;
//   - generic parameters numbered 0..n-1 per owner and as many as the
//     method's signature says; parameter sequence numbers in range;
//   - no cycle among base types, interfaces, enclosing types, type
//     references' scopes, exported types or type specifications;
//   - method bodies' headers, exception clauses, field data and resources
//     inside their sections.
// Checking is linear in the size of the metadata (about 20 ms for the class
// library's largest assemblies, 2-5 MB). It never reads outside the bytes given.
//
// Tested by tests/bridge/assembly_check_test.cpp (framework assemblies pass,
// damaged copies do not, a seeded run of byte-changed copies never reads
// outside) and, with the runtime, tests/bridge/bridge_damaged_assembly_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace netgate {

// What the runtime may load beside an assembly once its types are resolved:
// the assemblies it references, and the modules its file table lists.
struct AssemblyNeighbours {
  struct Reference {
    std::string name, culture;
  };
  std::vector<Reference> references;
  std::vector<std::string> modules;
  // Types of other assemblies this one's types build on: the runtime lays a
  // type out on the word of its references that a base is a class and an
  // interface an interface, so that word is checked in the other assembly.
  struct External {
    std::string assembly;   // the referenced assembly's name
    std::string full_name;  // "Namespace.Name", a nested type after "/"
    bool interface;         // needed as an interface (else as a base class)
  };
  std::vector<External> externals;
};

enum class ImageRole {
  kAssembly,  // a file loaded as an assembly: its manifest (Assembly row) is required
  kModule,    // a further module of an assembly: no manifest
};

// The neighbours of a sound image, or the reason it is refused: a sentence
// without a leading capital, e.g. "the #Strings heap is missing ...".
struct AssemblyCheck {
  std::optional<std::string> problem;
  AssemblyNeighbours neighbours;
};
AssemblyCheck check_assembly_image(std::span<const uint8_t> file, ImageRole role);

// The types an assembly defines (full names as in External), whether each is
// an interface, and the types it forwards to other assemblies (full name to
// assembly name). Nothing when its headers cannot be read; names that cannot
// be read are left out.
struct TypeKinds {
  std::unordered_map<std::string, bool> interface;
  std::unordered_map<std::string, std::string> forwarded;
};
std::optional<TypeKinds> read_type_kinds(std::span<const uint8_t> file);

}  // namespace netgate
