// The bridge's test host (see test_host.h).
//
// Slot tables are filled in two steps: every slot first gets a "forbidden"
// function that records which interface slot was called, then the slots the
// bridge may call get their real functions. Tested through tests/bridge.
#include "hosts/bridge_host/test_host.h"

#include "hosts/bridge_host/interpreter_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace bridge_host {
namespace {

// Supplies the interface objects the bridge calls, an allocator for the blocks it handles, and a
// log of the rules it breaks. A call enters through a slot function, which finds the host beside
// the function table and forwards to a TestHost method. allocate_locked enters blocks in live_;
// release_locked counts owners down, follows owned blocks, and normally poisons and keeps what it
// released so that misuse shows. Breaches are mostly collected in problems_ for the test to read.
// mutex_ guards blocks, lists and switches and must be held for the `_locked` methods;
// g_tables_mutex guards the process-wide table list.
constexpr size_t kEntries = 82;
// Fills blocks that were released or moved away, so a read through an old pointer gives 0xDD bytes
// instead of plausible old content.
constexpr uint8_t kPoison = 0xDD;
// Compared with the low 16 bits of a header only; the owner count in bits 16 to 23 would otherwise
// spoil the match once a reference is shared.
constexpr uint64_t kObjRefHeader = 0x58D5;  // kind 5 with the reference mark

// Tables handed out by any host, so the self-less ReleaseCallIns finds its
// host (null once the host is gone).
// Never destroyed, so tables stay reachable until the process ends.
std::mutex g_tables_mutex;
std::map<void**, TestHost*>& g_tables = *new std::map<void**, TestHost*>();

// `Obj` must be the struct that `self` really points to; a wrong one would compile and read the
// host pointer from the wrong place.
template <typename Obj>
TestHost* host_of(void* self) { return static_cast<Obj*>(self)->host; }

// A slot the bridge must not call: records interface and slot number.
template <int Iface, int Slot>
int64_t forbidden(void* self) {
  // The order must match both the numbers given to forbid_all in the constructor and the cases
  // below.
  static const char* const names[] = {"IKelvro", "IKelvroObjects", "IKelvroMemoryManager",
                                      "IKelvroTranslate", "IKelvroSync", "IKelvroMetaData"};
  TestHost* host = nullptr;
  switch (Iface) {
    case 0: host = host_of<TestHost::KelvroObj>(self); break;
    case 1: host = host_of<TestHost::ObjectsObj>(self); break;
    case 2: host = host_of<TestHost::MemoryObj>(self); break;
    case 3: host = host_of<TestHost::TransObj>(self); break;
    case 4: host = host_of<TestHost::SyncObj>(self); break;
    default: host = host_of<TestHost::MetaDataObj>(self); break;
  }
  host->problem(std::string("forbidden slot called: ") + names[Iface] + " " + std::to_string(Slot));
  return 0;
}

// A slot call brings no slot number, so each slot gets its own instance of `forbidden` with the
// number compiled in.
template <int Iface, size_t... S>
void fill_forbidden(void** slots, std::index_sequence<S...>) {
  ((slots[S] = reinterpret_cast<void*>(&forbidden<Iface, int(S)>)), ...);
}

// Fills a slot table with forbidden functions (object representation copy).
template <int Iface, typename Vtbl>
void forbid_all(Vtbl& vtbl) {
  // Treats the function table as a plain array of pointers, so a slot added to an interface is
  // covered without a change here. It overwrites the whole table and therefore has to run before
  // the real functions go in.
  constexpr size_t n = sizeof(Vtbl) / sizeof(void*);
  void* slots[n];
  fill_forbidden<Iface>(slots, std::make_index_sequence<n>{});
  std::memcpy(&vtbl, slots, sizeof(Vtbl));
}

// The table follows the order of the ET_ values, so a new element type needs its width at the
// matching place. An unknown type gives 0, which new_array takes as a refusal.
size_t element_bits(int32_t type) {
  static const size_t bits[ET_COUNT] = {8, 1, 8, 16, 32, 64, 64, 8, 16, 32, 128, 128, 128, 128};
  return type >= 0 && type < int32_t(ET_COUNT) ? bits[type] : 0;
}

// Slot functions.
void* s_register(IKelvro* self, ...) {
  va_list args;
  va_start(args, self);
  void* table = host_of<TestHost::KelvroObj>(self)->register_call_ins(args);
  va_end(args);
  return table;
}
// Only the table is passed, so the host is looked up in g_tables. An unknown table goes to stderr,
// as there is no host to record it; a table whose host is gone is freed here.
void s_release_call_ins(void* table) {
  TestHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_tables_mutex);
    auto it = g_tables.find(static_cast<void**>(table));
    if (it == g_tables.end()) {
      std::fprintf(stderr, "bridge test host: ReleaseCallIns of an unknown table %p\n", table);
      return;
    }
    host = it->second;
    if (host == nullptr) {  // its host is gone
      g_tables.erase(it);
      delete[] static_cast<void**>(table);
      return;
    }
  }
  // Called after the lock is dropped, because release_call_ins takes g_tables_mutex again.
  host->release_call_ins(static_cast<void**>(table));
}
void s_info(IKelvro* self, int32_t indent, const char16_t* text) {
  host_of<TestHost::KelvroObj>(self)->write_line('I', indent, text);
}
void s_warning(IKelvro* self, int32_t indent, const char16_t* text) {
  host_of<TestHost::KelvroObj>(self)->write_line('W', indent, text);
}
void s_error(IKelvro* self, int32_t indent, const char16_t* text) {
  host_of<TestHost::KelvroObj>(self)->write_line('E', indent, text);
}
int32_t s_store(IKelvroObjects* self, int64_t handle, int64_t type, LOCALP* local) {
  return host_of<TestHost::ObjectsObj>(self)->store_object(handle, type, local);
}
int64_t s_object_of_ref(IKelvroObjects* self, Pocket* reference) {
  return host_of<TestHost::ObjectsObj>(self)->object_of_ref(reference);
}
Pocket* s_find(IKelvroObjects* self, int64_t handle, LOCALP* local) {
  return host_of<TestHost::ObjectsObj>(self)->find_object(handle, local);
}
void s_take_exception(IKelvroObjects* self, int64_t handle) {
  host_of<TestHost::ObjectsObj>(self)->take_exception(handle);
}
Pocket* s_new_array(IKelvroMemoryManager* self, int32_t type, int32_t rank, int64_t count) {
  return host_of<TestHost::MemoryObj>(self)->new_array(type, rank, count);
}
void s_push(IKelvroMemoryManager* self, LOCALP* local) { host_of<TestHost::MemoryObj>(self)->push_local(local); }
void s_pop(IKelvroMemoryManager* self, LOCALP* local) { host_of<TestHost::MemoryObj>(self)->pop_local(local, false); }
int32_t s_pop_keep(IKelvroMemoryManager* self, LOCALP* local) {
  host_of<TestHost::MemoryObj>(self)->pop_local(local, true);
  return 1;
}
int32_t s_release_local(IKelvroMemoryManager* self, LOCALP* local) {
  host_of<TestHost::MemoryObj>(self)->release_local(local);
  return 1;
}
Pocket* s_char_vector(IKelvroMemoryManager* self, const char16_t* units, int64_t count) {
  return host_of<TestHost::MemoryObj>(self)->new_char_vector(units, count);
}

