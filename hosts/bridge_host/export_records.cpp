// Records of a workspace export (see export_records.h). A list node keeps the
// next node in its third word and its field count in its fourth.
#include "hosts/bridge_host/export_records.h"

#include <cstring>

namespace bridge_host {
namespace {

void put(Pocket* block, int offset, const void* value) {
  std::memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, 8);
}
void put(Pocket* block, int offset, int64_t value) {
  std::memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, 8);
}

}  // namespace

ExportRecordBuilder::~ExportRecordBuilder() {
  for (Pocket* p : blocks_) host_.release(p);
}

Pocket* ExportRecordBuilder::keep(Pocket* p) {
  if (p != nullptr) blocks_.push_back(p);
  return p;
}

Pocket* ExportRecordBuilder::record(int64_t words) { return keep(host_.new_export_record(words)); }

Pocket* ExportRecordBuilder::node(int64_t words, int64_t fields) {
  Pocket* p = record(words);
  put(p, 24, fields);
  return p;
}

Pocket* ExportRecordBuilder::text(const std::optional<std::u16string>& s) {
  if (!s) return nullptr;
  return keep(host_.new_char_vector(s->data(), int64_t(s->size())));
}

// Definition at byte 32, the name from byte 48, zero-terminated.
Pocket* ExportRecordBuilder::symbol(const std::u16string& name, Pocket* definition) {
  Pocket* p = record(6 + int64_t(name.size() * 2 + 2 + 7) / 8);
  put(p, 32, definition);
  std::memcpy(reinterpret_cast<uint8_t*>(p) + 48, name.data(), name.size() * 2);
  return p;
}

// Attribute nodes: type name at 32, arguments at 40, target at 48.
Pocket* ExportRecordBuilder::attribute_list(const std::vector<ExportAttribute>& list) {
  Pocket* first = nullptr;
  Pocket* last = nullptr;
  for (const ExportAttribute& a : list) {
    Pocket* n = node(7, 3);
    put(n, 32, text(a.type));
    put(n, 40, a.arguments ? keep(a.arguments(host_)) : nullptr);
    put(n, 48, a.target.empty() ? nullptr : text(a.target));
    if (last != nullptr) put(last, 16, n);
    else first = n;
    last = n;
  }
  return first;
}

// Result node at 32 (type name at its 40), parameter block at 40, explicit
// name at 48; the parameter block holds 2n at 24, name and type name per
// parameter from 32, then the n flag words.
Pocket* ExportRecordBuilder::signature(const ExportSignature& s) {
  Pocket* n = node(7, s.explicit_name ? 3 : 2);
  if (s.result) {
    Pocket* r = node(6, 2);
    put(r, 40, text(*s.result));
    put(n, 32, r);
  }
  if (!s.no_parameter_block) {
    int64_t count = int64_t(s.parameters.size());
    Pocket* b = record(4 + 3 * count);
    put(b, 24, 2 * count);
    for (int64_t k = 0; k < count; k++) {
      const ExportParameter& p = s.parameters[size_t(k)];
      put(b, int(32 + 16 * k), text(p.name));
      put(b, int(40 + 16 * k), text(p.type));
      put(b, int(32 + 8 * (2 * count + k)), p.flags);
    }
    put(n, 40, b);
  }
  if (s.explicit_name) put(n, 48, text(*s.explicit_name));
  return n;
}

// Class record: information at 72, flags at 96; information: interface
// nodes at 80 (identifier at 32), attribute nodes at 88.
Pocket* ExportRecordBuilder::class_record(const ExportClass& c) {
  Pocket* r = record(13);
  put(r, 96, c.flags);
  if (c.no_information) return r;
  Pocket* info = record(12);
  put(r, 72, info);
  Pocket* last = nullptr;
  for (int64_t id : c.interface_ids) {
    Pocket* n = node(5, 1);
    put(n, 32, id);
    if (last != nullptr) put(last, 16, n);
    else put(info, 80, n);
    last = n;
  }
  put(info, 88, attribute_list(c.attributes));
  return r;
}

// Definition: symbol list at 16, header tokens at 24, .NET information at
// 56; information: signature nodes at 40, attribute nodes at 48, property
// names at 56, flags at 72.
Pocket* ExportRecordBuilder::function_definition(const ExportFunction& f) {
  Pocket* d = record(8);
  int32_t v = f.header_symbol;
  int32_t entry = (v < 112 ? 4207 - v : v) - 112;
  Pocket* list = record(3 + entry);
  put(list, 16 + 8 * entry, symbol(f.name, nullptr));
  Pocket* tokens = record(3);
  uint8_t* t = reinterpret_cast<uint8_t*>(tokens);
  t[16] = uint8_t(((v >> 8) & 0xF) << 4);
  t[17] = uint8_t(v & 0xFF);
  put(d, 16, list);
  put(d, 24, tokens);
  Pocket* info = record(10);
  Pocket* last = nullptr;
  for (const ExportSignature& s : f.signatures) {
    Pocket* n = signature(s);
    if (last != nullptr) put(last, 16, n);
    else put(info, 40, n);
    last = n;
  }
  put(info, 48, attribute_list(f.attributes));
  if (f.properties) put(info, 56, text(*f.properties));
  put(info, 72, f.flags);
  put(d, 56, info);
  return d;
}

Pocket* ExportRecordBuilder::function_symbol(const ExportFunction& f) { return symbol(f.name, function_definition(f)); }

// Definition: initial value at 16, type name at 24, triggered at 40.
Pocket* ExportRecordBuilder::field_symbol(const ExportField& f) {
  Pocket* d = record(6);
  if (f.initial) put(d, 16, keep(f.initial(host_)));
  put(d, 24, text(f.type));
  put(d, 40, int64_t(f.triggered ? 1 : 0));
  return symbol(f.name, d);
}

// Definition: the signature node at 32.
Pocket* ExportRecordBuilder::event_symbol(const ExportEvent& e) {
  Pocket* d = record(5);
  put(d, 32, signature(e.signature));
  return symbol(e.name, d);
}

std::vector<uint64_t> ExportRecordBuilder::owner_counts() const {
  std::vector<uint64_t> r;
  for (Pocket* p : blocks_) r.push_back((p->header >> 16) & 0xFF);
  return r;
}

}  // namespace bridge_host
