// Byte-changed copies of sound assemblies (see assembly_mutants.h). The
// regions come from the assembly check's own reading of the seed's headers
// (bridge/native/cli_image.h).
#include "tests/bridge/assembly_mutants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bridge/native/cli_image.h"

namespace assembly_mutants {

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces whatever the path held. If the open fails, the write does nothing and the stream stays
// failed, so the result is false.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

// Overwrites digits in place, so the length and all offsets read from the seed still hold. Only
// single-byte text matches; a UTF-16 name has zero bytes between its letters and is left alone.
void renumber(std::vector<uint8_t>& bytes, uint32_t number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", number % 100000);
  // Adding to i, rather than subtracting 8 from the size, keeps inputs shorter than the eight-byte
  // pattern from wrapping around.
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (bytes[i] != 'f' || bytes[i + 1] != 'z' || bytes[i + 2] < '0' || bytes[i + 2] > '9') continue;
    if (std::string(reinterpret_cast<const char*>(&bytes[i + 3]), 5) != "00000") continue;
    for (int k = 0; k < 5; ++k) bytes[i + 3 + size_t(k)] = uint8_t(digits[k]);
  }
}

std::string renumbered_name(const std::string& seed_name, uint32_t number) {
  std::vector<uint8_t> b(seed_name.begin(), seed_name.end());
  renumber(b, number);
  return std::string(b.begin(), b.end());
}

// The image's spans point into seed_, so the seed is moved into the member before it is read. The
// regions keep plain offsets, which fit any copy of the same length.
Mutator::Mutator(std::vector<uint8_t> seed) : seed_(std::move(seed)) {
  netgate::cli::CliImage image = netgate::cli::read_cli_image(seed_);
  auto offset = [&](netgate::cli::Bytes s) { return size_t(s.data() - seed_.data()); };
  size_t md = offset(image.metadata);
  // The root and stream headers end where the first stream starts.
  size_t first = md + image.metadata.size();
  // Takes the lowest stream start; empty streams are passed over.
  for (netgate::cli::Bytes s : {image.strings, image.user_strings, image.blob, image.guid, image.table_stream})
    if (!s.empty()) first = std::min(first, offset(s));
  size_t tables_begin = offset(image.tables[0].data), tables_end = tables_begin;
  for (const auto& t : image.tables)
    if (!t.data.empty()) tables_end = std::max(tables_end, offset(t.data) + t.data.size());
  // The weights add up to 100, so each reads as a percentage. The last region overlaps the others
  // and is the one that also reaches #US, which has no entry of its own.
  regions_ = {
      {md, first, "headers", 15},
      {offset(image.table_stream), tables_begin, "table header", 10},
      {tables_begin, tables_end, "table rows", 35},
      {offset(image.blob), offset(image.blob) + image.blob.size(), "#Blob", 20},
      {offset(image.strings), offset(image.strings) + image.strings.size(), "#Strings", 8},
      {offset(image.guid), offset(image.guid) + image.guid.size(), "#GUID", 2},
      {md, md + image.metadata.size(), "metadata", 10},
  };
}

std::vector<uint8_t> Mutator::make(std::mt19937_64& rng, uint32_t number, std::string* change) const {
  std::vector<uint8_t> b = seed_;
  renumber(b, number);
  int total = 0;
  for (const Region& r : regions_) total += r.weight;
  // The index drawn is the number of changes: never 0, then 1 to 4 with chances of 60, 25, 10 and
  // 5 percent.
  int changes = std::discrete_distribution<int>({0, 60, 25, 10, 5})(rng);
  change->clear();
  for (int c = 0; c < changes; ++c) {
    int pick = int(rng() % uint64_t(total));
    const Region* region = &regions_[0];
    // Walks the weights to turn pick into a region. A pick of 30 loses 15, then 10, and the
    // remaining 5 is below 35, so it lands in the table rows.
    for (const Region& r : regions_) {
      if (pick < r.weight) {
        region = &r;
        break;
      }
      pick -= r.weight;
    }
    // An empty region uses up this change without an edit, and would otherwise make the modulo
    // below divide by zero.
    if (region->end <= region->begin) continue;
    size_t at = region->begin + size_t(rng() % (region->end - region->begin));
    // Read from the copy, not the seed, so it reflects the renumbering and any earlier change to
    // the same byte.
    uint8_t before = b[at];
    switch (rng() % 4) {
      case 0: b[at] = uint8_t(rng()); break;
      case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
      // Moves the value by -3 to +3, wrapping at the byte's limits: 0x01 minus 3 becomes 0xFE.
      case 2: b[at] = uint8_t(b[at] + int(rng() % 7) - 3); break;
      default: b[at] = (rng() % 2) ? 0x00 : 0xFF; break;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s%s 0x%zX: 0x%02X -> 0x%02X", change->empty() ? "" : "; ", region->name, at,
                  before, b[at]);
    *change += text;
  }
  return b;
}

