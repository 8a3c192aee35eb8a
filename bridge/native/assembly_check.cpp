// The structural check of an assembly image (see assembly_check.h). Divisions:
//   1. heaps: which #Strings indexes start a terminated UTF-8 string;
//   2. cells: every column of every row, list columns in order, the tables
//      the runtime searches in order of their key;
//   3. generic parameters, signatures, parameter sequence numbers;
//   4. cycles among types, generic instances' argument counts, flags that
//      promise rows, accessors and overrides owned by their type, custom
//      attributes' constructors and values;
//   5. constants, marshalling descriptors, layouts, method bodies, field
//      data, resources and the entry point;
//   6. the neighbours the runtime may load.
// Each division runs once over its tables, so the whole is linear in the
// size of the metadata.
#include "bridge/native/assembly_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bridge/native/cli_image.h"
#include "bridge/native/cli_signatures.h"

namespace netgate {

using namespace cli;

namespace {

std::string row_name(int table, uint32_t row) { return std::string(table_name(table)) + " row " + std::to_string(row); }

// ---- 1. heaps ---------------------------------------------------------------

// Whether a #Strings index starts a string the runtime can read: inside the
// heap, terminated inside it, valid UTF-8 from there on.
class StringsHeap {
 public:
  explicit StringsHeap(Bytes heap) : heap_(heap) {
    size_t start = 0;
    for (size_t i = 0; i < heap.size(); ++i) {
      if (heap[i] != 0) continue;
      if (!utf8(heap.subspan(start, i - start))) bad_.push_back({start, i});
      start = i + 1;
      terminated_end_ = i + 1;
    }
  }

  bool readable(uint32_t index) const {
    if (index >= terminated_end_) return false;
    if ((heap_[index] & 0xC0) == 0x80) return false;  // the middle of a character
    auto it = std::upper_bound(bad_.begin(), bad_.end(), std::pair<size_t, size_t>{index, SIZE_MAX});
    return it == bad_.begin() || index >= std::prev(it)->second;
  }

  std::string at(uint32_t index) const { return reinterpret_cast<const char*>(heap_.data() + index); }

 private:
  static bool utf8(Bytes s) {
    for (size_t i = 0; i < s.size();) {
      uint8_t c = s[i];
      size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
      if (n == 4 || c == 0xC0 || c == 0xC1 || c > 0xF4 || n > s.size() - i - 1) return false;
      for (size_t k = 1; k <= n; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return false;
      i += n + 1;
    }
    return true;
  }

  Bytes heap_;
  size_t terminated_end_ = 0;
  std::vector<std::pair<size_t, size_t>> bad_;  // segments that are not UTF-8, in order
};

// Blob columns whose 0 the runtime reads as "no blob" before it looks into
// the #Blob heap: in a file without that heap (the framework's linker makes
// resource-only and satellite assemblies so) only these may hold 0. Every
// other blob the runtime reads straight from the heap, and it asserts on
// index 0 of an absent one.
bool blob_may_be_none(int table, size_t column) {
  return (table == kAssembly && column == 6) ||                        // PublicKey
         (table == kAssemblyRef && (column == 5 || column == 8)) ||    // PublicKeyOrToken, HashValue
         (table == kFile && column == 2);                              // HashValue: never read
}

// Coded columns that may be null (no row).
bool may_be_null(int table, size_t column) {
  return (table == kTypeDef && column == 3) ||          // Extends: interfaces, System.Object, <Module>
         (table == kTypeRef && column == 0) ||          // ResolutionScope
         (table == kManifestResource && column == 3);   // Implementation: the resource is in this file
}

class Checker {
 public:
  Checker(Bytes file, ImageRole role) : image_(read_cli_image(file)), strings_(image_.strings), role_(role) {}

  AssemblyNeighbours run() {
    counts();
    cells();
    lists();
    searched_in_order();
    owners();
    generic_params();
    cycles();
    generic_arity();
    typespecs();
    signatures();
    contexts();
    flags_and_rows();
    semantics_and_overrides();
    custom_attributes();
    constants_and_marshalling();
    layouts();
    method_bodies();
    data_and_resources();
    return neighbours();
  }

 private:
  // ---- 2. cells -------------------------------------------------------------

  void counts() {
    if (image_.rows(kModule) != 1) damaged("the Module table must have exactly one row");
    uint32_t assemblies = image_.rows(kAssembly);
    if (role_ == ImageRole::kAssembly && assemblies != 1) damaged("the file has no assembly manifest (it is not an assembly)");
    if (role_ == ImageRole::kModule && assemblies > 1) damaged("the Assembly table has more than one row");
  }

  void cells() {
    for (int t = 0; t < kTableCount; ++t) {
      const std::vector<Column>& columns = table_columns(t);
      uint32_t rows = image_.rows(t);
      for (uint32_t r = 1; r <= rows; ++r)
        for (size_t c = 0; c < columns.size(); ++c) cell(t, r, c, columns[c]);
    }
    if (image_.cell(kModule, 1, 2) == 0) damaged("the module has no version id (Mvid)");
  }

  void cell(int t, uint32_t r, size_t c, const Column& col) {
    uint32_t v = image_.cell(t, r, c);
    auto bad = [&](const std::string& why) { damaged(row_name(t, r) + ", column " + col.name + ": " + why); };
    switch (col.kind) {
      case Col::kU16:
      case Col::kU32: return;
      case Col::kString:
        if (!strings_.readable(v)) bad("its string lies outside the #Strings heap or is not terminated UTF-8");
        return;
      case Col::kGuid:
        if (v > image_.guid.size() / 16) bad("its GUID number lies outside the #GUID heap");
        return;
      case Col::kBlob:
        if (v == 0 && image_.blob.empty() && blob_may_be_none(t, c)) return;
        try {
          blob_at(image_, v, "its blob");
        } catch (const CliDamage& d) {  // named in full only when it happens
          bad(d.what());
        }
        return;
      case Col::kIndex:
        if (v == 0 || v > image_.rows(col.target)) bad(std::string("it names no row of ") + table_name(col.target));
        return;
      case Col::kList:
        if (v == 0 || v > uint64_t(image_.rows(list_table(col.target))) + 1)
          bad(std::string("its list start lies outside ") + table_name(col.target));
        return;
      case Col::kCoded: {
        const CodedKind& k = coded_kind(Coded(col.target));
        uint32_t tag = v & ((1u << k.tag_bits) - 1), row = v >> k.tag_bits;
        if (tag >= k.tables.size() || k.tables[tag] < 0) bad(std::string("its ") + k.name + " tag names no table");
        if (row == 0 && v == 0 && may_be_null(t, c)) return;
        if (row == 0 || row > image_.rows(k.tables[tag])) bad(std::string("it names no row of ") + table_name(k.tables[tag]));
        return;
      }
    }
  }