int32_t s_query_memory(IKelvroMemoryManager* self, const KelvroIid* iid, void** out) {
  return host_of<TestHost::MemoryObj>(self)->query_memory(iid, out);
}
uint32_t s_release_metadata(IKelvroMetaData* self) { return host_of<TestHost::MetaDataObj>(self)->release_metadata(); }
int32_t s_is_installed(IKelvroMetaData* self, const char16_t* name) {
  return host_of<TestHost::MetaDataObj>(self)->is_installed(name);
}

ThreadMap* s_post_request(IKelvroSync* self, uint32_t thread, int32_t code, void* request) {
  return host_of<TestHost::SyncObj>(self)->post_request(thread, code, static_cast<ThreadMap*>(request));
}
int32_t s_query_kelvro(IKelvro* self, const KelvroIid* iid, void** out) {
  return host_of<TestHost::KelvroObj>(self)->query_interface(iid, out);
}
int32_t s_engine_ready(IKelvroObjects* self) { return host_of<TestHost::ObjectsObj>(self)->engine_ready(); }
int64_t s_perform_request(IKelvroObjects* self, ThreadMap* record) {
  return host_of<TestHost::ObjectsObj>(self)->perform_request(record);
}

}  // namespace

// Forbids every slot first and then lays the permitted functions over that; the other way round,
// forbid_all would wipe them out.
TestHost::TestHost() {
  forbid_all<0>(kelvro_vtbl_);
  forbid_all<1>(objects_vtbl_);
  forbid_all<2>(memory_vtbl_);
  forbid_all<3>(trans_vtbl_);
  forbid_all<4>(sync_vtbl_);
  forbid_all<5>(metadata_vtbl_);
  install_call_slots();
  install_export_slots();
  memory_vtbl_.QueryInterface = s_query_memory;
  metadata_vtbl_.Release = s_release_metadata;
  metadata_vtbl_.IsInstalled = s_is_installed;
  metadata_.vtbl = &metadata_vtbl_;
  metadata_.host = this;
  kelvro_vtbl_.WriteInfo = s_info;
  kelvro_vtbl_.WriteWarning = s_warning;
  kelvro_vtbl_.WriteError = s_error;
  kelvro_vtbl_.RegisterCallIns = s_register;
  kelvro_vtbl_.ReleaseCallIns = s_release_call_ins;
  objects_vtbl_.StoreObject = s_store;
  objects_vtbl_.FindObject = s_find;
  objects_vtbl_.ObjectOfRef = s_object_of_ref;
  objects_vtbl_.TakeException = s_take_exception;
  memory_vtbl_.NewArray = s_new_array;
  memory_vtbl_.PushLocal = s_push;
  memory_vtbl_.PopLocal = s_pop;
  memory_vtbl_.PopLocalKeep = s_pop_keep;
  memory_vtbl_.ReleaseLocal = s_release_local;
  memory_vtbl_.NewCharVector = s_char_vector;
  sync_vtbl_.PostRequest = s_post_request;
  objects_vtbl_.PerformRequest = s_perform_request;
  kelvro_.vtbl = &kelvro_vtbl_;
  kelvro_.host = this;
  objects_.vtbl = &objects_vtbl_;
  objects_.host = this;
  memory_.vtbl = &memory_vtbl_;
  memory_.host = this;
  trans_.vtbl = &trans_vtbl_;
  trans_.host = this;
  sync_.vtbl = &sync_vtbl_;
  sync_.host = this;
  // These pointers lead into the host itself, and each object points back to it, so the host must
  // stay at one address while the bridge uses it.
  record_.kelvro = &kelvro_;
  record_.objects = &objects_;
  record_.memory = &memory_;
  record_.trans = &trans_;
  record_.sync = &sync_;
  record_.semap = nullptr;
}

