// Shared pieces of the member-call, assembly and metadata tests (see
// bridge_call_tools.h).
#include "tests/bridge/bridge_call_tools.h"

#include <cstring>
#include <sstream>

namespace bridge_test {

std::string narrow(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r.push_back(c < 0x80 ? char(c) : '?');
  return r;
}

// Each char is converted to one unit without decoding, so this is right for ASCII input; the bytes
// of a multi-byte UTF-8 character would become separate units.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string out_file(const std::string& name) { return bridge_dir() + "/" + name; }

// The arguments are taken by value so that the buffer's address and capacity can be appended here;
// callers pass just the leading arguments. The fixture's return value is used as the text length.
std::string fixture_text(const char* method, std::vector<int64_t> args) {
  std::u16string buffer(8192, u'\0');
  args.push_back(reinterpret_cast<int64_t>(buffer.data()));
  args.push_back(int64_t(buffer.size()));
  int64_t n = fixture(method, args);
  // The length is capped at 8191, one below the capacity, so a larger return value cannot reach
  // the last unit.
  return narrow(buffer.substr(0, size_t(std::min<int64_t>(n, int64_t(buffer.size()) - 1))));
}

std::string line_text(const bridge_host::OutputLine& l) {
  return std::string(1, l.kind) + std::to_string(l.indent) + " " + narrow(l.text);
}

// The host is a member and thus already constructed when its interfaces are handed over here. A
// missing table throws, because every entry call goes through it.
Bridge::Bridge() {
  table = exports().init(host.interfaces(), nullptr, nullptr);
  if (table == nullptr) throw std::runtime_error("InitBridge gave no table");
}

// The element count is the product of the dimensions, starting from 1: {} gives a scalar with one
// element, {2, 2} gives 4, and a 0 anywhere gives an empty block.
Pocket* Bridge::block(unsigned type, std::vector<uint64_t> shape) {
  uint64_t n = 1;
  for (uint64_t d : shape) n *= d;
  Pocket* p = host.new_array(int32_t(type), int32_t(shape.size()), int64_t(n));
  for (size_t i = 0; i < shape.size(); ++i) pocket_dims(p)[i] = shape[i];
  return p;
}

// Values are cut to the element width by the cast. The shape is not compared with v, so v must not
// hold more values than the shape has elements.
Pocket* Bridge::ints(unsigned type, std::vector<uint64_t> shape, std::vector<int64_t> v) {
  Pocket* p = block(type, shape);
  void* d = arraystart(p);
  for (size_t i = 0; i < v.size(); ++i) {
    if (type == ET_INT8) static_cast<int8_t*>(d)[i] = int8_t(v[i]);
    if (type == ET_INT16) static_cast<int16_t*>(d)[i] = int16_t(v[i]);
    if (type == ET_INT32) static_cast<int32_t*>(d)[i] = int32_t(v[i]);
  }
  return p;
}

Pocket* Bridge::floats(std::vector<uint64_t> shape, std::vector<double> v) {
  Pocket* p = block(ET_FLOAT, shape);
  std::memcpy(arraystart(p), v.data(), v.size() * 8);
  return p;
}

// Bits are packed from the high end of each byte: element 0 is 0x80 of byte 0, element 9 is 0x40
// of byte 1. Ones are ORed in and zeros skipped, so the zeros depend on the block's data starting
// out as zero.
Pocket* Bridge::bits(std::vector<uint64_t> shape, std::vector<int> v) {
  Pocket* p = block(ET_BIT, shape);
  uint8_t* d = static_cast<uint8_t*>(arraystart(p));
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]) d[i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  return p;
}

Pocket* Bridge::text(const std::u16string& s) { return host.new_char_vector(s.data(), int64_t(s.size())); }

Pocket* Bridge::character(char16_t c) {
  Pocket* p = block(ET_CHAR16, {});
  *static_cast<char16_t*>(arraystart(p)) = c;
  return p;
}

// The item pointers are stored without copying the blocks, so the tests release just the outer
// block afterwards.
Pocket* Bridge::nest(std::vector<Pocket*> items) {
  Pocket* p = block(ET_NESTED, {items.size()});
  for (size_t i = 0; i < items.size(); ++i) array_items(p)[i] = items[i];
  return p;
}

// The rank is not printed: a scalar 5 and a one-element vector of 5 both give "i 5". The reference
// check comes before the dimensions and data are read. An empty text gives "t " with nothing after
// it.
std::string Bridge::show(const Pocket* p) {
  if (p == nullptr) return "-";
  if ((p->header & 0xFFFF) == 0x58D5) return "r";
  uint64_t n = 1;
  for (unsigned d = 0; d < pocket_rank(p); ++d) n *= pocket_dims(p)[d];
  std::ostringstream o;
  unsigned type = pocket_type(p);
  if (pocket_kind(p) == KIND_NESTED) {
    o << "n[";
    for (uint64_t i = 0; i < n; ++i) o << (i ? "," : "") << show(array_items(p)[i]);
    o << "]";
    return o.str();
  }
  const void* d = arraystart(p);
  if (type == ET_CHAR16) {
    o << "t " << narrow(std::u16string(static_cast<const char16_t*>(d), size_t(n)));
    return o.str();
  }
  // Everything but ET_FLOAT gets the prefix "i", also types the switch below does not know, whose
  // elements print as "?".
  o << (type == ET_FLOAT ? "f" : "i");
  for (uint64_t i = 0; i < n; ++i) {
    o << " ";
    switch (type) {
      case ET_BIT: o << ((static_cast<const uint8_t*>(d)[i / 8] >> (7 - i % 8)) & 1); break;
      case ET_INT8: o << int(static_cast<const int8_t*>(d)[i]); break;
      case ET_INT16: o << static_cast<const int16_t*>(d)[i]; break;
      case ET_INT32: o << static_cast<const int32_t*>(d)[i]; break;
      case ET_FLOAT: o << static_cast<const double*>(d)[i]; break;
      default: o << "?"; break;
    }
  }
  return o.str();
}

// Reading advances lines_seen to the end, so a line is returned once; a second call without new
// output gives an empty list.
std::vector<std::string> Bridge::new_lines() {
  auto all = host.lines();
  std::vector<std::string> r;
  for (size_t i = lines_seen; i < all.size(); ++i) r.push_back(line_text(all[i]));
  lines_seen = all.size();
  return r;
}

}  // namespace bridge_test