  // A list column runs over the pointer table when there is one.
  int list_table(int target) const {
    int ptr = target == kField ? kFieldPtr : target == kMethodDef ? kMethodPtr : target == kParam ? kParamPtr
            : target == kEvent ? kEventPtr : kPropertyPtr;
    return image_.rows(ptr) ? ptr : target;
  }

  // Row `i` of a list's run, through its pointer table when there is one.
  uint32_t listed(int target, uint32_t i) const {
    int t = list_table(target);
    return t == target ? i : image_.cell(t, i, 0);
  }

  void lists() {
    for (int t = 0; t < kTableCount; ++t) {
      const std::vector<Column>& columns = table_columns(t);
      for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].kind != Col::kList) continue;
        for (uint32_t r = 2; r <= image_.rows(t); ++r)
          if (image_.cell(t, r, c) < image_.cell(t, r - 1, c))
            damaged(row_name(t, r) + ", column " + columns[c].name + ": the list starts before the previous row's");
      }
    }
  }

  // The runtime finds the rows of these tables for a type, method, field
  // or parameter by a binary search on one column (then the neighbours
  // with the same key), and reads the table stream's "sorted" flags not at
  // all. Rows out of that order are rows it does not find: a type whose
  // generic parameters it misses ends the process once its signatures use
  // them, and the others lose layouts, constants, accessors, overrides or
  // attributes. So each must be in order of that column (the
  // order the file format requires). Later columns of the format's sort
  // keys (an interface after its class) the runtime does not rely on.
  void searched_in_order() {
    static const std::pair<int, size_t> keys[] = {
        {kInterfaceImpl, 0}, {kConstant, 1},    {kCustomAttribute, 0}, {kFieldMarshal, 0}, {kDeclSecurity, 1},
        {kClassLayout, 2},   {kFieldLayout, 1}, {kMethodSemantics, 2}, {kMethodImpl, 0},   {kImplMap, 1},
        {kFieldRva, 1},      {kNestedClass, 0}, {kGenericParam, 2}};
    for (auto [t, c] : keys)
      for (uint32_t r = 2; r <= image_.rows(t); ++r)
        if (image_.cell(t, r, c) < image_.cell(t, r - 1, c))
          damaged(row_name(t, r) + " is out of order: the table must be sorted by its " + table_columns(t)[c].name +
                  " column, and the runtime finds its rows by searching in that order");
    // A parameter's constraints are read by a scan that stops at the end of
    // the first run of its rows: they must stand together, in any order.
    std::vector<bool> ended(image_.rows(kGenericParam) + 1, false);
    for (uint32_t r = 1, before = 0; r <= image_.rows(kGenericParamConstraint); ++r) {
      uint32_t owner = image_.cell(kGenericParamConstraint, r, 0);
      if (before != 0 && before != owner) ended[before] = true;
      if (ended[owner])
        damaged(row_name(kGenericParamConstraint, r) +
                " is out of order: the constraints of one parameter must stand together");
      before = owner;
    }
  }

  // [first, end) of the run of row r's list column c.
  std::pair<uint32_t, uint32_t> run(int t, uint32_t r, size_t c, int target) const {
    uint32_t first = image_.cell(t, r, c);
    uint32_t end = r < image_.rows(t) ? image_.cell(t, r + 1, c) : image_.rows(list_table(target)) + 1;
    return {first, end};
  }

  // The type owning each field, method and property (0: none).
  void owners() {
    field_owner_.assign(image_.rows(kField) + 1, 0);
    method_owner_.assign(image_.rows(kMethodDef) + 1, 0);
    property_owner_.assign(image_.rows(kProperty) + 1, 0);
    for (uint32_t r = 1; r <= image_.rows(kTypeDef); ++r) {
      auto [f0, f1] = run(kTypeDef, r, 4, kField);
      for (uint32_t i = f0; i < f1; ++i) field_owner_[listed(kField, i)] = r;
      auto [m0, m1] = run(kTypeDef, r, 5, kMethodDef);
      for (uint32_t i = m0; i < m1; ++i) method_owner_[listed(kMethodDef, i)] = r;
    }
    event_owner_.assign(image_.rows(kEvent) + 1, 0);
    for (uint32_t r = 1; r <= image_.rows(kEventMap); ++r) {
      auto [e0, e1] = run(kEventMap, r, 1, kEvent);
      for (uint32_t i = e0; i < e1; ++i) event_owner_[listed(kEvent, i)] = image_.cell(kEventMap, r, 0);
    }
    for (uint32_t r = 1; r <= image_.rows(kPropertyMap); ++r) {
      auto [p0, p1] = run(kPropertyMap, r, 1, kProperty);
      for (uint32_t i = p0; i < p1; ++i) property_owner_[listed(kProperty, i)] = image_.cell(kPropertyMap, r, 0);
    }
  }

  // ---- 3. generic parameters and signatures ---------------------------------

  void generic_params() {
    type_generics_.assign(image_.rows(kTypeDef) + 1, 0);
    method_generics_.assign(image_.rows(kMethodDef) + 1, 0);
    uint32_t rows = image_.rows(kGenericParam);
    auto owner_of = [&](uint32_t r) {
      uint32_t v = image_.cell(kGenericParam, r, 2);
      return std::pair<bool, uint32_t>{(v & 1) != 0, v >> 1};  // (method?, row)
    };
    for (uint32_t r = 1; r <= rows; ++r) {
      auto [method, row] = owner_of(r);
      ++(method ? method_generics_ : type_generics_)[row];
    }
    // Each owner's parameters numbered 0..n-1, each number once.
    std::vector<std::vector<bool>> seen_type(type_generics_.size()), seen_method(method_generics_.size());
    for (uint32_t r = 1; r <= rows; ++r) {
      auto [method, row] = owner_of(r);
      uint32_t number = image_.cell(kGenericParam, r, 0);
      uint32_t count = (method ? method_generics_ : type_generics_)[row];
      std::vector<bool>& seen = (method ? seen_method : seen_type)[row];
      if (seen.empty()) seen.assign(count, false);
      if (number >= count || seen[number]) damaged(row_name(kGenericParam, r) + ": its number is out of sequence");
      seen[number] = true;
    }
    // The runtime reads an owner's parameters as the run of rows that starts
    // at its first one (the table in order of owners), each taken for the
    // number of its place in the run.
    for (uint32_t r = 1; r <= rows; ++r) {
      bool same_owner = r > 1 && image_.cell(kGenericParam, r, 2) == image_.cell(kGenericParam, r - 1, 2);
      uint32_t expected = same_owner ? image_.cell(kGenericParam, r - 1, 0) + 1 : 0;
      if (image_.cell(kGenericParam, r, 0) != expected)
        damaged(row_name(kGenericParam, r) + " is out of order: an owner's parameters must follow one another by number");
    }
  }

