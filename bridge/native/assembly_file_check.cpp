// The check of an assembly file a user hands the bridge, and of the files
// the runtime would load for it, before the runtime opens any of them
// (managed/AssemblyFiles.cs, through an internal call of assembly_hook.cpp;
// the preload hook there checks each reference it finds the same way).
//
// A file is opened once (never blocking: a FIFO is refused, not waited on),
// its kind and size taken from that descriptor, and its bytes mapped
// read-only from it and checked (assembly_check.h); the check touches the
// headers and the metadata, not the whole file. A file that does not
// exist, or that the caller may not read, is left to the runtime, which
// reports it as it always has. The runtime's installed assemblies (under
// its own folder, root's and writable by no one else) are never checked:
// only root can change them, and the runtime trusts them as it does its core
// library. Once its types are resolved the runtime loads the assemblies an
// assembly references and the modules its file table lists; those files are
// found where the runtime finds them (assembly_search.h: MONO_PATH's folders
// through the bridge's own hook, else beside the assembly under the
// runtime's names), checked too, and so are theirs, each once per call: a
// damaged one refuses the load of the assembly that would bring it in. A
// base class or interface that a type takes from another assembly must be a
// class or an interface there (found the same way, or in the class
// library's folder, forwards followed): the runtime does not survive one of
// the other kind.
//
// Files found sound are remembered by identity (device, inode, size, change
// and modification times), up to kRemembered of them, so loading the same
// unchanged file again costs one fstat per file. Only files whose times are
// more than two seconds old are remembered, so that a change within one
// tick of the file system's clock cannot pass for no change.
//
// The runtime reads the file again after the check, by its name: someone who
// can replace the file in between could hand it other bytes. That someone
// could equally have replaced it before the check; the check keeps damaged
// files from ending the process, it does not vouch for who wrote them.
//
// Export: netgate_CheckAssemblyFile. Tested by
// tests/bridge/bridge_damaged_assembly_test.cpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/native/assembly_check.h"
#include "bridge/native/assembly_file_check.h"
#include "bridge/native/assembly_search.h"
#include "winapi/unique_fd.h"
#include "winapi/utf_coder.h"

#define NETGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using netgate::AssemblyNeighbours;
using netgate::ImageRole;

constexpr size_t kRemembered = 512;

struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec changed, modified;
  ImageRole role;
  bool operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && role == o.role;
  }
};

// Sound files by identity, the most recently used first.
class Remembered {
 public:
  bool find(const Identity& id, AssemblyNeighbours* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->first == id)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      *out = entries_.front().second;
      return true;
    }
    return false;
  }
  void add(const Identity& id, const AssemblyNeighbours& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_front(id, n);
    if (entries_.size() > kRemembered) entries_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<Identity, AssemblyNeighbours>> entries_;
};

Remembered& remembered() {
  static Remembered r;
  return r;
}

// The type kinds of assemblies found for references, by identity, the most
// recently used first (kKindsRemembered of them).
constexpr size_t kKindsRemembered = 64;
class KnownKinds {
 public:
  std::shared_ptr<const netgate::TypeKinds> find(const Identity& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->first == id)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    return nullptr;
  }
  void add(const Identity& id, std::shared_ptr<const netgate::TypeKinds> kinds) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_front(id, std::move(kinds));
    if (entries_.size() > kKindsRemembered) entries_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<Identity, std::shared_ptr<const netgate::TypeKinds>>> entries_;
};

KnownKinds& known_kinds() {
  static KnownKinds k;
  return k;
}

// A regular file's bytes, mapped read-only from one descriptor: the check
// reads only the parts it needs (headers, metadata), so its memory does not
// grow with the file's size, and the pages are the file system's, which the
// runtime maps again itself for as long as the assembly lives.
class Mapped {
 public:
  Mapped(int fd, size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const uint8_t*>(p);
  }
  ~Mapped() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::span<const uint8_t> bytes() const { return data_ == nullptr ? std::span<const uint8_t>() : std::span(data_, size_); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_;
};

// Whether the file's times are old enough to tell a later change: a file
// changed again within the file system's clock tick could keep them, so a
// file changed in the last two seconds is checked again next time.
bool settled(const struct stat& st) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) > 2;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

