// Where references are found by name (see assembly_search.h).
#include "bridge/native/assembly_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace netgate {
namespace {

std::vector<std::string> read_search_folders() {
  std::vector<std::string> folders;
  const char* text = std::getenv("MONO_PATH");
  if (text == nullptr) return folders;
  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  std::string all = text;
  size_t start = 0;
  // The bound is inclusive because the last piece sets start to size + 1, which ends the loop;
  // with "/a::b" and a working folder of /w the result is /a and /w/b, the empty piece dropped.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    // A relative folder is fixed to the working folder of this moment, so a later chdir does not
    // move it.
    if (!folder.empty()) folders.push_back(folder[0] == '/' || cwd.empty() ? folder : cwd + "/" + folder);
    start = end + 1;
  }
  return folders;
}

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const std::vector<std::string>& assembly_search_folders() {
  // Read once, on the first call; later changes to MONO_PATH go unseen.
  static const std::vector<std::string> folders = read_search_folders();
  return folders;
}

std::string find_in_search_folders(const std::string& name, const std::string& culture) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::string in_culture = culture.empty() ? "" : culture + "/";
  for (const std::string& folder : assembly_search_folders()) {
    // For A in culture de, each folder is tried as de/A.dll, de/A.exe, de/A/A.dll, de/A/A.exe
    // before the next folder.
    for (const std::string& sub : {std::string(), name + "/"}) {
      for (const char* ext : {".dll", ".exe"}) {
        std::string path = folder + "/" + in_culture + sub + name + ext;
        if (regular_file(path)) return path;
      }
    }
  }
  return "";
}

bool installed_assembly(const std::string& file, const std::string& library) {
  size_t slash = library.rfind('/');
  // An empty library ends here, so nothing counts as installed while the folder is unknown.
  if (slash == std::string::npos || slash == 0) return false;
  std::string root = library.substr(0, slash);
  // The slash after the root keeps /x/monob/A.dll from matching root /x/mono.
  if (file.size() <= root.size() || file.compare(0, root.size(), root) != 0 || file[root.size()] != '/' ||
      file.find("/../") != std::string::npos)
    return false;
  struct stat st;
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::vector<std::string> names_beside(const std::string& name) {
  size_t n = name.size();
  // A.dll stays as it is, while A.B gives A.B.dll, then A.B.exe.
  if (n > 4 && (name.compare(n - 4, 4, ".dll") == 0 || name.compare(n - 4, 4, ".exe") == 0)) return {name};
  return {name + ".dll", name + ".exe"};
}

}  // namespace netgate