  SigContext context_of_type(uint32_t type) const {
    SigContext c;
    c.type_params = type ? type_generics_[type] : 0;
    c.method_params = 0;
    return c;
  }

  void typespecs() {
    uint32_t rows = image_.rows(kTypeSpec);
    spec_refs_.assign(rows + 1, {});
    spec_depth_.assign(rows + 1, 0);
    spec_var_.assign(rows + 1, -1);
    spec_mvar_.assign(rows + 1, -1);
    for (uint32_t r = 1; r <= rows; ++r) {
      std::string what = row_name(kTypeSpec, r);
      SigFacts f = check_signature(image_, blob_at(image_, image_.cell(kTypeSpec, r, 0), what.c_str()),
                                   SigKind::kTypeSpec, SigContext{}, what.c_str());
      instances(f, kTypeSpec, r);
      spec_var_[r] = f.max_var;
      spec_mvar_[r] = f.max_mvar;
      spec_depth_[r] = f.depth;
      spec_refs_[r] = std::move(f.typespecs);
    }
    // A TypeSpec that names itself, directly or not, sends the runtime's
    // parser round for ever; chains add their depths.
    std::vector<uint32_t> total(rows + 1, 0);
    depth_first(
        rows, spec_refs_, [&](uint32_t to) { damaged(row_name(kTypeSpec, to) + " names itself through its types"); },
        [&](uint32_t node) {
          uint32_t deepest = 0;
          for (uint32_t to : spec_refs_[node]) {
            deepest = std::max(deepest, total[to]);
            spec_var_[node] = std::max(spec_var_[node], spec_var_[to]);
            spec_mvar_[node] = std::max(spec_mvar_[node], spec_mvar_[to]);
          }
          total[node] = spec_depth_[node] + 1 + deepest;
          if (total[node] > kMaxTypeDepth) damaged(row_name(kTypeSpec, node) + ": types nested too deeply");
        });
  }

  SigFacts sig(int table, uint32_t row, size_t column, SigKind kind, const SigContext& context) {
    SigFacts f;
    try {
      f = check_signature(image_, blob_at(image_, image_.cell(table, row, column), "its signature"), kind, context,
                          "its signature");
    } catch (const CliDamage& d) {  // named in full only when it happens
      damaged(row_name(table, row) + ", " + d.what());
    }
    instances(f, table, row);
    return f;
  }

  void signatures() {
    method_params_.assign(image_.rows(kMethodDef) + 1, 0);
    for (uint32_t r = 1; r <= image_.rows(kField); ++r) sig(kField, r, 2, SigKind::kField, context_of_type(field_owner_[r]));
    for (uint32_t r = 1; r <= image_.rows(kMethodDef); ++r) {
      SigContext c = context_of_type(method_owner_[r]);
      c.method_params = method_generics_[r];
      SigFacts f = sig(kMethodDef, r, 4, SigKind::kMethodDef, c);
      method_params_[r] = f.param_count;
      if (f.generic_count != method_generics_[r])
        damaged(row_name(kMethodDef, r) + ": its signature's generic parameter count differs from its GenericParam rows");
      // Parameter rows: sequence 0 (the result) .. the parameter count.
      auto [p0, p1] = run(kMethodDef, r, 5, kParam);
      if (p1 - p0 > uint64_t(f.param_count) + 1) damaged(row_name(kMethodDef, r) + ": more Param rows than parameters");
      // Each parameter once, in order: the runtime indexes its arrays with them.
      int64_t previous = -1;
      for (uint32_t i = p0; i < p1; ++i) {
        uint32_t sequence = image_.cell(kParam, listed(kParam, i), 1);
        if (sequence > f.param_count)
          damaged(row_name(kParam, listed(kParam, i)) + ": its sequence number is beyond its method's parameters");
        if (int64_t(sequence) <= previous)
          damaged(row_name(kParam, listed(kParam, i)) + ": its sequence number is out of order");
        previous = sequence;
      }
    }
    for (uint32_t r = 1; r <= image_.rows(kProperty); ++r)
      sig(kProperty, r, 2, SigKind::kProperty, context_of_type(property_owner_[r]));
    for (uint32_t r = 1; r <= image_.rows(kMemberRef); ++r) sig(kMemberRef, r, 2, SigKind::kMemberRef, SigContext{});
    for (uint32_t r = 1; r <= image_.rows(kStandAloneSig); ++r)
      sig(kStandAloneSig, r, 0, SigKind::kStandAlone, SigContext{});
    for (uint32_t r = 1; r <= image_.rows(kMethodSpec); ++r) sig(kMethodSpec, r, 1, SigKind::kMethodSpec, SigContext{});
  }

  // ---- 4. cycles --------------------------------------------------------------

  // The TypeDef a TypeDefOrRef value stands for: itself, or the generic type
  // of a TypeSpec's instance; 0 when it is none of this file's.
  // The TypeRef a TypeDefOrRef value stands for (itself, or the generic
  // type of a TypeSpec's instance); 0 when it names none.
  uint32_t typeref_of(uint32_t coded) const {
    uint32_t tag = coded & 3, row = coded >> 2;
    if (tag == 1) return row;
    if (tag != 2) return 0;
    Bytes b = blob_at(image_, image_.cell(kTypeSpec, row, 0), "a TypeSpec");
    size_t at = 2;
    if (b.size() < 3 || b[0] != 0x15) return 0;
    uint32_t token = compressed(b, &at, "a TypeSpec");
    return (token & 3) == 1 && (token >> 2) <= image_.rows(kTypeRef) ? token >> 2 : 0;
  }

  // Whether a TypeDefOrRef value can stand for a base type or an interface:
  // a type, or a TypeSpec that instantiates a generic one (not a pointer, an
  // array or a generic parameter).
  bool is_class_or_instance(uint32_t coded) const {
    if ((coded & 3) != 2) return true;
    Bytes b = blob_at(image_, image_.cell(kTypeSpec, coded >> 2, 0), "a TypeSpec");
    return b.size() >= 2 && b[0] == 0x15 && b[1] == 0x12;  // GENERICINST CLASS
  }

  uint32_t typedef_of(uint32_t coded) const {
    uint32_t tag = coded & 3, row = coded >> 2;
    if (tag == 0) return row;
    if (tag != 2 || row == 0) return 0;
    Bytes b = blob_at(image_, image_.cell(kTypeSpec, row, 0), "a TypeSpec");
    size_t at = 0;
    if (b.size() < 3 || b[0] != 0x15) return 0;  // GENERICINST (CLASS | VALUETYPE) token
    at = 2;
    uint32_t token = compressed(b, &at, "a TypeSpec");
    return (token & 3) == 0 && (token >> 2) <= image_.rows(kTypeDef) ? token >> 2 : 0;
  }