class FileCheck {
 public:
  explicit FileCheck(std::string library) : library_(std::move(library)) {}

  // The reason the file at `path` (or one the runtime would load beside it)
  // must not be loaded; empty when nothing is wrong that the check can see.
  std::string check(const std::string& path, ImageRole role) {
    AssemblyNeighbours neighbours;
    std::string problem = one_file(path, role, &neighbours);
    if (problem.empty()) problem = beside(path, neighbours);
    if (problem.empty()) problem = externals(path, neighbours);
    return problem;
  }

 private:
  // Checks one file; fills in its neighbours when it is sound.
  std::string one_file(const std::string& path, ImageRole role, AssemblyNeighbours* neighbours) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return "";  // missing or unreadable: the runtime says so itself
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return std::string("it cannot be examined (") + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "";  // the runtime refuses a folder itself
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (!visited_.insert({st.st_dev, st.st_ino}).second) return "";
    if (netgate::installed_assembly(path, library_)) return "";
    Identity id{st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim, role};
    if (remembered().find(id, neighbours)) return "";
    Mapped map(fd.get(), size_t(st.st_size));
    if (!map.ok()) return std::string("it cannot be read (") + std::strerror(errno) + ")";
    netgate::AssemblyCheck result = netgate::check_assembly_image(map.bytes(), role);
    if (result.problem) return *result.problem;
    *neighbours = std::move(result.neighbours);
    if (settled(st)) remembered().add(id, *neighbours);
    return "";
  }

  // The files the runtime may load for the references and modules of the
  // assembly at `path`, each checked with theirs: a reference is found in
  // MONO_PATH's folders as the bridge's hook finds it (that file alone, the
  // hook searches there before the runtime does), else beside the assembly
  // under the names the runtime gives it there (assembly_search.h), and in
  // the culture's folder beside it.
  std::string beside(const std::string& path, const AssemblyNeighbours& n) {
    std::string folder = folder_of(path);
    for (const auto& ref : n.references) {
      if (strcasecmp(ref.name.c_str(), "mscorlib") == 0) continue;  // the runtime holds it already
      std::string culture = strcasecmp(ref.culture.c_str(), "neutral") == 0 ? "" : ref.culture;
      std::vector<std::string> candidates;
      std::string searched = netgate::find_in_search_folders(ref.name, culture);
      if (!searched.empty()) {
        candidates.push_back(searched);
      } else {
        for (const std::string& name : netgate::names_beside(ref.name)) {
          candidates.push_back(folder + "/" + name);
          if (!culture.empty()) candidates.push_back(folder + "/" + culture + "/" + name);
        }
      }
      for (const std::string& candidate : candidates) {
        std::string problem = check(candidate, ImageRole::kAssembly);
        if (!problem.empty()) return "it refers to " + ref.name + ", which the runtime would load from '" + candidate + "': " + problem;
      }
    }
    for (const std::string& module : n.modules) {
      std::string candidate = folder + "/" + module;
      std::string problem = check(candidate, ImageRole::kModule);
      if (!problem.empty()) return "its module '" + candidate + "' is damaged: " + problem;
    }
    return "";
  }

  // The file the runtime would take an assembly of that name from, for a
  // type of it: beside the assembly that refers to it, else in the class
  // library's folder (or its facades); empty when there is none.
  std::string locate(const std::string& folder, const std::string& assembly) const {
    std::vector<std::string> candidates;
    std::string searched = netgate::find_in_search_folders(assembly, "");
    if (!searched.empty()) return searched;
    if (strcasecmp(assembly.c_str(), "mscorlib") != 0)
      for (const std::string& name : netgate::names_beside(assembly)) candidates.push_back(folder + "/" + name);
    if (!library_.empty()) {
      candidates.push_back(library_ + "/" + assembly + ".dll");
      candidates.push_back(library_ + "/Facades/" + assembly + ".dll");
    }
    for (const std::string& c : candidates) {
      struct stat st;
      if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
    }
    return "";
  }

  std::shared_ptr<const netgate::TypeKinds> kinds_of(const std::string& file) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Identity id{st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim, ImageRole::kAssembly};
    if (auto known = known_kinds().find(id)) return known;
    Mapped map(fd.get(), size_t(st.st_size));
    if (!map.ok()) return nullptr;
    std::optional<netgate::TypeKinds> kinds = netgate::read_type_kinds(map.bytes());
    if (!kinds) return nullptr;
    auto shared = std::make_shared<const netgate::TypeKinds>(std::move(*kinds));
    if (settled(st)) known_kinds().add(id, shared);
    return shared;
  }

  // Whether the type of that name in that assembly (forwards followed) is
  // an interface; nothing when it cannot be found (the runtime then fails to
  // load the type, which it reports).
  std::optional<bool> interface_of(const std::string& folder, std::string assembly, const std::string& full) {
    std::string top = full.substr(0, full.find('/'));
    for (int forwards = 0; forwards < 8; ++forwards) {
      std::shared_ptr<const netgate::TypeKinds> kinds = kinds_in(folder, assembly);
      if (!kinds) return std::nullopt;
      auto found = kinds->interface.find(full);
      if (found != kinds->interface.end()) return found->second;
      auto forward = kinds->forwarded.find(top);
      if (forward == kinds->forwarded.end()) return std::nullopt;
      assembly = forward->second;
    }
    return std::nullopt;
  }

  // The kinds of the assembly of that name seen from `folder`, found once per call.
  std::shared_ptr<const netgate::TypeKinds> kinds_in(const std::string& folder, const std::string& assembly) {
    auto key = std::make_pair(folder, assembly);
    auto found = found_.find(key);
    if (found != found_.end()) return found->second;
    std::string file = locate(folder, assembly);
    std::shared_ptr<const netgate::TypeKinds> kinds = file.empty() ? nullptr : kinds_of(file);
    found_[key] = kinds;
    return kinds;
  }

  std::string externals(const std::string& path, const AssemblyNeighbours& n) {
    std::string folder = folder_of(path);
    for (const auto& e : n.externals) {
      std::optional<bool> interface = interface_of(folder, e.assembly, e.full_name);
      if (interface && *interface != e.interface)
        return "one of its types takes " + e.full_name + " of " + e.assembly + (e.interface ? " for an interface" : " for a base class") +
               ", and it is " + (*interface ? "an interface" : "a class");
    }
    return "";
  }

  std::string library_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const netgate::TypeKinds>> found_;
};

}  // namespace

