// The headers of a managed executable image and the table schema (see
// cli_image.h). Where the runtime reads a header its own way (a fixed-size
// optional header, a stream name aligned to four bytes of the file, row
// counts of 24 bits), the file must read the same both ways, or it is
// refused: a check that read the file otherwise than the runtime would check
// another file.
#include "bridge/native/cli_image.h"

#include <cstring>

namespace netgate::cli {

// Turns the bytes of an executable file into a CliImage, or throws CliDamage through damaged().
// read_cli_image runs three passes whose order matters: read_sections stores the sections, which
// RVA lookups need, and finds the metadata; read_streams cuts the metadata into heaps and the
// table stream; read_tables works out column widths and places the tables. The schema in
// table_columns and coded_kind drives that last pass, and cell later reads through the layout it
// leaves. The spans in the result point into the caller's bytes, so those must outlive the image.
void damaged(const std::string& what) { throw CliDamage(what); }

namespace {

// Written with a subtraction because at + n could wrap around; size - at is evaluated only once at
// <= size holds. With size 100 and at 96, n = 4 fits and n = 5 does not. An empty range at the
// very end fits.
bool fits(uint64_t size, uint64_t at, uint64_t n) { return at <= size && n <= size - at; }

std::string hex(uint64_t v) {
  char buf[24];
  // "0x", up to 16 digits and the terminator need 19 bytes, so any 64-bit value fits the buffer.
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

Bytes slice(Bytes b, uint64_t at, uint64_t n, const char* what) {
  if (!fits(b.size(), at, n)) damaged(std::string(what) + " lies outside what holds it");
  // Narrowing to size_t loses nothing, since both values are now known to be no larger than
  // b.size().
  return b.subspan(size_t(at), size_t(n));
}

uint8_t read_u8(Bytes b, uint64_t at, const char* what) { return slice(b, at, 1, what)[0]; }

uint16_t read_u16(Bytes b, uint64_t at, const char* what) {
  Bytes s = slice(b, at, 2, what);
  return uint16_t(s[0] | s[1] << 8);
}

uint32_t read_u32(Bytes b, uint64_t at, const char* what) {
  Bytes s = slice(b, at, 4, what);
  // Each byte is widened before its shift: left as a promoted int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

uint64_t read_u64(Bytes b, uint64_t at, const char* what) {
  return uint64_t(read_u32(b, at, what)) | uint64_t(read_u32(b, at + 4, what)) << 32;
}

// ---- the table schema -------------------------------------------------------

const char* table_name(int table) {
  // A name's position is its table number, so the order must follow the Table enum. Numbers
  // outside the range give "unknown", which lets error messages use any number.
  static const char* const names[kTableCount] = {
      "Module", "TypeRef", "TypeDef", "FieldPtr", "Field", "MethodPtr", "MethodDef", "ParamPtr", "Param",
      "InterfaceImpl", "MemberRef", "Constant", "CustomAttribute", "FieldMarshal", "DeclSecurity",
      "ClassLayout", "FieldLayout", "StandAloneSig", "EventMap", "EventPtr", "Event", "PropertyMap",
      "PropertyPtr", "Property", "MethodSemantics", "MethodImpl", "ModuleRef", "TypeSpec", "ImplMap",
      "FieldRVA", "EncLog", "EncMap", "Assembly", "AssemblyProcessor", "AssemblyOS", "AssemblyRef",
      "AssemblyRefProcessor", "AssemblyRefOS", "File", "ExportedType", "ManifestResource", "NestedClass",
      "GenericParam", "MethodSpec", "GenericParamConstraint"};
  return table >= 0 && table < kTableCount ? names[table] : "unknown";
}

// Entries are indexed by the Coded value and must stay in that enum's order. Inside an entry, a
// table's position is its tag: for TypeDefOrRef the value 0x0D has tag 1 in its two low bits,
// which is TypeRef, and row 3 above them. A -1 holds the place of a tag without a table, so that
// later tags keep their positions.
const CodedKind& coded_kind(Coded c) {
  static const CodedKind kinds[kCodedCount] = {
      {"TypeDefOrRef", 2, {kTypeDef, kTypeRef, kTypeSpec}},
      {"HasConstant", 2, {kField, kParam, kProperty}},
      {"HasCustomAttribute", 5,
       {kMethodDef, kField, kTypeRef, kTypeDef, kParam, kInterfaceImpl, kMemberRef, kModule, kDeclSecurity,
        kProperty, kEvent, kStandAloneSig, kModuleRef, kTypeSpec, kAssembly, kAssemblyRef, kFile, kExportedType,
        kManifestResource, kGenericParam, kGenericParamConstraint, kMethodSpec}},
      {"HasFieldMarshal", 1, {kField, kParam}},
      {"HasDeclSecurity", 2, {kTypeDef, kMethodDef, kAssembly}},
      {"MemberRefParent", 3, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec}},
      {"HasSemantics", 1, {kEvent, kProperty}},
      {"MethodDefOrRef", 1, {kMethodDef, kMemberRef}},
      {"MemberForwarded", 1, {kField, kMethodDef}},
      {"Implementation", 2, {kFile, kAssemblyRef, kExportedType}},
      {"CustomAttributeType", 3, {-1, -1, kMethodDef, kMemberRef, -1}},
      {"ResolutionScope", 2, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
      {"TypeOrMethodDef", 1, {kTypeDef, kMethodDef}},
  };
  return kinds[c];
}

// The outer position in the schema is the table number and the inner one is the column number that
// cell() takes. Reordering or dropping a column shifts the offset of those after it. The schema is
// built once, on the first call, and the returned reference stays valid.
const std::vector<Column>& table_columns(int table) {
  using C = Column;
  const C u16{Col::kU16}, u32{Col::kU32};
  auto str = [](const char* n) { return C{Col::kString, 0, n}; };
  auto guid = [](const char* n) { return C{Col::kGuid, 0, n}; };
  auto blob = [](const char* n) { return C{Col::kBlob, 0, n}; };
  auto idx = [](int t, const char* n) { return C{Col::kIndex, uint8_t(t), n}; };
  auto list = [](int t, const char* n) { return C{Col::kList, uint8_t(t), n}; };
  // Here target holds a Coded value instead of a table number. The two ranges overlap
  // (kTypeDefOrRef and kModule are both 0), so a reader must look at the column's kind before
  // using target.
  auto coded = [](Coded k, const char* n) { return C{Col::kCoded, uint8_t(k), n}; };
  static const std::vector<std::vector<Column>> schema = {
      /* Module */ {u16, str("Name"), guid("Mvid"), guid("EncId"), guid("EncBaseId")},
      /* TypeRef */ {coded(kResolutionScope, "ResolutionScope"), str("TypeName"), str("TypeNamespace")},
      /* TypeDef */
      {u32, str("TypeName"), str("TypeNamespace"), coded(kTypeDefOrRef, "Extends"), list(kField, "FieldList"),
       list(kMethodDef, "MethodList")},
      /* FieldPtr */ {idx(kField, "Field")},
      /* Field */ {u16, str("Name"), blob("Signature")},
      /* MethodPtr */ {idx(kMethodDef, "Method")},
      /* MethodDef */ {u32, u16, u16, str("Name"), blob("Signature"), list(kParam, "ParamList")},
      /* ParamPtr */ {idx(kParam, "Param")},
      /* Param */ {u16, u16, str("Name")},
      /* InterfaceImpl */ {idx(kTypeDef, "Class"), coded(kTypeDefOrRef, "Interface")},
      /* MemberRef */ {coded(kMemberRefParent, "Class"), str("Name"), blob("Signature")},
      /* Constant */ {u16, coded(kHasConstant, "Parent"), blob("Value")},
      /* CustomAttribute */
      {coded(kHasCustomAttribute, "Parent"), coded(kCustomAttributeType, "Type"), blob("Value")},
      /* FieldMarshal */ {coded(kHasFieldMarshal, "Parent"), blob("NativeType")},
      /* DeclSecurity */ {u16, coded(kHasDeclSecurity, "Parent"), blob("PermissionSet")},
      /* ClassLayout */ {u16, u32, idx(kTypeDef, "Parent")},
      /* FieldLayout */ {u32, idx(kField, "Field")},
      /* StandAloneSig */ {blob("Signature")},
      /* EventMap */ {idx(kTypeDef, "Parent"), list(kEvent, "EventList")},
      /* EventPtr */ {idx(kEvent, "Event")},
      /* Event */ {u16, str("Name"), coded(kTypeDefOrRef, "EventType")},
      /* PropertyMap */ {idx(kTypeDef, "Parent"), list(kProperty, "PropertyList")},
      /* PropertyPtr */ {idx(kProperty, "Property")},
      /* Property */ {u16, str("Name"), blob("Type")},
      /* MethodSemantics */ {u16, idx(kMethodDef, "Method"), coded(kHasSemantics, "Association")},
      /* MethodImpl */
      {idx(kTypeDef, "Class"), coded(kMethodDefOrRef, "MethodBody"), coded(kMethodDefOrRef, "MethodDeclaration")},
      /* ModuleRef */ {str("Name")},
      /* TypeSpec */ {blob("Signature")},
      /* ImplMap */
      {u16, coded(kMemberForwarded, "MemberForwarded"), str("ImportName"), idx(kModuleRef, "ImportScope")},
      /* FieldRVA */ {u32, idx(kField, "Field")},
      /* EncLog */ {u32, u32},
      /* EncMap */ {u32},
      /* Assembly */ {u32, u16, u16, u16, u16, u32, blob("PublicKey"), str("Name"), str("Culture")},
      /* AssemblyProcessor */ {u32},
      /* AssemblyOS */ {u32, u32, u32},
      /* AssemblyRef */
      {u16, u16, u16, u16, u32, blob("PublicKeyOrToken"), str("Name"), str("Culture"), blob("HashValue")},
      /* AssemblyRefProcessor */ {u32, idx(kAssemblyRef, "AssemblyRef")},
      /* AssemblyRefOS */ {u32, u32, u32, idx(kAssemblyRef, "AssemblyRef")},
      /* File */ {u32, str("Name"), blob("HashValue")},
      /* ExportedType */
      {u32, u32, str("TypeName"), str("TypeNamespace"), coded(kImplementation, "Implementation")},
      /* ManifestResource */ {u32, u32, str("Name"), coded(kImplementation, "Implementation")},
      /* NestedClass */ {idx(kTypeDef, "NestedClass"), idx(kTypeDef, "EnclosingClass")},
      /* GenericParam */ {u16, u16, coded(kTypeOrMethodDef, "Owner"), str("Name")},
      /* MethodSpec */ {coded(kMethodDefOrRef, "Method"), blob("Instantiation")},
      /* GenericParamConstraint */ {idx(kGenericParam, "Owner"), coded(kTypeDefOrRef, "Constraint")},
  };
  // There is no range check: the table must lie in 0 .. kTableCount - 1.
  return schema[size_t(table)];
}

// ---- the image --------------------------------------------------------------

uint64_t CliImage::rva_offset(uint32_t rva, uint32_t n, const char* what) const {
  // The first section whose raw data holds the address, as the runtime maps it.
  for (const Section& s : sections) {
    // The first comparison keeps the subtraction from wrapping. The raw size is the limit because
    // addresses beyond it have no bytes in the file. With virtual address 0x2000, raw size 0x400
    // and raw pointer 0x200, RVA 0x2010 passes, lies 0x10 into the section and ends up at file
    // offset 0x210.
    if (rva < s.virtual_address || rva - s.virtual_address >= s.raw_size) continue;
    uint32_t into = rva - s.virtual_address;
    // The whole range must stay in this one section, even if another follows it directly. In the
    // example above, up to 0x3F0 bytes may be asked for.
    if (n > s.raw_size - into) damaged(std::string(what) + " runs past the end of its section");
    // Widened first, so the sum cannot wrap at 32 bits.
    return uint64_t(s.raw_pointer) + into;
  }
  damaged(std::string(what) + " (RVA " + hex(rva) + ") lies in no section");
}

Bytes CliImage::at_rva(uint32_t rva, uint32_t n, const char* what) const {
  // rva_offset holds the range to its section and slice holds it to the file.
  return slice(file, rva_offset(rva, n, what), n, what);
}

// Nothing is checked here: the caller must pass a row from 1 to rows(table) and a column the
// schema has. Row 0 would wrap in row - 1. Within those limits the read stays inside data, which
// read_tables cut to exactly rows * row_size bytes.
uint32_t CliImage::cell(int table, uint32_t row, size_t column) const {
  const TableInfo& t = tables[size_t(table)];
  // With a row size of 14 and a column offset of 4, row 3 is read at 2 * 14 + 4 = 32.
  const uint8_t* p = t.data.data() + size_t(row - 1) * t.row_size + t.offsets[column];
  // read_tables gives a column a width of 2 or 4 only, so anything that is not 2 is read as four
  // bytes. Narrow cells are zero-extended.
  return t.widths[column] == 2 ? uint32_t(p[0] | p[1] << 8)
                               : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

namespace {

constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr uint32_t kMaxRows = 0xFFFFFF;              // a token's row number has 24 bits

// `pe` is the file offset of the PE signature. Four bytes of signature and a 20-byte file header
// follow from there, which puts the optional header at pe + 24. All sections are stored before the
// CLI header is looked up, because at_rva searches them.
void read_sections(CliImage& image, uint64_t pe) {
  Bytes f = image.file;
  if (read_u32(f, pe, "the PE signature") != 0x00004550) damaged("the PE signature is missing");
  uint16_t count = read_u16(f, pe + 6, "the section count");
  uint16_t optional_size = read_u16(f, pe + 20, "the optional header size");
  uint16_t magic = read_u16(f, pe + 24, "the optional header");
  // The runtime reads an optional header of the standard size with its 16
  // data directories, whatever the file says; other sizes would put the
  // section table elsewhere for it.
  bool plus = magic == 0x20B;
  // 0x10B marks the 32-bit layout of the optional header and 0x20B the 64-bit one. They differ in
  // the length of the fields before the data directories.
  if (magic != 0x10B && !plus) damaged("the optional header's magic number " + hex(magic) + " is unknown");
  if (optional_size != (plus ? 0xF0 : 0xE0)) damaged("the optional header has an unusual size (" + hex(optional_size) + ")");
  // The fixed fields take 112 or 96 bytes; 16 directories of 8 bytes add 128, which gives the 0xF0
  // and 0xE0 required above.
  uint64_t directories = pe + 24 + (plus ? 112 : 96);
  // Directory 14 is the CLI header's: its RVA, then its size.
  uint32_t cli_rva = read_u32(f, directories + 14 * 8, "the CLI header directory");
  uint32_t cli_size = read_u32(f, directories + 14 * 8 + 4, "the CLI header directory");
  if (count == 0 || count > 96) damaged("the section count " + std::to_string(count) + " is out of range");
  // The section table follows the optional header directly, with 40 bytes to a section.
  uint64_t table = pe + 24 + optional_size;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t at = table + uint64_t(i) * 40;
    slice(f, at, 40, "the section table");
    // The virtual size at offset 8 is not read, since addresses are mapped by raw size. The order
    // of the three reads is the order of Section's fields.
    Section s{read_u32(f, at + 12, "a section"), read_u32(f, at + 16, "a section"), read_u32(f, at + 20, "a section")};
    // A section without raw data may carry any raw pointer: rva_offset never picks it, as no
    // address is less than 0 bytes into it.
    if (s.raw_size != 0 && !fits(f.size(), s.raw_pointer, s.raw_size))
      damaged("section " + std::to_string(i + 1) + "'s raw data lies outside the file");
    // Added in 64 bits so that the overflow shows: 0xFFFFF000 + 0x1000 is refused, 0xFFFFF000 +
    // 0xFFF still passes.
    if (uint64_t(s.virtual_address) + s.raw_size > 0xFFFFFFFFull)
      damaged("section " + std::to_string(i + 1) + " runs past the end of the address space");
    image.sections.push_back(s);
  }
  // The directory may state more than 72 bytes, but only the first 72 are read.
  if (cli_rva == 0 || cli_size < 72) damaged("there is no CLI header (not a managed image)");
  Bytes cli = image.at_rva(cli_rva, 72, "the CLI header");
  // This is the size the header states about itself, apart from the one in the directory.
  if (read_u32(cli, 0, "the CLI header") < 72) damaged("the CLI header is too short");
  uint32_t md_rva = read_u32(cli, 8, "the CLI header"), md_size = read_u32(cli, 12, "the CLI header");
  // The flags, entry point and resource range are copied as they stand, with no range check at
  // this point.
  image.cli_flags = read_u32(cli, 16, "the CLI header");
  image.entry_point = read_u32(cli, 20, "the CLI header");
  image.resources_rva = read_u32(cli, 24, "the CLI header");
  image.resources_size = read_u32(cli, 28, "the CLI header");
  // 20 bytes are the 16 before the version text plus the four that hold the flags and the stream
  // count.
  if (md_size < 20) damaged("the metadata is missing or too short");
  // Passing the full size makes the metadata lie in one section as a whole, so every later offset
  // can be taken relative to its start.
  uint64_t md_offset = image.rva_offset(md_rva, md_size, "the metadata");
  // The runtime aligns stream headers to four bytes of the file.
  if (md_offset % 4 != 0) damaged("the metadata does not start on a four-byte boundary of the file");
  image.metadata = slice(f, md_offset, md_size, "the metadata");
}

// Ties a stream's name to the CliImage member that receives it, so one loop can fill all the
// heaps.
struct StreamSlot {
  const char* name;
  Bytes CliImage::*heap;  // null for the table streams
};

// Fills the heaps in the image and hands the table stream back through `tables`. Heaps that are
// absent stay empty spans.
void read_streams(CliImage& image, Bytes& tables) {
  Bytes m = image.metadata;
  if (read_u32(m, 0, "the metadata signature") != kMetadataSignature) damaged("the metadata signature is missing");
  uint32_t version_length = read_u32(m, 12, "the metadata version");
  if (version_length == 0 || version_length > 256 || version_length % 4 != 0)
    damaged("the metadata version's length " + std::to_string(version_length) + " is not a multiple of four up to 256");
  Bytes version = slice(m, 16, version_length, "the metadata version");
  const void* nul = std::memchr(version.data(), 0, version.size());
  if (nul == nullptr) damaged("the metadata version has no terminator");
  // The text ends at the first NUL and the padding is dropped: "v4.0.30319" in a 12-byte field
  // gives a string of 10 characters.
  image.version.assign(reinterpret_cast<const char*>(version.data()), static_cast<const uint8_t*>(nul) - version.data());
  uint64_t at = 16 + uint64_t(version_length);
  // Two bytes of flags come before the count. With a 12-byte version, `at` is 28, the count is at
  // 30 and the first stream header at 32.
  uint16_t count = read_u16(m, at + 2, "the stream count");
  at += 4;
  // The order is shared with seen[] below, where index 5 means "#GUID".
  static const StreamSlot known[] = {{"#~", nullptr},
                                     {"#-", nullptr},
                                     {"#Strings", &CliImage::strings},
                                     {"#US", &CliImage::user_strings},
                                     {"#Blob", &CliImage::blob},
                                     {"#GUID", &CliImage::guid}};
  bool seen[6] = {};
  bool have_tables = false;
  // A header is 8 bytes plus the name and its NUL, rounded up to four: "#~" takes 12 bytes and
  // "#Strings" 20.
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t offset = read_u32(m, at, "a stream header"), size = read_u32(m, at + 4, "a stream header");
    // The window is 32 bytes, or what is left of the metadata if that is less. The inner min keeps
    // the subtraction from going below zero. An empty window finds no terminator and is refused
    // below.
    Bytes name_room = slice(m, at + 8, std::min<uint64_t>(32, m.size() - std::min<uint64_t>(m.size(), at + 8)),
                            "a stream name");
    const void* end = std::memchr(name_room.data(), 0, name_room.size());
    if (end == nullptr) damaged("a stream name has no terminator within 32 bytes");
    std::string name(reinterpret_cast<const char*>(name_room.data()),
                     static_cast<const uint8_t*>(end) - name_room.data());
    // Stream offsets count from the start of the metadata, not of the file. The range is checked
    // for streams of unknown name too, which are otherwise passed over.
    Bytes data = slice(m, offset, size, ("stream " + name).c_str());
    if (name == "#Pdb" || name == "#JTD") damaged("stream " + name + " belongs to a debugging or edit-and-continue file");
    for (size_t k = 0; k < 6; ++k) {
      if (name != known[k].name) continue;
      // "#~" and "#-" have separate slots, so seen[] alone would let a file carry both;
      // have_tables rules that out.
      if (seen[k] || (known[k].heap == nullptr && have_tables)) damaged("stream " + name + " appears twice");
      seen[k] = true;
      if (known[k].heap == nullptr) {
        have_tables = true;
        image.uncompressed = name == "#-";
        tables = data;
      } else {
        image.*known[k].heap = data;
      }
    }
    // The next header starts at the next four-byte boundary after the name.
    at = (at + 8 + name.size() + 1 + 3) & ~uint64_t(3);
  }
  if (!have_tables) damaged("the metadata has no table stream");
  if (!seen[5] || image.guid.size() < 16) damaged("the metadata has no #GUID heap with a GUID in it");
  // Index 0 of a heap stands for the empty value, so its first byte must be zero. "#Strings" has
  // to exist, while the "#Blob" and "#US" heaps below may be absent.
  if (image.strings.empty() || image.strings[0] != 0) damaged("the #Strings heap is missing or does not start with an empty string");
  if (!image.blob.empty() && image.blob[0] != 0) damaged("the #Blob heap does not start with an empty blob");
  if (!image.user_strings.empty() && image.user_strings[0] != 0) damaged("the #US heap does not start with an empty string");
}

// Goes over the tables three times: row counts, column widths, then positions. The passes cannot
// be merged, because the width of an index depends on the row counts of other tables, which may
// come later in the stream.
void read_tables(CliImage& image, Bytes stream) {
  image.heap_sizes = read_u8(stream, 6, "the table stream header");
  uint64_t valid = read_u64(stream, 8, "the table stream header");
  // Shifting out the bits of the known tables leaves only bits for numbers above 0x2C.
  if (valid >> kTableCount) damaged("the table stream names tables that do not exist (valid mask " + hex(valid) + ")");
  if (!image.uncompressed && (valid & (1ull << kFieldPtr | 1ull << kMethodPtr | 1ull << kParamPtr |
                                       1ull << kEventPtr | 1ull << kPropertyPtr)))
    damaged("a compressed table stream carries pointer tables");
  // The fixed header is 24 bytes long; after it comes one four-byte count for each bit set in the
  // mask, and then the rows. With a mask of 0x5, Module's count is at 24, TypeDef's at 28 and the
  // rows start at 32.
  uint64_t at = 24;
  for (int t = 0; t < kTableCount; ++t) {
    // An absent table has no count in the stream and keeps 0 rows.
    if ((valid >> t & 1) == 0) continue;
    uint32_t rows = read_u32(stream, at, "the row counts");
    at += 4;
    if (rows > kMaxRows) damaged(std::string("the ") + table_name(t) + " table's row count " + std::to_string(rows) + " is out of range");
    image.tables[size_t(t)].rows = rows;
  }
  auto heap_width = [&](uint8_t bit) { return (image.heap_sizes & bit) ? 4 : 2; };
  // 0xFFFF rows still fit two bytes, since the highest row number is 0xFFFF; one more row makes
  // the column four bytes wide.
  auto index_width = [&](int t) { return image.rows(t) < 0x10000 ? 2 : 4; };
  // The tag takes bits away from the row number, and the largest table the index can name decides
  // for all of them. HasCustomAttribute has 5 tag bits, which leaves 11: up to 2047 rows fit two
  // bytes and 2048 need four.
  auto coded_width = [&](Coded c) {
    const CodedKind& k = coded_kind(c);
    uint32_t most = 0;
    for (int t : k.tables)
      if (t >= 0) most = std::max(most, image.rows(t));
    return most < (1u << (16 - k.tag_bits)) ? 2 : 4;
  };
  for (int t = 0; t < kTableCount; ++t) {
    TableInfo& info = image.tables[size_t(t)];
    uint32_t offset = 0;
    for (const Column& c : table_columns(t)) {
      int w = 0;
      switch (c.kind) {
        case Col::kU16: w = 2; break;
        case Col::kU32: w = 4; break;
        case Col::kString: w = heap_width(0x01); break;
        case Col::kGuid: w = heap_width(0x02); break;
        case Col::kBlob: w = heap_width(0x04); break;
        case Col::kIndex:
        case Col::kList: w = index_width(c.target); break;
        case Col::kCoded: w = coded_width(Coded(c.target)); break;
      }
      // A byte is enough, as the widest possible row in the schema has 28 bytes. The vectors are
      // appended to, so this pass must run once on a fresh image.
      info.offsets.push_back(uint8_t(offset));
      info.widths.push_back(uint8_t(w));
      offset += uint32_t(w);
    }
    info.row_size = offset;
  }
  for (int t = 0; t < kTableCount; ++t) {
    TableInfo& info = image.tables[size_t(t)];
    uint64_t bytes = uint64_t(info.rows) * info.row_size;
    // The tables lie one after another in number order without padding. An absent one gets an
    // empty slice and leaves `at` where it is.
    info.data = slice(stream, at, bytes, (std::string("the ") + table_name(t) + " table").c_str());
    at += bytes;
  }
  // With "#-", a pointer table stands between a list column and its table;
  // the runtime sizes the list column by one and reads it as the other, so
  // they must have as many rows.
  const std::pair<int, int> pointers[] = {
      {kFieldPtr, kField}, {kMethodPtr, kMethodDef}, {kParamPtr, kParam}, {kEventPtr, kEvent}, {kPropertyPtr, kProperty}};
  // A pointer table without rows passes, as there is then no indirection to match.
  for (auto [ptr, target] : pointers)
    if (image.rows(ptr) != 0 && image.rows(ptr) != image.rows(target))
      damaged(std::string("the ") + table_name(ptr) + " table does not have a row for each row of " + table_name(target));
}

}  // namespace

CliImage read_cli_image(Bytes file) {
  CliImage image;
  image.file = file;
  // The two letters "MZ" read as a little-endian number.
  if (read_u16(file, 0, "the DOS header") != 0x5A4D) damaged("the file is not an executable image (no MZ header)");
  slice(file, 0, 128, "the DOS header");
  // The field at 0x3C holds the PE signature's offset. It may be any value: read_sections takes it
  // as 64 bits, so adding to it cannot wrap, and each read checks its place.
  read_sections(image, read_u32(file, 0x3C, "the DOS header"));
  Bytes tables;
  read_streams(image, tables);
  image.table_stream = tables;
  read_tables(image, tables);
  return image;
}

}  // namespace netgate::cli