  // Walks the graph over `n` nodes (1-based) with these edges depth first,
  // without recursion: `on_cycle`(node) for an edge back to a node on the
  // path, `on_done`(node) once everything it reaches is done (so its
  // successors are done before it).
  template <typename OnCycle, typename OnDone>
  static void depth_first(uint32_t n, const std::vector<std::vector<uint32_t>>& edges, OnCycle on_cycle,
                          OnDone on_done) {
    std::vector<uint8_t> state(n + 1, 0);  // 0 new, 1 on the path, 2 done
    for (uint32_t start = 1; start <= n; ++start) {
      if (state[start]) continue;
      std::vector<std::pair<uint32_t, size_t>> path{{start, 0}};
      state[start] = 1;
      while (!path.empty()) {
        auto& [node, next] = path.back();
        if (next < edges[node].size()) {
          uint32_t to = edges[node][next++];
          if (state[to] == 1) on_cycle(to);
          if (state[to] == 0) {
            state[to] = 1;
            path.push_back({to, 0});
          }
          continue;
        }
        const uint32_t done = node;
        state[done] = 2;
        path.pop_back();
        on_done(done);
      }
    }
  }

  // Refuses a cycle in the graph over `n` nodes (1-based) with these edges.
  static void acyclic(uint32_t n, const std::vector<std::vector<uint32_t>>& edges, const std::string& what) {
    depth_first(
        n, edges, [&](uint32_t to) { damaged(what + " form a cycle (through row " + std::to_string(to) + ")"); },
        [](uint32_t) {});
  }

  void cycles() {
    uint32_t types = image_.rows(kTypeDef);
    std::vector<std::vector<uint32_t>> bases(types + 1), interfaces(types + 1), enclosing(types + 1);
    for (uint32_t r = 1; r <= types; ++r)
      if (uint32_t base = typedef_of(image_.cell(kTypeDef, r, 3))) bases[r].push_back(base);
    acyclic(types, bases, "base types");
    // The runtime lays out a type's slots from its base and its interfaces:
    // a base that is an interface, or an interface that is a class, breaks it.
    auto interface = [&](uint32_t row) { return (image_.cell(kTypeDef, row, 0) & 0x20) != 0; };
    for (uint32_t r = 1; r <= types; ++r) {
      if (!bases[r].empty() && interface(bases[r][0])) damaged(row_name(kTypeDef, r) + ": its base type is an interface");
      if (!bases[r].empty() && bases[r][0] == 1) damaged(row_name(kTypeDef, r) + ": its base type is the module's type");
      if (!is_class_or_instance(image_.cell(kTypeDef, r, 3))) damaged(row_name(kTypeDef, r) + ": its base type is not a class");
      if (interface(r) && image_.cell(kTypeDef, r, 3) != 0) damaged(row_name(kTypeDef, r) + ": an interface with a base type");
    }
    for (uint32_t r = 1; r <= image_.rows(kInterfaceImpl); ++r) {
      if (uint32_t i = typedef_of(image_.cell(kInterfaceImpl, r, 1)); i != 0 && !interface(i))
        damaged(row_name(kInterfaceImpl, r) + ": it names a class as an interface");
      if (!is_class_or_instance(image_.cell(kInterfaceImpl, r, 1))) damaged(row_name(kInterfaceImpl, r) + ": its interface is not a type");
    }
    for (uint32_t r = 1; r <= image_.rows(kInterfaceImpl); ++r)
      if (uint32_t i = typedef_of(image_.cell(kInterfaceImpl, r, 1)))
        interfaces[image_.cell(kInterfaceImpl, r, 0)].push_back(i);
    acyclic(types, interfaces, "interfaces");
    for (uint32_t r = 1; r <= image_.rows(kNestedClass); ++r) {
      uint32_t nested = image_.cell(kNestedClass, r, 0);
      if (!enclosing[nested].empty()) damaged(row_name(kTypeDef, nested) + " is nested in more than one type");
      enclosing[nested].push_back(image_.cell(kNestedClass, r, 1));
    }
    enclosing_.assign(types + 1, 0);
    for (uint32_t r = 1; r <= types; ++r)
      if (!enclosing[r].empty()) enclosing_[r] = enclosing[r][0];
    acyclic(types, enclosing, "enclosing types");

    uint32_t refs = image_.rows(kTypeRef);
    std::vector<std::vector<uint32_t>> scopes(refs + 1);
    for (uint32_t r = 1; r <= refs; ++r) {
      uint32_t v = image_.cell(kTypeRef, r, 0);
      if ((v & 3) == 3) scopes[r].push_back(v >> 2);
    }
    acyclic(refs, scopes, "type references' scopes");

    uint32_t exported = image_.rows(kExportedType);
    std::vector<std::vector<uint32_t>> homes(exported + 1);
    for (uint32_t r = 1; r <= exported; ++r) {
      uint32_t v = image_.cell(kExportedType, r, 4);
      if ((v & 3) == 2) homes[r].push_back(v >> 2);
    }
    acyclic(exported, homes, "exported types");
  }

  // ---- generic instances ------------------------------------------------------

  // N for a name ending in "`N" (the compilers' mark of N generic
  // parameters of its own), else -1.
  int arity(uint32_t name) const {
    std::string n = strings_.at(name);
    size_t tick = n.rfind('`');
    if (tick == std::string::npos || tick + 1 >= n.size() || n.size() - tick > 6) return -1;
    int a = 0;
    for (size_t i = tick + 1; i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9') return -1;
      a = a * 10 + (n[i] - '0');
    }
    return a;
  }

  // The generic parameter count the names of a type and its enclosing types
  // announce ("`N" each), or -1 when none carries the mark.
  int announced(bool typedef_row, uint32_t row) const {
    int sum = 0;
    bool marked = false;
    for (uint32_t steps = 0; row != 0 && steps < 256; ++steps) {
      int a = arity(image_.cell(typedef_row ? kTypeDef : kTypeRef, row, 1));  // TypeName in both
      if (a >= 0) {
        sum += a;
        marked = true;
      }
      if (typedef_row) {
        row = enclosing_[row];
      } else {
        uint32_t scope = image_.cell(kTypeRef, row, 0);
        row = (scope & 3) == 3 ? scope >> 2 : 0;
      }
    }
    return marked ? sum : -1;
  }

  // The runtime takes a generic instance's argument count for its type's
  // parameter count: they must agree. A type of this file has its
  // GenericParam rows; a type of another file is judged by its name's
  // marks, when it has them (so is a type of this file, against its rows).
  void generic_arity() {
    for (uint32_t r = 1; r <= image_.rows(kTypeDef); ++r) {
      int a = announced(true, r);
      if (a >= 0 && uint32_t(a) != type_generics_[r])
        damaged(row_name(kTypeDef, r) + ": its name announces " + std::to_string(a) + " generic parameters, it has " +
                std::to_string(type_generics_[r]));
    }
  }