TestHost::~TestHost() {
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  // Tables stay allocated (and listed, without a host): the bridge's
  // instances live as long as the process and may still use them.
  for (auto& entry : g_tables) {
    if (entry.second == this) entry.second = nullptr;
  }
  // live_ lists owned blocks separately from their owners, so a flat loop reaches each of them and
  // owner counts need no attention.
  for (Pocket* p : live_) std::free(p);  // the installed tree too
  for (auto& q : quarantine_) std::free(q.first);
}

// Takes mutex_, which is not recursive: code that already holds it adds to problems_ directly.
void TestHost::problem(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back(std::move(what));
}

// The copy is made before the guard lets go of the lock, so callers get a stable snapshot. It
// expands to two statements and serves only as a whole function body.
#define COPY_UNDER_LOCK(member)               \
  std::lock_guard<std::mutex> lock(mutex_);   \
  return member

std::vector<std::string> TestHost::problems() const { COPY_UNDER_LOCK(problems_); }
void TestHost::clear_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::vector<OutputLine> TestHost::lines() const { COPY_UNDER_LOCK(lines_); }
std::vector<Registration> TestHost::registrations() const { COPY_UNDER_LOCK(registrations_); }
std::vector<void*> TestHost::released_tables() const { COPY_UNDER_LOCK(released_tables_); }
std::vector<int64_t> TestHost::stored_handles() const { COPY_UNDER_LOCK(stored_handles_); }
std::vector<int64_t> TestHost::exceptions() const { COPY_UNDER_LOCK(exceptions_); }
size_t TestHost::live_blocks() const { COPY_UNDER_LOCK(live_.size()); }
size_t TestHost::local_depth() const { COPY_UNDER_LOCK(locals_.size()); }
size_t TestHost::object_of_ref_calls() const { COPY_UNDER_LOCK(object_of_ref_calls_); }
int TestHost::metadata_outstanding() const { COPY_UNDER_LOCK(metadata_outstanding_); }
std::vector<std::u16string> TestHost::installed_queries() const { COPY_UNDER_LOCK(installed_queries_); }
#undef COPY_UNDER_LOCK

