// Builds the interpreter's records that a workspace export reads, at the
// byte offsets the bridge reads them (class records and their information
// records, interface and attribute nodes, member symbols, function, field and
// event definitions, .NET information records, signature nodes, result nodes,
// parameter blocks, header tokens and symbol lists), from a small description
// of each class and member. Blocks come from the test host's allocator and
// are released when the builder goes; `owner_counts` shows their counts.
// Used by tests/bridge/bridge_export_test.cpp and the export benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosts/bridge_host/test_host.h"

namespace bridge_host {

using BlockMaker = std::function<Pocket*(TestHost&)>;

struct ExportParameter {
  std::u16string name;
  std::optional<std::u16string> type;  // none: no type-name block
  int64_t flags = 0;                   // 2 and 4: the by-reference kinds
};

struct ExportSignature {
  std::optional<std::u16string> result;         // none: no result node
  std::vector<ExportParameter> parameters;
  std::optional<std::u16string> explicit_name;  // present: field count 3
  bool no_parameter_block = false;              // no block at all (as for none)
};

struct ExportAttribute {
  std::u16string type;     // full name of the attribute type
  BlockMaker arguments;    // the constructor's arguments (null: none)
  std::u16string target;   // a parameter's name; empty: the member itself
};

struct ExportFunction {
  std::u16string name;
  int64_t flags = 0;
  std::vector<ExportSignature> signatures;
  std::optional<std::u16string> properties;  // property names separated by ","
  std::vector<ExportAttribute> attributes;
  // The symbol number the header tokens hold (12 bits); the function's name
  // is put where it leads in the symbol list (below 112: 4207 - v).
  int32_t header_symbol = 112;
};

struct ExportField {
  std::u16string name;
  std::optional<std::u16string> type;
  bool triggered = false;
  BlockMaker initial;  // null: no initial value
};

struct ExportEvent {
  std::u16string name;
  ExportSignature signature;
};

struct ExportClass {
  std::u16string name;
  int64_t flags = 0;                    // 0x10000: an interface
  std::vector<int64_t> interface_ids;   // identifiers InterfaceTypeOf resolves
  std::vector<ExportAttribute> attributes;
  bool no_information = false;          // the class record has no information record
};

class ExportRecordBuilder {
 public:
  explicit ExportRecordBuilder(TestHost& host) : host_(host) {}
  ~ExportRecordBuilder();
  ExportRecordBuilder(const ExportRecordBuilder&) = delete;
  ExportRecordBuilder& operator=(const ExportRecordBuilder&) = delete;

  Pocket* class_record(const ExportClass& c);
  Pocket* function_symbol(const ExportFunction& f);
  Pocket* function_definition(const ExportFunction& f);
  Pocket* field_symbol(const ExportField& f);
  Pocket* event_symbol(const ExportEvent& e);

  // The owner count (header bits 16-23) of every block made so far.
  std::vector<uint64_t> owner_counts() const;

 private:
  Pocket* record(int64_t words);
  Pocket* node(int64_t words, int64_t fields);
  Pocket* text(const std::optional<std::u16string>& s);
  Pocket* symbol(const std::u16string& name, Pocket* definition);
  Pocket* attribute_list(const std::vector<ExportAttribute>& list);
  Pocket* signature(const ExportSignature& s);
  Pocket* keep(Pocket* p);

  TestHost& host_;
  std::vector<Pocket*> blocks_;
};

}  // namespace bridge_host