  // Each generic instance a signature writes out has as many arguments as
  // its type has parameters.
  void instances(const SigFacts& f, int table, uint32_t r) const {
    // A generic type stands in a signature only with its arguments.
    for (uint32_t type : f.bare) {
      uint32_t tag = type & 3, row = type >> 2;
      if ((tag == 0 && type_generics_[row] != 0) || (tag == 1 && announced(false, row) > 0))
        damaged(row_name(table, r) + ": a generic type stands without its arguments");
    }
    for (const SigFacts::Instance& use : f.instances) {
      uint32_t tag = use.type & 3, row = use.type >> 2;
      int expected = tag == 0 ? int(type_generics_[row]) : announced(false, row);
      if (expected >= 0 && uint32_t(expected) != use.count)
        damaged(row_name(table, r) + ": a generic instance has " + std::to_string(use.count) +
                " arguments for a type of " + std::to_string(expected));
    }
  }

  // ---- type specifications in a type's or method's context ---------------------

  // A TypeSpec standing for a base type, an interface, an event's type or a
  // constraint is read in the context of its type (and method): the generic
  // parameter numbers it uses must exist there.
  void in_context(uint32_t coded, uint32_t type, uint32_t method, int table, uint32_t r) const {
    if ((coded & 3) != 2) return;
    uint32_t spec = coded >> 2;
    int64_t types = type ? type_generics_[type] : 0, methods = method ? method_generics_[method] : 0;
    if (spec_var_[spec] >= types || spec_mvar_[spec] >= methods)
      damaged(row_name(table, r) + ": its type uses a generic parameter its context does not have");
  }

  void contexts() {
    for (uint32_t r = 1; r <= image_.rows(kTypeDef); ++r) in_context(image_.cell(kTypeDef, r, 3), r, 0, kTypeDef, r);
    for (uint32_t r = 1; r <= image_.rows(kInterfaceImpl); ++r)
      in_context(image_.cell(kInterfaceImpl, r, 1), image_.cell(kInterfaceImpl, r, 0), 0, kInterfaceImpl, r);
    for (uint32_t r = 1; r <= image_.rows(kEvent); ++r) in_context(image_.cell(kEvent, r, 2), event_owner_[r], 0, kEvent, r);
    for (uint32_t r = 1; r <= image_.rows(kGenericParamConstraint); ++r) {
      uint32_t owner = image_.cell(kGenericParam, image_.cell(kGenericParamConstraint, r, 0), 2);
      bool method = (owner & 1) != 0;
      uint32_t row = owner >> 1;
      in_context(image_.cell(kGenericParamConstraint, r, 1), method ? method_owner_[row] : row, method ? row : 0,
                 kGenericParamConstraint, r);
    }
  }

  // ---- flags that promise rows ------------------------------------------------

  // A field or parameter whose flags say it has a default value, a
  // marshalling descriptor or data sends the runtime looking for that row,
  // and it does not survive finding none.
  void flags_and_rows() {
    std::vector<uint8_t> field(image_.rows(kField) + 1, 0), param(image_.rows(kParam) + 1, 0),
        property(image_.rows(kProperty) + 1, 0);
    enum : uint8_t { kDefault = 1, kMarshal = 2, kData = 4 };
    for (uint32_t r = 1; r <= image_.rows(kConstant); ++r) {
      uint32_t v = image_.cell(kConstant, r, 1), row = v >> 2;
      ((v & 3) == 0 ? field : (v & 3) == 1 ? param : property)[row] |= kDefault;
    }
    for (uint32_t r = 1; r <= image_.rows(kFieldMarshal); ++r) {
      uint32_t v = image_.cell(kFieldMarshal, r, 0);
      ((v & 1) == 0 ? field : param)[v >> 1] |= kMarshal;
    }
    for (uint32_t r = 1; r <= image_.rows(kFieldRva); ++r) field[image_.cell(kFieldRva, r, 1)] |= kData;
    auto need = [&](int table, uint32_t r, bool flag, uint8_t have, uint8_t bit, const char* what) {
      if (flag && !(have & bit)) damaged(row_name(table, r) + ": its flags promise " + what + " it does not have");
    };
    for (uint32_t r = 1; r <= image_.rows(kField); ++r) {
      uint32_t f = image_.cell(kField, r, 0);
      need(kField, r, f & 0x8000, field[r], kDefault, "a default value");
      need(kField, r, f & 0x1000, field[r], kMarshal, "a marshalling descriptor");
      need(kField, r, f & 0x0100, field[r], kData, "data");
    }
    for (uint32_t r = 1; r <= image_.rows(kParam); ++r) {
      uint32_t f = image_.cell(kParam, r, 0);
      need(kParam, r, f & 0x1000, param[r], kDefault, "a default value");
      need(kParam, r, f & 0x2000, param[r], kMarshal, "a marshalling descriptor");
    }
    for (uint32_t r = 1; r <= image_.rows(kProperty); ++r)
      need(kProperty, r, image_.cell(kProperty, r, 0) & 0x1000, property[r], kDefault, "a default value");
  }

  // ---- accessors and overrides ------------------------------------------------

  void semantics_and_overrides() {
    for (uint32_t r = 1; r <= image_.rows(kMethodSemantics); ++r) {
      uint32_t semantics = image_.cell(kMethodSemantics, r, 0);
      uint32_t method = image_.cell(kMethodSemantics, r, 1);
      uint32_t association = image_.cell(kMethodSemantics, r, 2);
      bool property = (association & 1) != 0;
      uint32_t row = association >> 1;
      // Setter, getter or other for a property; other, add, remove or fire for an event.
      bool known = property ? (semantics == 0x1 || semantics == 0x2 || semantics == 0x4)
                            : (semantics == 0x4 || semantics == 0x8 || semantics == 0x10 || semantics == 0x20);
      if (!known) damaged(row_name(kMethodSemantics, r) + ": its semantics do not fit its " + (property ? "property" : "event"));
      // The runtime reads a setter's last parameter and an adder's or
      // remover's first for the member's type.
      if ((semantics == 0x1 || semantics == 0x8 || semantics == 0x10) && method_params_[method] == 0)
        damaged(row_name(kMethodSemantics, r) + ": its accessor takes no value");
      if (image_.cell(kMethodDef, method, 2) & 0x1000)  // RTSpecialName: a constructor
        damaged(row_name(kMethodSemantics, r) + ": its accessor is a constructor");
      uint32_t owner = property ? property_owner_[row] : event_owner_[row];
      if (owner == 0 || method_owner_[method] != owner)
        damaged(row_name(kMethodSemantics, r) + ": its method is not a method of its " + (property ? "property" : "event") + "'s type");
    }
    for (uint32_t r = 1; r <= image_.rows(kMethodImpl); ++r) {
      uint32_t body = image_.cell(kMethodImpl, r, 1);
      if ((body & 1) == 0 && method_owner_[body >> 1] != image_.cell(kMethodImpl, r, 0))
        damaged(row_name(kMethodImpl, r) + ": its body is not a method of its type");
    }
  }

