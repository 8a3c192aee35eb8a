// The stand-in interpreter engine that exported workspaces load: a native
// library exporting Kelvro_GetIKelvro, built under the release and debug
// engine names (and once without the export, for the loader's failure path).
//
// Behind IKelvro sits the bridge's test host (answering QueryInterface for the
// other interfaces, and EngineReady as KELVRO_ENGINE_READY says: "0" answers
// 0) and one stand-in interpreter thread. It serves 7 (load a workspace), 5
// (create an instance) and 33 (unload a domain) on its own thread; 1 (call a
// function) and 41 (access a field) it runs through PerformRequest on the
// calling .NET thread. (Served on the engine's thread, they would make it call
// the bridge's entry points, which attach it to the runtime, and the end of a
// program started by `mono` then waits for it forever. The test host serves
// them on its interpreter thread in the bridge's native tests.)
//
// Workspace format (the engine's own; the bytes of the assembly's
// BinaryAttribute), one entry per line, words separated by blanks:
//   class NAME INDEX            the APL class NAME has index INDEX
//   instance INDEX NUMBER       instances of class INDEX get the number NUMBER
//   fn INDEX NAME return INT    returns the integer
//   fn INDEX NAME text WORD     returns the text
//   fn INDEX NAME echo          returns its first argument
//   fn INDEX NAME args          returns what it received as text: "null",
//                               "array N", "value V" (an integer), "value"
//   fn INDEX NAME setref INTS   sets its one argument's (a Kelvro.ByRef's) Value
//                               to the integer (one) or the integer vector
//   fn INDEX NAME throw WORDS   fails with an exception of that message
//   fn INDEX NAME status N      fails with status N (-1 missing, -2 out of scope)
// A function that is not listed fails with status -1. Field accesses (41)
// look up the field name as a function.
//
// Log: when KELVRO_ENGINE_LOG names a file, one JSON line is appended per
// Kelvro_GetIKelvro (this library's path, the calls counted in this library)
// and per request (its code and the fields read). A library loaded through a
// descriptor ("/proc/self/fd/N") logs the path of the file that descriptor
// was opened by, without the " (deleted)" of a name removed since, as
// "path"; "self" is the name dladdr gives this library, as an engine
// that looks for files beside itself reads it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/thread_map.h"
#include "hosts/bridge_host/interpreter_thread.h"
#include "hosts/bridge_host/test_host.h"

namespace {

using bridge_host::CallbackScript;
using bridge_host::CallbackSeen;

std::string utf8(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) {
    if (c < 0x80) r.push_back(char(c));
    else if (c < 0x800) r += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else r += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return r;
}

std::u16string text(const char16_t* p) { return p == nullptr ? std::u16string() : std::u16string(p); }

struct Function {
  std::string kind, value;
};

struct Engine {
  std::mutex mutex;
  bridge_host::TestHost host;
  std::unique_ptr<bridge_host::InterpreterThread> thread;
  std::map<std::string, int32_t> classes;
  std::map<int64_t, int64_t> instances;                          // class -> instance number
  std::map<std::pair<int64_t, std::string>, Function> functions;  // (class, name)
  std::map<int64_t, int64_t> class_of_instance;
};

Engine& engine() {
  static Engine* e = new Engine();  // lives as long as the process
  return *e;
}

int g_get_calls = 0;

void log_line(const nlohmann::json& j) {
  const char* file = std::getenv("KELVRO_ENGINE_LOG");
  if (file == nullptr || *file == 0) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fputs((j.dump() + "\n").c_str(), f);
    std::fclose(f);
  }
}

std::string loader_name() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&loader_name), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

std::string own_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&own_path), &info) == 0 || info.dli_fname == nullptr) return "";
  const std::string name = info.dli_fname;
  if (name.rfind("/proc/self/fd/", 0) != 0) return name;
  char target[4096];
  const ssize_t n = readlink(name.c_str(), target, sizeof target - 1);
  if (n <= 0) return name;
  std::string path(target, size_t(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

void load_workspace(Engine& e, const std::string& ws) {
  std::istringstream lines(ws);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "class") {
      std::string name;
      int32_t index = 0;
      words >> name >> index;
      e.classes[name] = index;
    } else if (what == "instance") {
      int64_t klass = 0, number = 0;
      words >> klass >> number;
      e.instances[klass] = number;
    } else if (what == "fn") {
      int64_t klass = 0;
      Function f;
      std::string name;
      words >> klass >> name >> f.kind;
      std::getline(words, f.value);
      if (!f.value.empty() && f.value[0] == ' ') f.value.erase(0, 1);
      e.functions[{klass, name}] = f;
    }
  }
}