namespace {

using netgate::cli::CliImage;

// Offsets are taken in the seed the image was read from, and edits made at
// the same offsets of a copy.
size_t offset_in(const std::vector<uint8_t>& seed, netgate::cli::Bytes s) { return size_t(s.data() - seed.data()); }

// Writes little-endian and drops bits above the width: 0x1234 in two bytes becomes 34 12.
void put(std::vector<uint8_t>& b, size_t at, size_t width, uint32_t v) {
  for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Rows count from 1 and columns from 0. The row must exist, as nothing here checks it, and the
// value must fit the column's width or put cuts it.
void set_cell(const std::vector<uint8_t>& seed, std::vector<uint8_t>& b, const CliImage& image, int table,
              uint32_t row, size_t column, uint32_t v) {
  const auto& t = image.tables[size_t(table)];
  put(b, offset_in(seed, t.data) + (row - 1) * t.row_size + t.offsets[column], t.widths[column], v);
}

// The place of a stream header's name in the metadata.
size_t stream_name(const std::vector<uint8_t>& seed, const CliImage& image, const std::string& name) {
  size_t md = offset_in(seed, image.metadata);
  // The comparison includes the terminating null, so a longer name with the same beginning does
  // not match; the loop bound leaves room for that byte.
  for (size_t i = md; i + name.size() < md + image.metadata.size(); ++i)
    if (std::memcmp(&seed[i], name.c_str(), name.size() + 1) == 0 && seed[i - 1] != '#') return i;
  return 0;
}

// The place of the row count of `table` among the counts.
size_t row_count_at(const std::vector<uint8_t>& seed, const CliImage& image, int table) {
  // The row counts follow the 24 fixed bytes of the table stream's header.
  size_t at = offset_in(seed, image.table_stream) + 24;
  // Only tables with rows have a four-byte count. With two such tables before the wanted one, its
  // count is at 24 + 8 = 32.
  for (int t = 0; t < table; ++t)
    if (image.rows(t) != 0) at += 4;
  return at;
}

}  // namespace

std::vector<uint8_t> swap_rows(const std::vector<uint8_t>& seed, int table, uint32_t a, uint32_t b) {
  using namespace netgate::cli;
  CliImage image = read_cli_image(seed);
  std::vector<uint8_t> r = seed;
  const TableInfo& t = image.tables[size_t(table)];
  size_t at_a = offset_in(seed, t.data) + (a - 1) * t.row_size, at_b = offset_in(seed, t.data) + (b - 1) * t.row_size;
  // Both copies read from the untouched seed, so no temporary row is needed.
  std::memcpy(&r[at_a], &seed[at_b], t.row_size);
  std::memcpy(&r[at_b], &seed[at_a], t.row_size);
  if (table != kGenericParam) return r;
  auto moved = [&](uint32_t row) { return row == a ? b : row == b ? a : row; };
  for (uint32_t i = 1; i <= image.rows(kGenericParamConstraint); ++i)
    set_cell(seed, r, image, kGenericParamConstraint, i, 0, moved(image.cell(kGenericParamConstraint, i, 0)));
  // A parent holds the row above five tag bits, and tag 19 means GenericParam. Swapping rows 1 and
  // 2 turns 1 << 5 | 19 = 51 into 83.
  for (uint32_t i = 1; i <= image.rows(kCustomAttribute); ++i) {
    uint32_t parent = image.cell(kCustomAttribute, i, 0);
    if ((parent & 31) == 19) set_cell(seed, r, image, kCustomAttribute, i, 0, moved(parent >> 5) << 5 | 19);
  }
  return r;
}

std::vector<uint8_t> with_cell(const std::vector<uint8_t>& file, int table, uint32_t row, size_t column, uint32_t value) {
  CliImage image = netgate::cli::read_cli_image(file);
  std::vector<uint8_t> r = file;
  set_cell(file, r, image, table, row, column, value);
  return r;
}

std::vector<HandMade> hand_made(const std::vector<uint8_t>& seed) {
  using namespace netgate::cli;
  CliImage image = read_cli_image(seed);
  std::vector<HandMade> r;
  // Every edit starts from a fresh copy of the seed, so damages never add up.
  auto add = [&](const std::string& name, const std::string& reason, auto edit) {
    std::vector<uint8_t> b = seed;
    edit(b);
    r.push_back({name, std::move(b), reason});
  };
  add("the #GUID stream renamed", "no #GUID heap", [&](std::vector<uint8_t>& b) { b[stream_name(seed, image, "#GUID") + 4] = 'X'; });
  add("a stream outside the metadata", "stream #Blob lies outside", [&](std::vector<uint8_t>& b) {
    // A stream header is a four-byte offset, a four-byte size, then the name, so the offset sits 8
    // bytes before the name.
    put(b, stream_name(seed, image, "#Blob") - 8, 4, 0x7FFFFFF0);
  });
  add("the TypeDef table longer than its stream", "the TypeDef table lies outside", [&](std::vector<uint8_t>& b) {
    put(b, row_count_at(seed, image, kTypeDef), 4, 0x00FFFFFF);
  });
  add("a type name outside #Strings", "TypeDef row 2, column TypeName", [&](std::vector<uint8_t>& b) {
    set_cell(seed, b, image, kTypeDef, 2, 1, uint32_t(image.strings.size() + 7));
  });
  add("a field signature outside #Blob", "Field row 1, column Signature", [&](std::vector<uint8_t>& b) {
    set_cell(seed, b, image, kField, 1, 2, uint32_t(image.blob.size() + 3));
  });
  add("a blob running past the heap", "runs past the end of the #Blob heap", [&](std::vector<uint8_t>& b) {
    // A method signature's length made 0x3FFF, more than the heap holds.
    size_t at = offset_in(seed, image.blob) + image.cell(kMethodDef, 1, 4);
    // Top bits 10 mark a two-byte length whose other 14 bits are the value.
    b[at] = 0xBF;
    b[at + 1] = 0xFF;
  });
  add("a class its own base", "base types form a cycle", [&](std::vector<uint8_t>& b) {
    // The low two bits are the tag, 0 for TypeDef, so 3 << 2 makes row 3 extend itself.
    set_cell(seed, b, image, kTypeDef, 3, 3, 3u << 2);
  });
  add("a type nested in itself", "enclosing types form a cycle", [&](std::vector<uint8_t>& b) {
    // Column 0 is the nested type and column 1 its enclosing type.
    set_cell(seed, b, image, kNestedClass, 1, 1, image.cell(kNestedClass, 1, 0));
  });
  add("an unknown element type in a signature", "element type 0x21", [&](std::vector<uint8_t>& b) {
    // MethodDef row 1 (a constructor: HASTHIS, no parameters, VOID): its return type.
    size_t at = offset_in(seed, image.blob) + image.cell(kMethodDef, 1, 4);
    // Skips the length, the calling convention and the parameter count, one byte each.
    b[at + 3] = 0x21;
  });
  add("a generic parameter numbered out of sequence", "out of sequence", [&](std::vector<uint8_t>& b) {
    set_cell(seed, b, image, kGenericParam, 1, 0, 7);
  });
  add("a parameter beyond its method's signature", "sequence number is beyond", [&](std::vector<uint8_t>& b) {
    set_cell(seed, b, image, kParam, 1, 1, 200);
  });
  return r;
}

}  // namespace assembly_mutants