void TestHost::attach_interpreter(InterpreterThread* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  interpreters_.push_back(t);
}

void TestHost::detach_interpreter(InterpreterThread* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  interpreters_.erase(std::remove(interpreters_.begin(), interpreters_.end(), t), interpreters_.end());
}

// Changes the tables in place, so the bridge sees the two new functions through interface pointers
// it already holds.
void TestHost::serve_as_engine(int32_t ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_ready_ = ready;
  kelvro_vtbl_.QueryInterface = s_query_kelvro;
  objects_vtbl_.EngineReady = s_engine_ready;
}

int32_t TestHost::engine_ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_ready_;
}

// `*out` is cleared first, so a failed query leaves null there. Unlike query_memory it counts
// nothing, and a successful query needs no matching release here.
int32_t TestHost::query_interface(const KelvroIid* iid, void** out) {
  if (out == nullptr) return int32_t(0x80004003);
  *out = nullptr;
  if (iid == nullptr) return int32_t(0x80004002);
  auto is = [iid](const KelvroIid& id) { return std::memcmp(iid, &id, sizeof(KelvroIid)) == 0; };
  if (is(IID_IKelvro)) *out = record_.kelvro;
  else if (is(IID_IKelvroObjects)) *out = record_.objects;
  else if (is(IID_IKelvroMemoryManager)) *out = record_.memory;
  else if (is(IID_IKelvroTranslate)) *out = record_.trans;
  else if (is(IID_IKelvroSync)) *out = record_.sync;
  return *out != nullptr ? 0 : int32_t(0x80004002);
}

void TestHost::perform_callbacks(bool perform) {
  std::lock_guard<std::mutex> lock(mutex_);
  perform_callbacks_ = perform;
}

void TestHost::perform_calls_only(bool calls_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  perform_calls_only_ = calls_only;
}

// A caller that is some interpreter's synchronisation thread goes to that interpreter, whatever
// the switches say; other callers get the first one attached. The request is passed on after
// mutex_ is dropped, since the interpreter may call back into the host, for instance to record a
// problem.
ThreadMap* TestHost::post_request(uint32_t os_thread, int32_t code, ThreadMap* request) {
  InterpreterThread* target = nullptr;
  bool perform;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With only perform_calls_only_ set, a TM_CALL or TM_ACCESS_FIELD is performed on its caller's
    // thread, while a TM_LOAD still goes to the interpreter thread.
    perform = perform_callbacks_ || (perform_calls_only_ && (code == TM_CALL || code == TM_ACCESS_FIELD));
    for (InterpreterThread* t : interpreters_) {
      if (t->owns_sync_thread(os_thread)) {
        target = t;
        perform = false;
        break;
      }
    }
    if (target == nullptr && !interpreters_.empty()) target = interpreters_.front();
  }
  if (target == nullptr) {
    problem("PostRequest without an interpreter thread");
    return nullptr;
  }
  return target->post_request(os_thread, code, request,
                              perform ? InterpreterThread::Mode::kPerform : InterpreterThread::Mode::kOnThread);
}

int64_t TestHost::perform_request(ThreadMap* record) {
  InterpreterThread* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches post_request, which uses kPerform only with the first interpreter. The choice holds
    // as long as that one stays attached between the two calls.
    if (!interpreters_.empty()) target = interpreters_.front();
  }
  if (target == nullptr) {
    problem("PerformRequest without an interpreter thread");
    return 0;
  }
  return target->perform_request(record);
}

void TestHost::free_on_release(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_on_release_ = on;
}

void TestHost::refuse_registration(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_registration_ = refuse;
}

// Reads exactly 82 pointers and then one more, which must be null; variable arguments carry no
// count, so the caller has to supply all 83. A refused registration is still recorded, with a null
// table.
void* TestHost::register_call_ins(va_list args) {
  Registration r;
  for (size_t i = 0; i < kEntries; ++i) r.entries.push_back(va_arg(args, void*));
  r.terminated = va_arg(args, void*) == nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!r.terminated) problems_.push_back("RegisterCallIns: no null after the 82 entry points");
  if (!refuse_registration_) {
    r.table = new void*[kEntries];
    std::copy(r.entries.begin(), r.entries.end(), r.table);
    // Here g_tables_mutex is taken while mutex_ is held. Code that needs both at once must keep
    // this order, or two threads could block each other.
    std::lock_guard<std::mutex> tables(g_tables_mutex);
    g_tables[r.table] = this;
  }
  registrations_.push_back(r);
  return r.table;
}

