// The test host's slots for member calls and the metadata reader (see
// test_host.h): argument-list preparation, function representations,
// KeepAbort, records and the installed metadata tree. Tested through
// tests/bridge.
#include <cstring>

#include "hosts/bridge_host/test_host.h"

namespace bridge_host {
namespace {

// Each slot function recovers its TestHost from the interface pointer and forwards to a member
// function, which takes mutex_ itself and then uses the *_locked helpers, so a member must not
// call another locking member while it holds the lock. Calls that break the expected protocol are
// recorded in problems_ and return without doing the work, so a test can look at them afterwards.
// Blocks move between caller and host through a LOCALP, whose block is replaced when the host
// takes over or exchanges what it held.
constexpr uint64_t kPrepared = 0x3000;  // header bits 12-13

// The cast goes through void*, so Obj must be the very object whose address the interface pointer
// carries; a slot naming the wrong Obj would read host from the wrong place.
template <typename Obj>
TestHost* host_of(void* self) { return static_cast<Obj*>(self)->host; }

void s_prepare_simple(IKelvroMemoryManager* self, Pocket* block) {
  host_of<TestHost::MemoryObj>(self)->prepare_simple(block);
}
void s_prepare_arg_list(IKelvroMemoryManager* self, LOCALP* local, Pocket* simple) {
  host_of<TestHost::MemoryObj>(self)->prepare_arg_list(local, simple);
}
Pocket* s_function_name_of(IKelvroMemoryManager* self, LOCALP* local, int64_t* instance, int64_t* klass) {
  return host_of<TestHost::MemoryObj>(self)->function_name_of(local, instance, klass);
}
Pocket* s_new_record(IKelvroMemoryManager* self, int32_t kind, int64_t words, int64_t pointer_words) {
  return host_of<TestHost::MemoryObj>(self)->new_record(kind, words, pointer_words);
}
int32_t s_keep_abort(IKelvro* self) { return host_of<TestHost::KelvroObj>(self)->keep_abort(); }
int32_t s_install(IKelvroMetaData* self, LOCALP* record) {
  return host_of<TestHost::MetaDataObj>(self)->install_assembly(record);
}
int32_t s_namespace_of(IKelvroMetaData* self, Pocket* module, LOCALP* name) {
  return host_of<TestHost::MetaDataObj>(self)->namespace_of(module, name);
}

// Null, nested or non-character blocks read as the empty string, and a rank-0 block as one unit,
// since it has no dimension word to read.
std::u16string text_of(const Pocket* block) {
  if (block == nullptr || pocket_kind(block) != KIND_SIMPLE || pocket_type(block) != ET_CHAR16) return u"";
  uint64_t n = pocket_rank(block) == 0 ? 1 : pocket_dims(block)[0];
  return std::u16string(static_cast<const char16_t*>(arraystart(block)), size_t(n));
}

}  // namespace

void TestHost::install_call_slots() {
  memory_vtbl_.PrepareSimple = s_prepare_simple;
  memory_vtbl_.PrepareArgList = s_prepare_arg_list;
  memory_vtbl_.FunctionNameOf = s_function_name_of;
  memory_vtbl_.NewRecord = s_new_record;
  kelvro_vtbl_.KeepAbort = s_keep_abort;
  metadata_vtbl_.InstallAssembly = s_install;
  metadata_vtbl_.NamespaceOf = s_namespace_of;
}

// Word 2 the instance, word 3 the class, then the name's UTF-16 units and a
// terminator.
Pocket* TestHost::new_function(const std::u16string& name, int64_t instance, int64_t klass) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Four leading words, then the units plus terminator rounded up to whole words: 3 units need 8
  // bytes, so 5 words in all; 4 units need 10 bytes, so 6. The terminator is not written here but
  // relies on the allocation being zeroed, and function_name_of reads up to it.
  Pocket* p = allocate_locked(4 + (name.size() * 2 + 2 + 7) / 8, kKindFunction);
  if (p == nullptr) return nullptr;
  pocket_words(p)[2] = uint64_t(instance);
  pocket_words(p)[3] = uint64_t(klass);
  std::memcpy(pocket_words(p) + 4, name.data(), name.size() * 2);
  return p;
}