using ObjectToPockFn = Pocket* (*)(sKelvroInterfaces*, int64_t, int32_t);
using IsMemberFn = int32_t (*)(sKelvroInterfaces*, int64_t, int64_t, const char16_t*, int32_t*, int64_t*, int32_t);
using SetPropertyFn = int32_t (*)(sKelvroInterfaces*, int64_t, int64_t, LOCALP*, int32_t);
using DestroyFn = int32_t (*)(int64_t, int32_t);

// The engine's answer to one request.
CallbackScript answer(const CallbackSeen& seen) {
  Engine& e = engine();
  nlohmann::json j = {{"event", "request"}, {"code", seen.code}};
  CallbackScript s;
  std::lock_guard<std::mutex> lock(e.mutex);
  switch (seen.code) {
    case TM_LOAD: {
      const uint8_t* record = reinterpret_cast<const uint8_t*>(seen.parameter);
      auto word = [record](int offset) { int64_t v; std::memcpy(&v, record + offset, 8); return v; };
      int32_t length, isolation;
      std::memcpy(&length, record + 8, 4);
      std::memcpy(&isolation, record + 80, 4);
      std::string ws(reinterpret_cast<const char*>(word(0)), size_t(length));
      load_workspace(e, ws);
      std::string klass = utf8(text(reinterpret_cast<const char16_t*>(word(48))));
      auto found = e.classes.find(klass);
      s.class_index_answer = found == e.classes.end() ? 0 : found->second;
      j["ws_length"] = length;
      j["ws_name"] = utf8(text(reinterpret_cast<const char16_t*>(word(40))));
      j["class_name"] = klass;
      j["domain"] = utf8(text(reinterpret_cast<const char16_t*>(word(64))));
      j["assembly_handle"] = word(16) != 0;
      j["type_handle"] = word(24) != 0;
      j["reserved"] = word(32);
      j["class_index_cell"] = word(56) != 0;
      j["table"] = word(72) != 0;
      j["isolation"] = isolation;
      j["class_index"] = s.class_index_answer;
      break;
    }
    case TM_CREATE_INSTANCE: {
      auto found = e.instances.find(seen.instance);
      s.instance_answer = found == e.instances.end() ? 0 : found->second;
      if (s.instance_answer != 0) e.class_of_instance[s.instance_answer] = seen.instance;
      j["template"] = seen.instance;
      j["object_handle"] = seen.target != 0;
      j["instance"] = s.instance_answer;
      break;
    }
    case TM_UNLOAD_DOMAIN:
      j["domain"] = utf8(seen.name);
      j["assembly"] = utf8(seen.second_name);
      break;
    default: {
      j["name"] = utf8(seen.name);
      if (seen.has_property) j["property"] = utf8(seen.property);
      j["instance"] = seen.instance;
      j["class"] = seen.class_number;
      j["arguments"] = seen.arguments != 0;
      auto found = e.functions.find({seen.class_number, utf8(seen.name)});
      if (found == e.functions.end()) {
        s.end = CallbackScript::kFailed29;
        s.status = -1;
        break;
      }
      const Function& f = found->second;
      s.end = CallbackScript::kResult3;
      if (f.kind == "return") {
        int32_t v = std::atoi(f.value.c_str());
        s.value = [v](bridge_host::TestHost& h) {
          Pocket* p = h.new_array(ET_INT32, 0, 1);
          *static_cast<int32_t*>(arraystart(p)) = v;
          return p;
        };
      } else if (f.kind == "text") {
        std::u16string t(f.value.begin(), f.value.end());
        s.value = [t](bridge_host::TestHost& h) { return h.new_char_vector(t.data(), int64_t(t.size())); };
      } else if (f.kind == "echo") {
        int64_t arguments = seen.arguments;
        void** table = static_cast<void**>(seen.table);
        s.value = [arguments, table](bridge_host::TestHost& h) -> Pocket* {
          if (arguments == 0 || table == nullptr) return nullptr;
          Pocket* all = reinterpret_cast<ObjectToPockFn>(table[57])(h.interfaces(), arguments, 0);
          if (all == nullptr || pocket_type(all) != ET_NESTED || pocket_dims(all)[0] == 0) return all;
          // The first argument: detached from the list, which is released.
          Pocket* first = array_items(all)[0];
          first->header += uint64_t(1) << 16;
          h.release(all);
          return first;
        };
      } else if (f.kind == "args") {
        // What the function received: "null", "array N" (an object array
        // of N), "value V" (one integer) or "value" (anything else).
        int64_t arguments = seen.arguments;
        void** table = static_cast<void**>(seen.table);
        s.value = [arguments, table](bridge_host::TestHost& h) -> Pocket* {
          std::u16string t = u"null";
          if (arguments != 0 && table != nullptr) {
            Pocket* all = reinterpret_cast<ObjectToPockFn>(table[57])(h.interfaces(), arguments, 0);
            t = u"value";
            if (all != nullptr && pocket_kind(all) != 5 && pocket_type(all) == ET_NESTED) {
              std::string n = std::to_string(pocket_dims(all)[0]);
              t = u"array " + std::u16string(n.begin(), n.end());
            } else if (all != nullptr && pocket_kind(all) != 5 && pocket_type(all) == ET_INT32 && pocket_rank(all) == 0) {
              std::string v = std::to_string(*static_cast<int32_t*>(arraystart(all)));
              t = u"value " + std::u16string(v.begin(), v.end());
            }
            if (all != nullptr) h.release(all);
          }
          return h.new_char_vector(t.data(), int64_t(t.size()));
        };
      } else if (f.kind == "setref") {
        // Assigns the integer to the Value of its one argument, a
        // Kelvro.ByRef, as APL code assigns to a property: the member
        // through IsMember, the assignment through SetProperty.
        std::vector<int32_t> v;
        std::istringstream numbers(f.value);
        for (int32_t n; numbers >> n;) v.push_back(n);
        int64_t arguments = seen.arguments;
        void** table = static_cast<void**>(seen.table);
        s.value = [v, arguments, table](bridge_host::TestHost& h) -> Pocket* {
          if (arguments == 0 || table == nullptr) return nullptr;
          int32_t syntax = 0;
          int64_t list = 0;
          reinterpret_cast<IsMemberFn>(table[5])(h.interfaces(), arguments, 0, u"Value", &syntax, &list, 0);
          LOCALP value{h.new_array(ET_INT32, v.size() == 1 ? 0 : 1, int64_t(v.size())), {}};
          std::memcpy(arraystart(value.block), v.data(), v.size() * 4);
          reinterpret_cast<SetPropertyFn>(table[10])(h.interfaces(), arguments, list, &value, 0);
          h.release(value.block);
          reinterpret_cast<DestroyFn>(table[7])(list, 0);
          return nullptr;
        };
      } else if (f.kind == "throw") {
        s.end = CallbackScript::kException;
        s.exception_message = std::u16string(f.value.begin(), f.value.end());
      } else if (f.kind == "status") {
        s.end = CallbackScript::kFailed29;
        s.status = std::atoi(f.value.c_str());
      }
      break;
    }
  }
  log_line(j);
  return s;
}

}  // namespace

#ifdef KELVRO_ENGINE_NO_EXPORT
#define ENGINE_EXPORT extern "C"
#else
#define ENGINE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ENGINE_EXPORT IKelvro* Kelvro_GetIKelvro() {
  Engine& e = engine();
  int calls;
  {
    std::lock_guard<std::mutex> lock(e.mutex);
    calls = ++g_get_calls;
    if (!e.thread) {
      const char* ready = std::getenv("KELVRO_ENGINE_READY");
      e.host.serve_as_engine(ready != nullptr && std::strcmp(ready, "0") == 0 ? 0 : 1);
      e.host.perform_callbacks(false);
      e.host.perform_calls_only(true);
      e.thread = std::make_unique<bridge_host::InterpreterThread>(e.host, nullptr, 1);
      e.thread->script_source(answer);
    }
  }
  log_line({{"event", "GetIKelvro"}, {"path", own_path()}, {"self", loader_name()}, {"count", calls}});
  return e.host.interfaces()->kelvro;
}