// The entry leaves g_tables before the memory goes, so a repeated release is caught as an unknown
// table. released_tables_ keeps the address for comparison only; it must not be followed.
void TestHost::release_call_ins(void** table) {
  {
    std::lock_guard<std::mutex> tables(g_tables_mutex);
    g_tables.erase(table);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  released_tables_.push_back(table);
  delete[] table;
}

void TestHost::write_line(char kind, int32_t indent, const char16_t* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == nullptr) {
    problems_.push_back("output line without text");
    return;
  }
  lines_.push_back(OutputLine{kind, indent, text});
}

// When on, each allocation first moves the blocks that registered locals own alone. A raw pointer
// kept across an allocation then reads poison, whereas one fetched again from the local stays
// right.
void TestHost::move_on_allocate(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  move_on_allocate_ = on;
}

size_t TestHost::blocks_moved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_moved_;
}

// Only blocks the local alone owns move: a shared block (owner count above 0)
// or an object reference is also known elsewhere.
void TestHost::move_registered_locked() {
  for (LOCALP* l : locals_) {
    Pocket* old = l->block;
    if (old == nullptr || live_.count(old) == 0) continue;
    uint64_t kind = pocket_kind(old);
    if ((kind != KIND_SIMPLE && kind != KIND_NESTED) || ((old->header >> 16) & 0xFF) != 0) continue;
    size_t bytes = size_t(old->nwords) * 8;
    void* mem = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
    // When memory runs out the block simply stays where it is, and the local remains valid.
    if (mem == nullptr) continue;
    std::memcpy(mem, old, bytes);
    live_.erase(old);
    live_.insert(static_cast<Pocket*>(mem));
    // Quarantined rather than freed, so the old address cannot be given to a new block while the
    // host lives and hide a stale pointer.
    std::memset(old, kPoison, bytes);
    quarantine_.emplace_back(old, bytes);
    l->block = static_cast<Pocket*>(mem);
    ++blocks_moved_;
  }
}

// `words` is the size of the whole block, including its size and header words. The rest is zeroed,
// so a new nested block holds null items that release_locked can pass over.
Pocket* TestHost::allocate_locked(uint64_t words, uint64_t header) {
  if (move_on_allocate_) move_registered_locked();
  size_t bytes = size_t(words) * 8;
  // aligned_alloc wants a multiple of the alignment, hence the rounding up: 3 words are 24 bytes,
  // (24 + 15) / 16 is 2, and 32 bytes are requested.
  void* mem = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
  if (mem == nullptr) return nullptr;
  std::memset(mem, 0, bytes);
  Pocket* p = static_cast<Pocket*>(mem);
  p->nwords = words;
  p->header = header;
  live_.insert(p);
  return p;
}

// Lets a test stop a thread inside new_array: switch the hold on, start the call, use wait_held to
// learn that it has arrived, act, then switch the hold off.
void TestHost::hold_new_array(bool hold) {
  {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    hold_ = hold;
  }
  hold_cv_.notify_all();
}

// False means that the time ran out with no thread held.
bool TestHost::wait_held(int timeout_ms) {
  std::unique_lock<std::mutex> lock(hold_mutex_);
  return hold_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return held_ > 0; });
}

