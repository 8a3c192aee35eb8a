// A read-only, bounds-checked view of a managed executable image (a PE file
// carrying CLI metadata), for the structural check of an assembly before the
// runtime is given it (assembly_check.h).
//
// read_cli_image() walks the DOS and PE headers, the section table, the CLI
// header, the metadata root and its stream headers, and the header of the
// table stream; it computes every table's row size from the row counts and
// heap-size flags the way the runtime does, and places each table inside the
// table stream. Every offset and length is checked against what holds it
// before it is used, so a damaged file ends in a CliDamage (a sentence saying
// what is wrong) and never in a read outside the bytes. Nothing here reads a
// table's rows: assembly_check.cpp does.
//
// RVAs map through the sections' raw data (virtual address .. + raw size),
// as the runtime maps them. Cost: proportional to the number of sections and
// streams. Tested by tests/bridge/assembly_check_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace netgate::cli {

// What is wrong with the image, in words.
class CliDamage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void damaged(const std::string& what);

using Bytes = std::span<const uint8_t>;

// Little-endian reads that check their place first.
uint8_t read_u8(Bytes b, uint64_t at, const char* what);
uint16_t read_u16(Bytes b, uint64_t at, const char* what);
uint32_t read_u32(Bytes b, uint64_t at, const char* what);
uint64_t read_u64(Bytes b, uint64_t at, const char* what);
// b[at, at + n), or damage naming `what`.
Bytes slice(Bytes b, uint64_t at, uint64_t n, const char* what);

// The metadata tables, numbered as in the table stream's valid mask.
enum Table : uint8_t {
  kModule = 0x00, kTypeRef = 0x01, kTypeDef = 0x02, kFieldPtr = 0x03, kField = 0x04, kMethodPtr = 0x05,
  kMethodDef = 0x06, kParamPtr = 0x07, kParam = 0x08, kInterfaceImpl = 0x09, kMemberRef = 0x0A,
  kConstant = 0x0B, kCustomAttribute = 0x0C, kFieldMarshal = 0x0D, kDeclSecurity = 0x0E,
  kClassLayout = 0x0F, kFieldLayout = 0x10, kStandAloneSig = 0x11, kEventMap = 0x12, kEventPtr = 0x13,
  kEvent = 0x14, kPropertyMap = 0x15, kPropertyPtr = 0x16, kProperty = 0x17, kMethodSemantics = 0x18,
  kMethodImpl = 0x19, kModuleRef = 0x1A, kTypeSpec = 0x1B, kImplMap = 0x1C, kFieldRva = 0x1D,
  kEncLog = 0x1E, kEncMap = 0x1F, kAssembly = 0x20, kAssemblyProcessor = 0x21, kAssemblyOs = 0x22,
  kAssemblyRef = 0x23, kAssemblyRefProcessor = 0x24, kAssemblyRefOs = 0x25, kFile = 0x26,
  kExportedType = 0x27, kManifestResource = 0x28, kNestedClass = 0x29, kGenericParam = 0x2A,
  kMethodSpec = 0x2B, kGenericParamConstraint = 0x2C,
};
constexpr int kTableCount = 0x2D;  // tables an assembly may carry: 0x00 .. 0x2C
const char* table_name(int table);

// Coded indexes: one column names a row of one of several tables, the table
// in the low bits (the tag).
enum Coded : uint8_t {
  kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity, kMemberRefParent,
  kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation, kCustomAttributeType,
  kResolutionScope, kTypeOrMethodDef, kCodedCount
};
struct CodedKind {
  const char* name;
  uint8_t tag_bits;
  std::vector<int> tables;  // by tag; -1 for a tag that names no table
};
const CodedKind& coded_kind(Coded c);

// Column kinds of the table schema.
enum class Col : uint8_t { kU16, kU32, kString, kGuid, kBlob, kIndex, kList, kCoded };
struct Column {
  Col kind;
  uint8_t target = 0;  // the table (kIndex, kList) or the coded kind (kCoded)
  const char* name = "";
};
const std::vector<Column>& table_columns(int table);

struct Section {
  uint32_t virtual_address, raw_size, raw_pointer;
};

struct TableInfo {
  uint32_t rows = 0;
  uint32_t row_size = 0;
  Bytes data;                                   // rows * row_size bytes
  std::vector<uint8_t> widths, offsets;         // per column
};

struct CliImage {
  Bytes file;
  std::vector<Section> sections;
  uint32_t cli_flags = 0;
  uint32_t entry_point = 0;
  uint32_t resources_rva = 0, resources_size = 0;
  Bytes metadata;
  std::string version;
  Bytes table_stream;                            // "#~" or "#-"
  Bytes strings, user_strings, blob, guid;
  bool uncompressed = false;                     // "#-": the pointer tables may be present
  uint8_t heap_sizes = 0;
  std::array<TableInfo, kTableCount> tables{};

  // The bytes at [rva, rva + n) inside one section's raw data, or damage.
  Bytes at_rva(uint32_t rva, uint32_t n, const char* what) const;
  // The offset of an RVA in the file, or damage.
  uint64_t rva_offset(uint32_t rva, uint32_t n, const char* what) const;
  uint32_t rows(int table) const { return table < kTableCount ? tables[size_t(table)].rows : 0; }
  // One cell of a row (row numbers start at 1).
  uint32_t cell(int table, uint32_t row, size_t column) const;
};

// Reads and checks the headers, or throws CliDamage.
CliImage read_cli_image(Bytes file);

}  // namespace netgate::cli