  // ---- custom attributes --------------------------------------------------------

  // What a custom attribute's constructor parameter, or a named value, holds.
  enum class AttrKind { kFixed, kString, kObject, kUnknownSize };
  struct AttrType {
    AttrKind kind = AttrKind::kFixed;
    uint32_t size = 0;     // kFixed
    bool array = false;    // an SZARRAY of it
  };

  // Whether a TypeDefOrRef token names System.Type.
  bool is_system_type(uint32_t token) const {
    uint32_t tag = token & 3, row = token >> 2;
    if (tag == 2) return false;
    int table = tag == 0 ? kTypeDef : kTypeRef;
    return strings_.at(image_.cell(table, row, 1)) == "Type" && strings_.at(image_.cell(table, row, 2)) == "System";
  }

  // The size of an enumeration's values, from its instance field; 0 when
  // it is not an enumeration of this file (its size is then not known here).
  uint32_t enum_size(uint32_t token) const {
    if ((token & 3) != 0) return 0;
    uint32_t type = token >> 2;
    auto [f0, f1] = run(kTypeDef, type, 4, kField);
    for (uint32_t i = f0; i < f1; ++i) {
      uint32_t field = listed(kField, i);
      if (image_.cell(kField, field, 0) & 0x10) continue;  // static
      Bytes sig = blob_at(image_, image_.cell(kField, field, 2), "a field");
      if (sig.size() < 2) return 0;
      return primitive_size(sig[sig.size() - 1]);
    }
    return 0;
  }

  static uint32_t primitive_size(uint8_t e) {
    switch (e) {
      case 0x02: case 0x04: case 0x05: return 1;
      case 0x03: case 0x06: case 0x07: return 2;
      case 0x08: case 0x09: case 0x0C: return 4;
      case 0x0A: case 0x0B: case 0x0D: return 8;
      default: return 0;
    }
  }

  // One parameter type of an attribute constructor's signature.
  AttrType attr_param(Bytes sig, size_t* at, const std::string& what) const {
    AttrType t;
    auto next = [&] {
      if (*at >= sig.size()) damaged(what + ": its constructor's signature ends too soon");
      return sig[(*at)++];
    };
    uint8_t e = next();
    if (e == 0x1D) {
      t.array = true;
      e = next();
    }
    if (primitive_size(e)) {
      t.size = primitive_size(e);
    } else if (e == 0x0E) {
      t.kind = AttrKind::kString;
    } else if (e == 0x1C) {
      t.kind = AttrKind::kObject;
    } else if (e == 0x12) {
      if (!is_system_type(compressed(sig, at, what.c_str()))) damaged(what + ": its constructor takes a class no attribute can hold");
      t.kind = AttrKind::kString;  // a type is written as its name
    } else if (e == 0x11) {
      t.size = enum_size(compressed(sig, at, what.c_str()));
      if (t.size == 0) t.kind = AttrKind::kUnknownSize;
    } else {
      damaged(what + ": its constructor takes a parameter no attribute can hold");
    }
    return t;
  }

  void custom_attributes() {
    for (uint32_t r = 1; r <= image_.rows(kCustomAttribute); ++r) {
      std::string what = row_name(kCustomAttribute, r);
      uint32_t type = image_.cell(kCustomAttribute, r, 1);
      int table = (type & 7) == 2 ? kMethodDef : kMemberRef;
      uint32_t row = type >> 3;
      uint32_t name = image_.cell(table, row, table == kMethodDef ? 3 : 1);
      Bytes sig = blob_at(image_, image_.cell(table, row, table == kMethodDef ? 4 : 2), what.c_str());
      if (strings_.at(name) != ".ctor") damaged(what + ": its constructor is not a constructor");
      // The runtime names an attribute's class through its type reference.
      if (table == kMemberRef && (image_.cell(kMemberRef, row, 0) & 7) != 1)
        damaged(what + ": its constructor's class is not a type reference");
      size_t at = 0;
      if (sig.size() < 3 || sig[0] != 0x20) damaged(what + ": its constructor's signature is not an instance method's");
      at = 1;
      uint32_t params = compressed(sig, &at, what.c_str());
      if (at >= sig.size() || sig[at++] != 0x01) damaged(what + ": its constructor returns a value");
      std::vector<AttrType> types;
      for (uint32_t i = 0; i < params; ++i) types.push_back(attr_param(sig, &at, what));
      attr_value(blob_at(image_, image_.cell(kCustomAttribute, r, 2), what.c_str()), types, what);
    }
  }

  // The value blob: prolog, the fixed arguments, the named ones. A value
  // whose size cannot be known here (an enumeration of another file) ends
  // the reading: the runtime reads the rest with its own bounds.
  void attr_value(Bytes b, const std::vector<AttrType>& types, const std::string& what) const {
    if (b.size() < 2 || b[0] != 0x01 || b[1] != 0x00) damaged(what + ": its value has no prolog");
    size_t at = 2;
    for (const AttrType& t : types)
      if (!attr_element(b, &at, t, what)) return;
    if (at == b.size()) return;  // no named arguments written
    uint32_t named = read_u16(b, at, what.c_str());
    at += 2;
    for (uint32_t i = 0; i < named; ++i) {
      uint8_t kind = read_u8(b, at++, what.c_str());
      if (kind != 0x53 && kind != 0x54) damaged(what + ": a named argument is neither a field nor a property");
      AttrType t;
      if (!named_type(b, &at, &t, what)) return;
      ser_string(b, &at, what);  // the name
      if (!attr_element(b, &at, t, what)) return;
    }
  }

  // A FieldOrPropType; false when its size cannot be known here.
  bool named_type(Bytes b, size_t* at, AttrType* t, const std::string& what) const {
    uint8_t e = read_u8(b, (*at)++, what.c_str());
    if (e == 0x1D) {
      t->array = true;
      e = read_u8(b, (*at)++, what.c_str());
    }
    if (primitive_size(e)) t->size = primitive_size(e);
    else if (e == 0x0E || e == 0x50) t->kind = AttrKind::kString;   // STRING, TYPE
    else if (e == 0x51) t->kind = AttrKind::kObject;                 // boxed
    else if (e == 0x55) return false;                                // ENUM: a type name of any size
    else damaged(what + ": a named argument has an unknown type");
    return true;
  }

  void ser_string(Bytes b, size_t* at, const std::string& what) const {
    if (read_u8(b, *at, what.c_str()) == 0xFF) {  // null
      ++*at;
      return;
    }
    uint32_t n = compressed(b, at, what.c_str());
    slice(b, *at, n, what.c_str());
    *at += n;
  }