Pocket* TestHost::new_array(int32_t type, int32_t rank, int64_t count) {
  {
    // Uses a mutex of its own, so other threads can go on using the rest of the host while one is
    // held here.
    std::unique_lock<std::mutex> lock(hold_mutex_);
    if (hold_) {
      ++held_;
      hold_cv_.notify_all();
      hold_cv_.wait(lock, [this] { return !hold_; });
      --held_;
    }
  }
  size_t bits = element_bits(type);
  // Rank has four header bits, 4 to 7, hence the limit of 15. A refused request returns null and
  // records no problem.
  if (bits == 0 || rank < 0 || rank > 15 || count < 0 || count > (int64_t(1) << 32)) return nullptr;
  // Rank 0 is a scalar: it holds one element whatever `count` says.
  uint64_t elements = rank == 0 ? 1 : uint64_t(count);
  if (type == ET_NESTED && elements == 0) elements = 1;  // the prototype slot
  // Rounds up to whole words. Five elements of 16 bits are 80 bits, (80 + 63) / 64 gives 2 words,
  // and a vector of them takes 2 + 1 + 2 = 5 words in all.
  uint64_t data_words = (elements * bits + 63) / 64;
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t kind = type == ET_NESTED ? KIND_NESTED : KIND_SIMPLE;
  Pocket* p = allocate_locked(2 + uint64_t(rank) + data_words, kind | uint64_t(rank) << 4 | uint64_t(type) << 8);
  if (p != nullptr) {
    // The count goes into the first dimension and the others become 1, so the product of the
    // dimensions equals the count.
    for (int32_t d = 0; d < rank; ++d) pocket_dims(p)[d] = d == 0 ? uint64_t(count) : 1;
  }
  return p;
}

// With count 0 `units` is not read and may be null. A refused or failed allocation gives null.
Pocket* TestHost::new_char_vector(const char16_t* units, int64_t count) {
  Pocket* p = new_array(ET_CHAR16, 1, count);
  if (p != nullptr && count > 0) std::memcpy(arraystart(p), units, size_t(count) * 2);
  return p;
}

// Releases a block and, once its last owner is gone, what it owns: the items
// of a nested block, the link and pointer words of a record. A worklist, not
// recursion: record chains can be thousands long.
void TestHost::release_locked(Pocket* first) {
  // The caller holds mutex_. Null entries are dropped inside the loop, so owned words can be
  // pushed without a test.
  std::vector<Pocket*> work{first};
  while (!work.empty()) {
    Pocket* block = work.back();
    work.pop_back();
    if (block == nullptr) continue;
    // Looked up before the block is read, so a pointer the host does not know is reported without
    // being followed.
    auto it = live_.find(block);
    if (it == live_.end()) {
      bool poisoned = std::any_of(quarantine_.begin(), quarantine_.end(),
                                  [block](const auto& q) { return q.first == block; });
      problems_.push_back(poisoned ? "block released twice" : "release of a block the host never made");
      continue;
    }
    // The header counts the owners beyond the first. With 2 stored there, two releases lower it to
    // 0 and the third really releases the block; until then the blocks it owns are left alone.
    uint64_t count = (block->header >> 16) & 0xFF;
    if (count > 0) {
      block->header = (block->header & ~(uint64_t(0xFF) << 16)) | ((count - 1) << 16);
      continue;
    }
    if (pocket_kind(block) == KIND_NESTED) {
      uint64_t n = 1;
      // Rank 0 leaves n at 1, the scalar's single item.
      for (unsigned d = 0; d < pocket_rank(block); ++d) n *= pocket_dims(block)[d];
      if (n == 0) n = 1;  // the prototype slot
      Pocket** items = array_items(block);
      for (uint64_t i = 0; i < n; ++i) work.push_back(items[i]);
    } else if (pocket_kind(block) == kKindIndirect) {
      uint64_t to = pocket_words(block)[2];
      // A word below 512 is not followed as a pointer.
      if (to >= 512) work.push_back(reinterpret_cast<Pocket*>(to));
    } else if (pocket_kind(block) == kKindRecord && (block->header & 0xFFFF) != kObjRefHeader) {
      // Object references are kept out of this branch because their words 2 and 3 hold handles,
      // not blocks.
      uint64_t* w = pocket_words(block);
      // Bits 32 to 39 give the number of pointer words, which start at word 4: with 3 stored
      // there, w[4], w[5] and w[6] are released besides the link in w[2].
      uint64_t pointers = (block->header >> 32) & 0xFF;
      work.push_back(reinterpret_cast<Pocket*>(w[2]));  // the link
      for (uint64_t i = 0; i < pointers; ++i) work.push_back(reinterpret_cast<Pocket*>(w[4 + i]));
    }
    live_.erase(it);
    // In this mode nothing enters the quarantine, so a second release is reported as a block never
    // made, unless a newer block has taken the same address.
    if (free_on_release_) {
      std::free(block);
      continue;
    }
    // Read before the fill, which overwrites nwords too.
    size_t bytes = size_t(block->nwords) * 8;
    std::memset(block, kPoison, bytes);
    quarantine_.emplace_back(block, bytes);
  }
}