void TestHost::set_keep_abort(int32_t answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_abort_answer_ = answer;
}

int TestHost::keep_abort_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keep_abort_calls_;
}

int TestHost::prepare_simple_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prepare_simple_calls_;
}

// Makes the n-th valid new_record call from now return null: with 3, two succeed, the third fails
// and later ones succeed again. Zero or less turns this off.
void TestHost::fail_record_at(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  record_failure_countdown_ = n;
}

int TestHost::records_made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_made_;
}

// The pointer is lent: no owner is added to the header, so the caller must not release it.
Pocket* TestHost::installed(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = installed_.find(name);
  return it == installed_.end() ? nullptr : it->second;
}

std::vector<std::u16string> TestHost::installed_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::u16string> r;
  for (auto& e : installed_) r.push_back(e.first);
  return r;
}

void TestHost::pretend_installed(std::function<bool(const std::u16string&)> test) {
  std::lock_guard<std::mutex> lock(mutex_);
  pretend_installed_ = std::move(test);
}

void TestHost::prepare_simple(Pocket* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++prepare_simple_calls_;
  // The live_ lookup comes before pocket_kind, so a stale pointer is reported without its header
  // being read.
  if (block == nullptr || live_.count(block) == 0 || pocket_kind(block) != KIND_SIMPLE) {
    problems_.push_back("PrepareSimple of a block that is not a live simple block");
    return;
  }
  block->header |= kPrepared;
}

// Turns a simple vector of two or more elements into a nested vector of prepared rank-0 items, one
// per element, and puts it in the local in place of the original.
void TestHost::prepare_arg_list(LOCALP* local, Pocket* simple) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (local == nullptr || local->block != simple || simple == nullptr || pocket_kind(simple) != KIND_SIMPLE) {
    problems_.push_back("PrepareArgList of a local that does not hold the simple block");
    return;
  }
  if (pocket_rank(simple) != 1 || pocket_dims(simple)[0] < 2) return;  // one argument as it is
  unsigned type = pocket_type(simple);
  uint64_t n = pocket_dims(simple)[0];
  // Element width in bits, indexed by element type, so the order must follow the ET_ values.
  static const size_t kBits[ET_COUNT] = {8, 1, 8, 16, 32, 64, 64, 8, 16, 32, 128, 128, 128, 128};
  size_t bits = kBits[type];
  Pocket* list = allocate_locked(2 + 1 + n, KIND_NESTED | 1 << 4 | uint64_t(ET_NESTED) << 8);
  if (list == nullptr) return;
  pocket_dims(list)[0] = n;
  for (uint64_t i = 0; i < n; ++i) {
    // Two header words plus the element rounded up to whole words: 32 bits give 2 + 95/64 = 3
    // words, 128 bits give 4. The rank bits stay zero, so no dimension word is needed.
    Pocket* item = allocate_locked(2 + (bits + 63) / 64, KIND_SIMPLE | uint64_t(type) << 8 | kPrepared);
    const uint8_t* from = static_cast<const uint8_t*>(arraystart(simple));
    uint8_t* to = static_cast<uint8_t*>(arraystart(item));
    // Bits are packed from the high end: element 10 is byte 1 under mask 0x20, and it lands in the
    // top bit of its own item.
    if (type == ET_BIT)
      to[0] = (from[i / 8] & (0x80 >> (i % 8))) ? 0x80 : 0;
    else
      std::memcpy(to, from + i * (bits / 8), bits / 8);
    array_items(list)[i] = item;
  }
  // Only now may the original go, as every item was copied out of it.
  release_locked(simple);
  local->block = list;
}

// The local keeps its function block; the name comes back as a new character vector. Both outputs
// are optional, stay untouched when the local holds no live function, and are already set if
// allocating the name fails.
Pocket* TestHost::function_name_of(LOCALP* local, int64_t* instance, int64_t* klass) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pocket* f = local == nullptr ? nullptr : local->block;
  if (f == nullptr || live_.count(f) == 0 || pocket_kind(f) != kKindFunction) return nullptr;
  const uint64_t* w = pocket_words(f);
  if (instance != nullptr) *instance = int64_t(w[2]);
  if (klass != nullptr) *klass = int64_t(w[3]);
  const char16_t* name = reinterpret_cast<const char16_t*>(w + 4);
  std::u16string n(name);
  Pocket* p = allocate_locked(2 + 1 + (n.size() * 2 + 7) / 8, KIND_SIMPLE | 1 << 4 | uint64_t(ET_CHAR16) << 8);
  if (p == nullptr) return nullptr;
  pocket_dims(p)[0] = n.size();
  std::memcpy(arraystart(p), n.data(), n.size() * 2);
  return p;
}

