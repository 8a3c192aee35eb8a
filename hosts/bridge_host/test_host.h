// The bridge's test host: a C++ implementation of the host interfaces that
// records everything the bridge does with them, so tests can check it.
//
// - Allocator: blocks made by NewArray, NewCharVector and StoreObject are
//   tracked; a release lowers the reference-count byte (bits 16-23 of the
//   header) when it is nonzero, else poisons the block (0xDD) and keeps it in
//   quarantine so a later use shows. Releasing a block twice, or one the host
//   never made, is a problem. On request every allocation first moves the
//   blocks of the registered locals (see move_on_allocate).
// - Locals: a registry of pushed LOCALP records; a pop that is not of the top
//   record is a problem.
// - Objects: StoreObject makes a reference block (kind 5, low 16 header bits
//   0x58D5) holding the handle in word 2, numbers the object and keeps the
//   handle (the host owns it); handle 0 gives the null reference (handle word
//   0). ObjectOfRef reads word 2 back. FindObject recognises an object it
//   holds through the bridge's Equality call-in. TakeException keeps
//   exception handles.
// - Output lines and call-in registrations are captured.
// - IKelvroMetaData comes from the memory manager's QueryInterface; its uses
//   and releases are counted; IsInstalled answers 1 for "Installed.Assembly".
// - Calls (test_host_calls.cpp): PrepareSimple marks header bits 12-13;
//   PrepareArgList turns a simple vector of several elements into the nested
//   list of its scalars; function representations (kind 3) made by
//   new_function (kind 3, or the 20805 form), reached directly or through
//   kind-9 blocks made by new_indirect, answer FunctionNameOf; KeepAbort
//   answers a set value.
// - Instances and events: InstanceObject answers the handle set for an
//   instance number; SetEventTable keeps the table handle per object number
//   (the host owns it) and counts the registrations.
// - Metadata: NewRecord makes records (can be told to fail at its Nth call);
//   NamespaceOf keeps one namespace record per module and name, linked into
//   the module record's byte 40; InstallAssembly keeps the assembly record
//   (the installed tree); IsInstalled answers 1 for installed names and for
//   "Installed.Assembly".
// - Every slot the bridge has no business calling records a problem when called.
//
// Thread-safe (one mutex). A C interface at the end lets a managed program use
// it too. Tested through tests/bridge.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/host_interfaces.h"

namespace bridge_host {

class InterpreterThread;

struct OutputLine {
  char kind;  // 'I' info, 'W' warning, 'E' error
  int32_t indent;
  std::u16string text;
};

struct Registration {
  std::vector<void*> entries;  // the entry points in the order received
  bool terminated = false;     // the argument after the 82nd was null
  void** table = nullptr;      // what RegisterCallIns returned
};

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  sKelvroInterfaces* interfaces() { return &record_; }

  // Observations (copies, taken under the lock).
  std::vector<std::string> problems() const;
  std::vector<OutputLine> lines() const;
  std::vector<Registration> registrations() const;
  std::vector<void*> released_tables() const;
  std::vector<int64_t> stored_handles() const;
  std::vector<int64_t> exceptions() const;
  size_t live_blocks() const;
  size_t local_depth() const;
  // IKelvroMetaData: handed out by the memory manager's QueryInterface.
  int metadata_outstanding() const;               // obtained and not yet released
  std::vector<std::u16string> installed_queries() const;  // names given to IsInstalled

  // Stand-in interpreter threads (interpreter_thread.h) register here. A
  // request posted by a synchronisation thread goes to the interpreter thread
  // that owns it; any other goes to the first one attached, which runs it
  // through PerformRequest (`perform` true) or on its own thread.
  void attach_interpreter(InterpreterThread* t);
  void detach_interpreter(InterpreterThread* t);
  void perform_callbacks(bool perform);
  // With `perform` false: codes 1 and 41 through PerformRequest all the same.
  void perform_calls_only(bool calls_only);
  ThreadMap* post_request(uint32_t os_thread, int32_t code, ThreadMap* request);
  int64_t perform_request(ThreadMap* record);

  // As an engine: IKelvro's QueryInterface answers the other interfaces by
  // their identifiers, and EngineReady answers `ready`.
  void serve_as_engine(int32_t ready);
  int32_t query_interface(const KelvroIid* iid, void** out);
  int32_t engine_ready() const;

  // While held, NewArray blocks its caller (in native code) until released;
  // `wait_held` waits up to the time given for a caller to be blocked there.
  void hold_new_array(bool hold);
  bool wait_held(int timeout_ms);