  // One element (or array) of a value; false when its size cannot be known.
  bool attr_element(Bytes b, size_t* at, const AttrType& t, const std::string& what) const {
    uint32_t count = 1;
    if (t.array) {
      count = read_u32(b, *at, what.c_str());
      *at += 4;
      if (count == 0xFFFFFFFF) return true;  // a null array
    }
    for (uint32_t i = 0; i < count; ++i) {
      switch (t.kind) {
        case AttrKind::kFixed:
          slice(b, *at, t.size, what.c_str());
          *at += t.size;
          break;
        case AttrKind::kString: ser_string(b, at, what); break;
        case AttrKind::kObject: {
          AttrType boxed;
          if (!named_type(b, at, &boxed, what)) return false;
          if (!attr_element(b, at, boxed, what)) return false;
          break;
        }
        case AttrKind::kUnknownSize: return false;
      }
    }
    return true;
  }

  // ---- 5. values, layouts, bodies, data ---------------------------------------

  void constants_and_marshalling() {
    for (uint32_t r = 1; r <= image_.rows(kConstant); ++r) {
      uint8_t type = uint8_t(image_.cell(kConstant, r, 0) & 0xFF);
      Bytes value = blob_at(image_, image_.cell(kConstant, r, 2), "a constant");
      size_t need = 0;
      switch (type) {
        case 0x02: case 0x04: case 0x05: need = 1; break;          // BOOLEAN I1 U1
        case 0x03: case 0x06: case 0x07: need = 2; break;          // CHAR I2 U2
        case 0x08: case 0x09: case 0x0C: case 0x12: need = 4; break;  // I4 U4 R4 CLASS (null)
        case 0x0A: case 0x0B: case 0x0D: need = 8; break;          // I8 U8 R8
        case 0x0E:                                                  // STRING: UTF-16
          if (value.size() % 2) damaged(row_name(kConstant, r) + ": a string constant has an odd length");
          break;
        default: damaged(row_name(kConstant, r) + ": its type is not one a constant may have");
      }
      if (value.size() < need) damaged(row_name(kConstant, r) + ": its value is shorter than its type");
    }
    for (uint32_t r = 1; r <= image_.rows(kFieldMarshal); ++r) marshalling(r);
  }

  // A marshalling descriptor: the parts the runtime reads after the native
  // type must lie inside the blob.
  void marshalling(uint32_t r) {
    std::string what = row_name(kFieldMarshal, r);
    Bytes b = blob_at(image_, image_.cell(kFieldMarshal, r, 1), what.c_str());
    if (b.empty()) damaged(what + ": an empty marshalling descriptor");
    size_t at = 1;
    auto optional_number = [&] {
      if (at < b.size()) compressed(b, &at, what.c_str());
    };
    switch (b[0]) {
      case 0x2A:  // LPARRAY: element type, parameter number, count, multiplier
        if (at < b.size()) ++at;
        optional_number();
        optional_number();
        optional_number();
        break;
      case 0x17:  // BYVALTSTR
      case 0x1E:  // BYVALARRAY
        optional_number();
        break;
      case 0x2C:  // CUSTOMMARSHALER: four counted strings
        for (int i = 0; i < 4; ++i) {
          uint32_t n = compressed(b, &at, what.c_str());
          if (n > b.size() - at) damaged(what + ": a custom marshaller's string runs past the descriptor");
          at += n;
        }
        break;
      default: break;
    }
  }

  void layouts() {
    for (uint32_t r = 1; r <= image_.rows(kClassLayout); ++r) {
      uint32_t packing = image_.cell(kClassLayout, r, 0);
      if (packing > 128 || (packing & (packing - 1)) != 0) damaged(row_name(kClassLayout, r) + ": its packing size is not a power of two up to 128");
    }
  }

  // The headers of IL method bodies, their code and exception clauses,
  // inside their sections.
  void method_bodies() {
    for (uint32_t r = 1; r <= image_.rows(kMethodDef); ++r) {
      uint32_t rva = image_.cell(kMethodDef, r, 0);
      uint32_t impl = image_.cell(kMethodDef, r, 1);
      if (rva == 0 || (impl & 3) != 0) continue;  // no body, or not IL
      std::string what = row_name(kMethodDef, r) + "'s body";
      uint8_t first = image_.at_rva(rva, 1, what.c_str())[0];
      if ((first & 3) == 2) {  // tiny header: the code size in the upper six bits
        image_.at_rva(rva, 1 + (first >> 2), what.c_str());
        continue;
      }
      if ((first & 3) != 3) damaged(what + ": its header is neither tiny nor fat");
      Bytes header = image_.at_rva(rva, 12, what.c_str());
      uint16_t flags = read_u16(header, 0, what.c_str());
      if ((flags >> 12) != 3) damaged(what + ": its fat header has an unusual size");
      uint32_t code_size = read_u32(header, 4, what.c_str());
      uint32_t locals = read_u32(header, 8, what.c_str());
      if (locals != 0 && ((locals >> 24) != kStandAloneSig || (locals & 0xFFFFFF) == 0 ||
                          (locals & 0xFFFFFF) > image_.rows(kStandAloneSig)))
        damaged(what + ": its locals token names no stand-alone signature");
      if (code_size > 0xFFFFFFFFu - 12 - rva) damaged(what + ": its code runs past the address space");
      image_.at_rva(rva, 12 + code_size, what.c_str());
      if (flags & 0x08) clauses(uint32_t((uint64_t(rva) + 12 + code_size + 3) & ~uint64_t(3)), what);
    }
  }

  void clauses(uint32_t rva, const std::string& what) {
    for (int sections = 0;; ++sections) {
      if (sections > 64) damaged(what + ": too many extra sections");
      Bytes head = image_.at_rva(rva, 4, what.c_str());
      uint8_t kind = head[0];
      bool fat = (kind & 0x40) != 0;
      uint32_t size = fat ? (uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16) : head[1];
      if (size < 4) damaged(what + ": an extra section is too short");
      Bytes data = image_.at_rva(rva, size, what.c_str());
      if (kind & 0x01) {  // exception clauses: class tokens of typed handlers
        size_t clause = fat ? 24 : 12;
        for (size_t at = 4; at + clause <= size; at += clause) {
          uint32_t clause_flags = fat ? read_u32(data, at, what.c_str()) : read_u16(data, at, what.c_str());
          if (clause_flags != 0) continue;
          uint32_t token = read_u32(data, at + clause - 4, what.c_str());
          uint32_t table = token >> 24, row = token & 0xFFFFFF;
          if ((table != kTypeDef && table != kTypeRef && table != kTypeSpec) || row == 0 || row > image_.rows(int(table)))
            damaged(what + ": an exception clause names no type");
        }
      }
      if ((kind & 0x80) == 0) return;
      rva = uint32_t((uint64_t(rva) + size + 3) & ~uint64_t(3));
    }
  }