int32_t TestHost::keep_abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++keep_abort_calls_;
  return keep_abort_answer_;
}

// Word 2 the link (byte 16), word 3 spare, then `words` words from byte 32,
// the first `pointer_words` of them owned pointers (text, list heads).
Pocket* TestHost::new_record(int32_t kind, int64_t words, int64_t pointer_words) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind != 58 || words < 1 || words > 16 || pointer_words < 0 || pointer_words > words) {
    problems_.push_back("NewRecord with unexpected arguments");
    return nullptr;
  }
  // Calls rejected above do not use up the countdown, and a call failed here is not counted in
  // records_made_.
  if (record_failure_countdown_ > 0 && --record_failure_countdown_ == 0) return nullptr;
  ++records_made_;
  return allocate_locked(4 + uint64_t(words), kKindRecord | uint64_t(pointer_words) << 32);
}

int32_t TestHost::install_assembly(LOCALP* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pocket* r = record == nullptr ? nullptr : record->block;
  if (r == nullptr || live_.count(r) == 0 || pocket_kind(r) != kKindRecord) {
    problems_.push_back("InstallAssembly without an assembly record");
    return 0;
  }
  // Word 4 is the record's first payload word and points to its name, the key in installed_.
  std::u16string name = text_of(reinterpret_cast<Pocket*>(pocket_words(r)[4]));
  if (installed_.count(name) != 0) {
    problems_.push_back("InstallAssembly of an installed name");
    return 0;
  }
  r->header += uint64_t(1) << 16;  // the tree is a second owner
  installed_[name] = r;
  return 1;
}

// Exchanges the name in the local for the module's namespace of that name, created on first
// request. The local ends up owning a share of the namespace and no longer the name.
int32_t TestHost::namespace_of(Pocket* module, LOCALP* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (module == nullptr || live_.count(module) == 0 || pocket_kind(module) != kKindRecord || name == nullptr) {
    problems_.push_back("NamespaceOf without a module record");
    return 0;
  }
  std::u16string n = text_of(name->block);
  auto key = std::make_pair(module, n);
  Pocket* ns = nullptr;
  auto it = namespaces_.find(key);
  // An entry whose block is no longer live is not reused; a new namespace takes its place under
  // the same key.
  if (it != namespaces_.end() && live_.count(it->second) != 0) {
    ns = it->second;
  } else {
    ns = allocate_locked(4 + 3, kKindRecord | uint64_t(3) << 32);
    if (ns == nullptr) return 0;
    uint64_t* w = pocket_words(ns);
    w[4] = reinterpret_cast<uint64_t>(name->block);  // the name becomes the namespace's text
    // Ownership of the text has moved to the record; left in the local, it would be released below
    // while the namespace still points to it.
    name->block = nullptr;
    // A null name still gets a text block: a vector with only its dimension word, which the zeroed
    // allocation leaves at length 0.
    if (w[4] == 0) {
      Pocket* empty = allocate_locked(3, KIND_SIMPLE | 1 << 4 | uint64_t(ET_CHAR16) << 8);
      w[4] = reinterpret_cast<uint64_t>(empty);
    }
    // Pushes onto the front of the list, so the old head must be saved before word 5 is
    // overwritten: after A and then B, the module points to B and B to A.
    w[2] = pocket_words(module)[5];  // linked into the module's byte 40
    pocket_words(module)[5] = reinterpret_cast<uint64_t>(ns);
    namespaces_[key] = ns;
  }
  // Reached with a block only when an existing namespace was found, whose own text makes this one
  // surplus.
  if (name->block != nullptr) release_locked(name->block);
  ns->header += uint64_t(1) << 16;  // the local is a second owner
  name->block = ns;
  return 1;
}

}  // namespace bridge_host