void TestHost::release(Pocket* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_locked(block);
}

// Replaces what the local holds by a new four-word reference block: size, header, handle, type. It
// answers 1 on success and 0 on failure.
int32_t TestHost::store_object(int64_t handle, int64_t type, LOCALP* local) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (local == nullptr) {
    problems_.push_back("StoreObject without a local");
    return 0;
  }
  if (local->block != nullptr) release_locked(local->block);
  // Cleared before the allocation, so that a failure does not leave the local pointing at a
  // released block.
  local->block = nullptr;
  // Handle 0 without a type is the null reference: a reference block whose
  // handle word is 0 (ObjectOfRef then answers 0, no object).
  Pocket* p = allocate_locked(4, kObjRefHeader);
  if (p == nullptr) return 0;
  pocket_words(p)[2] = uint64_t(handle);
  pocket_words(p)[3] = uint64_t(type);
  if (handle != 0) stored_handles_.push_back(handle);
  if (type != 0) stored_handles_.push_back(type);
  // find_object searches this list. release_locked does not remove entries from it, so each one
  // must be checked against live_ before it is read.
  if (handle != 0) object_blocks_.push_back(p);
  local->block = p;
  return 1;
}

// An answer of 0 can mean the null reference or a rejected block; only the problem list tells them
// apart.
int64_t TestHost::object_of_ref(Pocket* reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++object_of_ref_calls_;
  if (reference == nullptr || (reference->header & 0xFFFF) != kObjRefHeader || live_.count(reference) == 0) {
    problems_.push_back("ObjectOfRef of a block that is not a live reference");
    return 0;
  }
  return int64_t(pocket_words(reference)[2]);
}

// Unlike store_object it leaves the type word at zero and adds nothing to stored_handles_. The
// returned block belongs to the caller.
Pocket* TestHost::new_reference(int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Pocket* p = allocate_locked(4, kObjRefHeader);
  if (p == nullptr) return nullptr;
  pocket_words(p)[2] = uint64_t(handle);
  if (handle != 0) object_blocks_.push_back(p);
  return p;
}

Pocket* TestHost::find_object(int64_t handle, LOCALP* local) {
  // The bridge hands a new handle for an object each time; the host knows the
  // object when one of its references holds a handle to the same object,
  // which the bridge's Equality call-in (entry 38) tells. Asked outside the
  // lock: the call-in runs managed code.
  std::vector<std::pair<Pocket*, int64_t>> candidates;
  using Equality = int32_t (*)(sKelvroInterfaces*, int64_t, int64_t);
  Equality same = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Pocket* p : object_blocks_) {
      if (live_.count(p) != 0) candidates.emplace_back(p, int64_t(pocket_words(p)[2]));
    }
    // Starts from the newest registration and passes over refused ones, which have no table.
    for (auto it = registrations_.rbegin(); it != registrations_.rend() && same == nullptr; ++it) {
      if (it->table != nullptr) same = reinterpret_cast<Equality>(it->table[38]);
    }
  }
  Pocket* found = nullptr;
  for (auto& c : candidates) {
    // An equal handle settles the match without a call-in, and it is the only test when no table
    // is registered.
    if (c.second == handle || (same != nullptr && same(&record_, c.second, handle) == 1)) {
      found = c.first;
      break;
    }
  }
  if (found == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again because the lock was open during the call-ins, and the block may have been
  // released meanwhile.
  if (live_.count(found) == 0) return nullptr;
  // Without a local the block is only reported: no owner is added, so the caller must not release
  // it.
  if (local != nullptr) {
    if (local->block != nullptr) release_locked(local->block);
    found->header += uint64_t(1) << 16;  // the local is a second owner
    local->block = found;
  }
  return found;
}

void TestHost::take_exception(int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  exceptions_.push_back(handle);
}

// locals_ works as a stack, and pop_local accepts only the local pushed last. link[0] holds the
// host while the local is registered. A null or repeated local is reported and changes nothing.
void TestHost::push_local(LOCALP* local) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (local == nullptr) {
    problems_.push_back("PushLocal of null");
    return;
  }
  if (std::find(locals_.begin(), locals_.end(), local) != locals_.end()) {
    problems_.push_back("PushLocal of a local already registered");
    return;
  }
  local->link[0] = this;
  locals_.push_back(local);
}

