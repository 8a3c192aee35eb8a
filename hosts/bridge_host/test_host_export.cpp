// The test host's slots for workspace exports (see test_host.h):
// ResolveTypeName, TemplateNamespace and InterfaceTypeOf answer from tables a
// test sets; records for the interpreter's list nodes and definitions.
#include <cstring>

#include "hosts/bridge_host/test_host.h"

namespace bridge_host {
namespace {

constexpr uint64_t kExportRecordKind = 5;

template <typename Obj>
TestHost* host_of(void* self) { return static_cast<Obj*>(self)->host; }

int32_t s_resolve_type_name(IKelvroObjects* self, LOCALP* name) {
  return host_of<TestHost::ObjectsObj>(self)->resolve_type_name(name);
}
int64_t s_template_namespace(IKelvroObjects* self, int64_t klass, const char16_t* name) {
  return host_of<TestHost::ObjectsObj>(self)->template_namespace(klass, name);
}
int64_t s_interface_type_of(IKelvroObjects* self, void* id) {
  return host_of<TestHost::ObjectsObj>(self)->interface_type_of(id);
}

std::u16string char_text(const Pocket* block) {
  if (block == nullptr || pocket_kind(block) != KIND_SIMPLE || pocket_type(block) != ET_CHAR16) return u"";
  uint64_t n = pocket_rank(block) == 0 ? 1 : pocket_dims(block)[0];
  return std::u16string(static_cast<const char16_t*>(arraystart(block)), size_t(n));
}

}  // namespace

void TestHost::install_export_slots() {
  objects_vtbl_.ResolveTypeName = s_resolve_type_name;
  objects_vtbl_.TemplateNamespace = s_template_namespace;
  objects_vtbl_.InterfaceTypeOf = s_interface_type_of;
}

void TestHost::set_type_name(const std::u16string& apl, const std::u16string& net, int32_t in_assemblies) {
  std::lock_guard<std::mutex> lock(mutex_);
  type_names_[apl] = {net, in_assemblies};
}

void TestHost::set_template_namespace(int64_t klass, const std::u16string& name, int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  templates_[{klass, name}] = handle;
}

void TestHost::set_interface_type(int64_t id, int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  interface_types_[id] = handle;
}

// A name of the table: the local's block is released and replaced by a new
// character vector of the .NET name (which the local then owns).
int32_t TestHost::resolve_type_name(LOCALP* local) {
  std::u16string name;
  std::pair<std::u16string, int32_t> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (local == nullptr || local->block == nullptr) {
      problems_.push_back("ResolveTypeName without a name");
      return 0;
    }
    name = char_text(local->block);
    auto it = type_names_.find(name);
    if (it == type_names_.end()) return 0;
    found = it->second;
    release_locked(local->block);
    local->block = nullptr;
  }
  local->block = new_char_vector(found.first.data(), int64_t(found.first.size()));
  return found.second;
}

int64_t TestHost::template_namespace(int64_t klass, const char16_t* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = templates_.find({klass, name == nullptr ? u"" : std::u16string(name)});
  return it == templates_.end() ? 0 : it->second;
}

int64_t TestHost::interface_type_of(void* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = interface_types_.find(reinterpret_cast<int64_t>(id));
  return it == interface_types_.end() ? 0 : it->second;
}

// A record of the interpreter's kind 5 with `words` words in all, zeroed
// after its header.
Pocket* TestHost::new_export_record(int64_t words) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (words < 3) return nullptr;
  Pocket* p = allocate_locked(uint64_t(words), kExportRecordKind);
  return p;
}

}  // namespace bridge_host