  // Frees released blocks at once instead of poisoning and keeping them
  // (for benchmarks: a long run would otherwise only ever take new memory).
  void free_on_release(bool on);
  // Moves the block of every registered local (simple or nested, one owner)
  // to new memory at each allocation, poisoning the old copy: shows a caller
  // that kept a block's address across an allocation.
  void move_on_allocate(bool on);
  size_t blocks_moved() const;

  // Calls and metadata (test_host_calls.cpp).
  // A function representation: header `form` (kKindFunction, or kFunctionMark
  // for the 20805 form), word 2 the instance, word 3 the class, then the name.
  Pocket* new_function(const std::u16string& name, int64_t instance, int64_t klass, uint64_t form = 3);
  // A kind-9 block whose first data word (byte 16) is `to` (any address; a
  // block of the host's is released with it).
  Pocket* new_indirect(Pocket* to);
  // The handle InstanceObject answers for the instance number (0: none).
  void set_instance_object(int64_t instance, int64_t handle);
  // The event table handle kept for the object number (0: none), and the
  // number of SetEventTable calls.
  int64_t event_table(int64_t object_number) const;
  int event_table_registrations() const;
  void set_keep_abort(int32_t answer);
  int keep_abort_calls() const;
  int prepare_simple_calls() const;
  // NewRecord answers null at its nth call from now (1 = the next); 0: never.
  void fail_record_at(int n);
  int records_made() const;
  // The installed assembly record of that name, or null; the installed names.
  Pocket* installed(const std::u16string& name) const;
  std::vector<std::u16string> installed_names() const;
  // Names for which IsInstalled answers 1 without an installed tree.
  void pretend_installed(std::function<bool(const std::u16string&)> test);

  void prepare_simple(Pocket* block);
  void prepare_arg_list(LOCALP* local, Pocket* simple);
  Pocket* function_name_of(LOCALP* local, int64_t* instance, int64_t* klass);
  int64_t instance_object(int64_t instance);
  void set_event_table(int64_t object_number, int64_t table);
  int32_t keep_abort();
  Pocket* new_record(int32_t kind, int64_t words, int64_t pointer_words);
  int32_t install_assembly(LOCALP* record);
  int32_t namespace_of(Pocket* module, LOCALP* name);

  // Workspace exports (test_host_export.cpp): ResolveTypeName replaces a
  // name of its table by the .NET name given and answers the table's value
  // (nonzero: search the assembly list); TemplateNamespace answers the handle
  // set for a class number and name; InterfaceTypeOf the type handle set for
  // an identifier; 0 for anything not set. Records of kind 5 for the
  // interpreter's list nodes and definitions (export_records.h).
  void set_type_name(const std::u16string& apl, const std::u16string& net, int32_t in_assemblies);
  void set_template_namespace(int64_t klass, const std::u16string& name, int64_t handle);
  void set_interface_type(int64_t id, int64_t handle);
  int32_t resolve_type_name(LOCALP* local);
  int64_t template_namespace(int64_t klass, const char16_t* name);
  int64_t interface_type_of(void* id);
  Pocket* new_export_record(int64_t words);
  // Forgets the output lines written so far.
  void clear_lines();

  // Makes RegisterCallIns answer null from now on (a host that refuses).
  void refuse_registration(bool refuse);

  // Allocator, also for tests that hand blocks to the bridge.
  Pocket* new_array(int32_t type, int32_t rank, int64_t count);
  void release(Pocket* block);

  // Problem recording (used by the slot functions).
  void problem(std::string what);

  // Slot implementations (public so the C-style slot functions can reach them).
  void* register_call_ins(va_list args);
  void release_call_ins(void** table);
  void write_line(char kind, int32_t indent, const char16_t* text);
  int32_t store_object(int64_t handle, int64_t type, LOCALP* local);
  Pocket* find_object(int64_t handle, LOCALP* local);
  int64_t object_of_ref(Pocket* reference);
  // A reference block for a handle (the host owns the handle from then on),
  // as the interpreter would hand the bridge one; handle 0 is no object.
  Pocket* new_reference(int64_t handle);
  size_t object_of_ref_calls() const;
  void take_exception(int64_t handle);
  void push_local(LOCALP* local);
  void pop_local(LOCALP* local, bool keep);
  void release_local(LOCALP* local);
  Pocket* new_char_vector(const char16_t* units, int64_t count);
  int32_t query_memory(const KelvroIid* iid, void** out);
  uint32_t release_metadata();
  int32_t is_installed(const char16_t* name);