// With `keep` the local goes on holding its block but is no longer registered, so
// move_registered_locked passes it by; otherwise the block is released. A pop out of order is
// reported and leaves stack and local as they were.
void TestHost::pop_local(LOCALP* local, bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (locals_.empty() || locals_.back() != local) {
    problems_.push_back(keep ? "PopLocalKeep of a local that is not the latest" : "PopLocal of a local that is not the latest");
    return;
  }
  locals_.pop_back();
  local->link[0] = nullptr;
  if (!keep) {
    release_locked(local->block);
    local->block = nullptr;
  }
}

// Only the metadata interface can be had here. One shared object serves all queries, so
// metadata_outstanding_ is what tracks references: each success must be matched by one release.
int32_t TestHost::query_memory(const KelvroIid* iid, void** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out == nullptr) {
    problems_.push_back("QueryInterface without an out pointer");
    return int32_t(0x80004003);  // E_POINTER
  }
  if (iid == nullptr || std::memcmp(iid, &IID_IKelvroMetaData, sizeof(KelvroIid)) != 0) {
    *out = nullptr;
    return int32_t(0x80004002);  // E_NOINTERFACE
  }
  ++metadata_outstanding_;
  *out = static_cast<IKelvroMetaData*>(&metadata_);
  return 0;
}

// Returns the references still out. At zero it reports the extra release instead of letting the
// count go negative.
uint32_t TestHost::release_metadata() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (metadata_outstanding_ == 0) {
    problems_.push_back("IKelvroMetaData released more often than obtained");
    return 0;
  }
  return uint32_t(--metadata_outstanding_);
}

// Every query is logged, whatever its answer, with a null name logged as empty. Use after the last
// release is recorded as a problem but still answered.
int32_t TestHost::is_installed(const char16_t* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (metadata_outstanding_ == 0) problems_.push_back("IsInstalled on a released IKelvroMetaData");
  std::u16string n = name != nullptr ? name : u"";
  installed_queries_.push_back(n);
  if (n == u"Installed.Assembly" || installed_.count(n) != 0) return 1;
  // The function runs with mutex_ held, so it must not call host methods that take the lock.
  return pretend_installed_ && pretend_installed_(n) ? 1 : 0;
}

// Empties the local without touching locals_, so it suits registered and unregistered locals
// alike, and a registered one still has to be popped.
void TestHost::release_local(LOCALP* local) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (local == nullptr) {
    problems_.push_back("ReleaseLocal of null");
    return;
  }
  release_locked(local->block);
  local->block = nullptr;
}

}  // namespace bridge_host

using bridge_host::TestHost;

extern "C" {
TestHost* bridge_test_host_new(void) { return new TestHost(); }
void bridge_test_host_delete(TestHost* host) { delete host; }
sKelvroInterfaces* bridge_test_host_interfaces(TestHost* host) { return host->interfaces(); }
int32_t bridge_test_host_registrations(TestHost* host) { return int32_t(host->registrations().size()); }
// -1 stands for an index out of range as well as for a list that did not end in null.
int32_t bridge_test_host_entries(TestHost* host, int32_t registration) {
  auto r = host->registrations();
  if (registration < 0 || size_t(registration) >= r.size()) return -1;
  return r[registration].terminated ? int32_t(r[registration].entries.size()) : -1;
}
// Printing does not clear the list, so a second call prints the same problems again and counts
// them again.
int32_t bridge_test_host_problems(TestHost* host) {
  auto p = host->problems();
  for (const auto& s : p) std::fprintf(stderr, "bridge test host: %s\n", s.c_str());
  return int32_t(p.size());
}
int64_t bridge_test_host_live_blocks(TestHost* host) { return int64_t(host->live_blocks()); }
int64_t bridge_test_host_local_depth(TestHost* host) { return int64_t(host->local_depth()); }
// Runs the entry on the calling thread, unlike bridge_test_interp_call_here, which goes through
// the interpreter thread. A null table or an index outside 0 to 81 gives INT64_MIN.
int64_t bridge_test_host_call(void* table, int32_t k, int64_t a0, int64_t a1, int64_t a2) {
  if (table == nullptr || k < 0 || k >= 82) return INT64_MIN;
  auto fn = reinterpret_cast<int64_t (*)(int64_t, int64_t, int64_t)>(static_cast<void**>(table)[k]);
  return fn(a0, a1, a2);
}
}