  void data_and_resources() {
    for (uint32_t r = 1; r <= image_.rows(kFieldRva); ++r)
      image_.at_rva(image_.cell(kFieldRva, r, 0), 1, (row_name(kFieldRva, r) + "'s data").c_str());
    Bytes resources;
    bool have_resources = false;
    for (uint32_t r = 1; r <= image_.rows(kManifestResource); ++r) {
      if (image_.cell(kManifestResource, r, 3) != 0) continue;  // in another file
      std::string what = row_name(kManifestResource, r);
      if (!have_resources) {
        resources = image_.at_rva(image_.resources_rva, image_.resources_size, "the resources");
        have_resources = true;
      }
      uint32_t offset = image_.cell(kManifestResource, r, 0);
      uint32_t length = read_u32(resources, offset, what.c_str());
      slice(resources, uint64_t(offset) + 4, length, what.c_str());
    }
    if ((image_.cli_flags & 0x10) == 0 && image_.entry_point != 0) {  // a token, not a native RVA
      uint32_t table = image_.entry_point >> 24, row = image_.entry_point & 0xFFFFFF;
      if ((table != kMethodDef && table != kFile) || row == 0 || row > image_.rows(int(table)))
        damaged("the entry point names no method");
    }
  }

  // ---- 6. neighbours ----------------------------------------------------------

  // A type reference's full name and the assembly it names; false for one
  // of this assembly's own modules.
  bool external_name(uint32_t typeref, std::string* assembly, std::string* full) const {
    std::vector<uint32_t> chain;
    uint32_t scope = 0;
    for (uint32_t row = typeref; row != 0 && chain.size() < 256;) {
      chain.push_back(row);
      scope = image_.cell(kTypeRef, row, 0);
      row = (scope & 3) == 3 ? scope >> 2 : 0;
    }
    if ((scope & 3) != 2) return false;  // Module or ModuleRef: no other assembly
    *assembly = strings_.at(image_.cell(kAssemblyRef, scope >> 2, 6));
    full->clear();
    for (size_t i = chain.size(); i-- > 0;) {
      std::string ns = strings_.at(image_.cell(kTypeRef, chain[i], 2)), name = strings_.at(image_.cell(kTypeRef, chain[i], 1));
      if (i + 1 < chain.size()) *full += "/";
      if (!ns.empty()) *full += ns + ".";
      *full += name;
    }
    return true;
  }

  AssemblyNeighbours neighbours() const {
    AssemblyNeighbours n;
    auto external = [&](uint32_t coded, bool interface) {
      uint32_t ref = typeref_of(coded);
      AssemblyNeighbours::External e;
      if (ref != 0 && external_name(ref, &e.assembly, &e.full_name)) {
        e.interface = interface;
        n.externals.push_back(std::move(e));
      }
    };
    for (uint32_t r = 1; r <= image_.rows(kTypeDef); ++r) external(image_.cell(kTypeDef, r, 3), false);
    for (uint32_t r = 1; r <= image_.rows(kInterfaceImpl); ++r) external(image_.cell(kInterfaceImpl, r, 1), true);
    for (uint32_t r = 1; r <= image_.rows(kAssemblyRef); ++r)
      n.references.push_back({strings_.at(image_.cell(kAssemblyRef, r, 6)), strings_.at(image_.cell(kAssemblyRef, r, 7))});
    for (uint32_t r = 1; r <= image_.rows(kFile); ++r)
      if ((image_.cell(kFile, r, 0) & 1) == 0) n.modules.push_back(strings_.at(image_.cell(kFile, r, 1)));  // holds metadata
    return n;
  }

  CliImage image_;
  StringsHeap strings_;
  ImageRole role_;
  std::vector<uint32_t> field_owner_, method_owner_, property_owner_, event_owner_;
  std::vector<uint32_t> enclosing_;  // the type each type is nested in (0: none)
  std::vector<uint32_t> type_generics_, method_generics_;
  std::vector<std::vector<uint32_t>> spec_refs_;
  std::vector<uint32_t> spec_depth_;
  std::vector<int64_t> spec_var_, spec_mvar_;  // highest generic parameter numbers, TypeSpecs followed
  std::vector<uint32_t> method_params_;       // each method's parameter count
};

}  // namespace

std::optional<TypeKinds> read_type_kinds(std::span<const uint8_t> file) {
  try {
    CliImage image = read_cli_image(file);
    auto text = [&](uint32_t index, std::string* out) {
      if (index >= image.strings.size()) return false;
      const void* end = std::memchr(image.strings.data() + index, 0, image.strings.size() - index);
      if (end == nullptr) return false;
      out->assign(reinterpret_cast<const char*>(image.strings.data() + index), static_cast<const uint8_t*>(end) - image.strings.data() - index);
      return true;
    };
    uint32_t types = image.rows(kTypeDef);
    std::vector<uint32_t> enclosing(types + 1, 0);
    for (uint32_t r = 1; r <= image.rows(kNestedClass); ++r) {
      uint32_t nested = image.cell(kNestedClass, r, 0), outer = image.cell(kNestedClass, r, 1);
      if (nested >= 1 && nested <= types && outer <= types) enclosing[nested] = outer;
    }
    std::vector<std::string> full(types + 1);
    auto full_name = [&](uint32_t r, std::string* out) {
      out->clear();
      for (uint32_t row = r, steps = 0; row != 0 && steps < 64; row = enclosing[row], ++steps) {
        std::string ns, name;
        if (!text(image.cell(kTypeDef, row, 2), &ns) || !text(image.cell(kTypeDef, row, 1), &name)) return false;
        std::string part = (enclosing[row] == 0 && !ns.empty() ? ns + "." : std::string()) + name;
        *out = out->empty() ? part : part + "/" + *out;
      }
      return true;
    };
    TypeKinds kinds;
    for (uint32_t r = 1; r <= types; ++r) {
      std::string name;
      if (full_name(r, &name)) kinds.interface[name] = (image.cell(kTypeDef, r, 0) & 0x20) != 0;
    }
    for (uint32_t r = 1; r <= image.rows(kExportedType); ++r) {
      uint32_t impl = image.cell(kExportedType, r, 4);
      if ((impl & 3) != 1 || (impl >> 2) == 0 || (impl >> 2) > image.rows(kAssemblyRef)) continue;  // top-level forwarders
      std::string ns, name, assembly;
      if (!text(image.cell(kExportedType, r, 3), &ns) || !text(image.cell(kExportedType, r, 2), &name) ||
          !text(image.cell(kAssemblyRef, impl >> 2, 6), &assembly))
        continue;
      kinds.forwarded[(ns.empty() ? "" : ns + ".") + name] = assembly;
    }
    return kinds;
  } catch (const CliDamage&) {
    return std::nullopt;
  }
}

AssemblyCheck check_assembly_image(std::span<const uint8_t> file, ImageRole role) {
  AssemblyCheck result;
  try {
    result.neighbours = Checker(file, role).run();
  } catch (const CliDamage& d) {
    result.problem = d.what();
  }
  return result;
}

}  // namespace netgate