  // The interface objects: the slot table pointer, then the host.
  struct KelvroObj : IKelvro { TestHost* host; };
  struct ObjectsObj : IKelvroObjects { TestHost* host; };
  struct MemoryObj : IKelvroMemoryManager { TestHost* host; };
  struct TransObj : IKelvroTranslate { TestHost* host; };
  struct SyncObj : IKelvroSync { TestHost* host; };
  struct MetaDataObj : IKelvroMetaData { TestHost* host; };

 private:
  void install_call_slots();  // test_host_calls.cpp
  void install_export_slots();  // test_host_export.cpp
  Pocket* allocate_locked(uint64_t words, uint64_t header);
  void move_registered_locked();
  void release_locked(Pocket* block);

  mutable std::mutex mutex_;
  IKelvroVtbl kelvro_vtbl_{};
  IKelvroObjectsVtbl objects_vtbl_{};
  IKelvroMemoryManagerVtbl memory_vtbl_{};
  IKelvroTranslateVtbl trans_vtbl_{};
  IKelvroSyncVtbl sync_vtbl_{};
  IKelvroMetaDataVtbl metadata_vtbl_{};
  KelvroObj kelvro_{};
  ObjectsObj objects_{};
  MemoryObj memory_{};
  TransObj trans_{};
  SyncObj sync_{};
  MetaDataObj metadata_{};
  sKelvroInterfaces record_{};

  std::vector<std::string> problems_;
  std::vector<OutputLine> lines_;
  std::vector<Registration> registrations_;
  std::vector<void*> released_tables_;
  std::vector<int64_t> stored_handles_;
  std::vector<Pocket*> object_blocks_;  // index = object number - 1
  std::vector<int64_t> exceptions_;
  std::set<Pocket*> live_;
  std::vector<std::pair<Pocket*, size_t>> quarantine_;
  std::vector<LOCALP*> locals_;
  std::map<std::u16string, std::pair<std::u16string, int32_t>> type_names_;
  std::map<std::pair<int64_t, std::u16string>, int64_t> templates_;
  std::map<int64_t, int64_t> interface_types_;
  bool refuse_registration_ = false;
  int32_t engine_ready_ = 1;
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool hold_ = false;
  int held_ = 0;
  std::vector<InterpreterThread*> interpreters_;
  bool perform_callbacks_ = true;
  bool perform_calls_only_ = false;
  int metadata_outstanding_ = 0;
  size_t object_of_ref_calls_ = 0;
  std::vector<std::u16string> installed_queries_;
  bool free_on_release_ = false;
  bool move_on_allocate_ = false;
  size_t blocks_moved_ = 0;
  int32_t keep_abort_answer_ = 0;
  int keep_abort_calls_ = 0;
  int prepare_simple_calls_ = 0;
  int record_failure_countdown_ = 0;
  int records_made_ = 0;
  std::map<std::u16string, Pocket*> installed_;
  std::map<int64_t, int64_t> instance_objects_;
  std::map<int64_t, int64_t> event_tables_;
  int event_table_registrations_ = 0;
  std::map<std::pair<Pocket*, std::u16string>, Pocket*> namespaces_;
  std::function<bool(const std::u16string&)> pretend_installed_;
};

// Array blocks the host makes beside simple and nested ones.
inline constexpr uint64_t kKindFunction = 3;  // a function representation
inline constexpr uint64_t kKindRecord = 10;   // a metadata record
inline constexpr uint64_t kKindIndirect = 9;  // points at the next block (byte 16)
inline constexpr uint64_t kFunctionMark = 20805;  // low 16 header bits of the other function form

}  // namespace bridge_host

// C interface (for managed test programs): an opaque host.
extern "C" {
bridge_host::TestHost* bridge_test_host_new(void);
void bridge_test_host_delete(bridge_host::TestHost* host);
sKelvroInterfaces* bridge_test_host_interfaces(bridge_host::TestHost* host);
int32_t bridge_test_host_registrations(bridge_host::TestHost* host);
int32_t bridge_test_host_entries(bridge_host::TestHost* host, int32_t registration);
int32_t bridge_test_host_problems(bridge_host::TestHost* host);
int64_t bridge_test_host_live_blocks(bridge_host::TestHost* host);
int64_t bridge_test_host_local_depth(bridge_host::TestHost* host);
// Calls entry k of a call-in table from native code with three 64-bit arguments.
int64_t bridge_test_host_call(void* table, int32_t k, int64_t a0, int64_t a1, int64_t a2);
}