namespace {
std::mutex g_library_mutex;
std::string g_library;
}  // namespace

void netgate::set_class_library(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  g_library = folder;
}

std::string netgate::class_library() {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  return g_library;
}

std::string netgate::check_assembly_file(const std::string& path, const std::string& library) {
  return FileCheck(library).check(path, ImageRole::kAssembly);
}

// Checks the assembly file at `path` before the runtime loads it; `library`
// is the runtime's class-library folder (where it finds the assemblies of
// the references it does not find beside the file), null for the one the
// runtime runs with. Answers 0
// when nothing stands against loading it (a missing or unreadable file is
// the runtime's to report), else the length of the sentence written to
// `message` (at most `units` - 1 units and a terminator, cut if longer) that
// says why it must not be loaded.
NETGATE_EXPORT int32_t netgate_CheckAssemblyFile(const char16_t* path, const char16_t* library, char16_t* message,
                                                 int32_t units) {
  std::u16string text;
  std::string file, folder;
  try {
    if (path == nullptr) return 0;
    if (library != nullptr) utf16_to_utf8_exact(library, folder);
    else folder = netgate::class_library();
    if (!utf16_to_utf8_exact(path, file)) {
      text = u"The file name cannot be written in UTF-8, so the assembly is not loaded.";
    } else {
      std::string problem = netgate::check_assembly_file(file, folder);
      if (problem.empty()) return 0;
      text = utf8_to_utf16("The file '" + file + "' is not a valid assembly: " + problem + ".");
    }
  } catch (const std::bad_alloc&) {
    text = u"The assembly could not be checked (out of memory), so it is not loaded.";
  }
  if (message == nullptr || units <= 0) return int32_t(text.size());
  size_t n = std::min(text.size(), size_t(units - 1));
  std::memcpy(message, text.data(), n * sizeof(char16_t));
  message[n] = 0;
  return n == 0 ? 1 : int32_t(n);
}
