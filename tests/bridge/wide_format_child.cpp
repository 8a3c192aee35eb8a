// Child program of bridge_wide_format_test: loads the bridge library at the
// path given and, before any other entry, formats the engine's file name with
// its gsprintf into a buffer filled with 'x':
//   wide_format_child LIBRARY
// It prints "<result>|<text>|<number of runtime libraries mapped>" (units
// above 0x7E of the text as "?", the runtime counted from /proc/self/maps),
// or "no gsprintf".
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

int runtime_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash != std::string::npos && line.find("libmonosgen", slash) != std::string::npos)
      files.insert(line.substr(slash));
  }
  return int(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 97;
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (lib == nullptr) return 96;
  using Gsprintf = int (*)(char16_t*, size_t, const char16_t*, ...);
  auto gsprintf = reinterpret_cast<Gsprintf>(dlsym(lib, "gsprintf"));
  if (gsprintf == nullptr) {
    std::puts("no gsprintf");
    return 0;
  }
  char16_t buf[260];
  for (char16_t& u : buf) u = u'x';
  buf[259] = 0;
  const int n = gsprintf(buf, 260, u"kelvro%i%i%ls%ls%ls.dll", 13, 0, u"_64", u"rt", u"_unicode");
  std::string text;
  for (const char16_t* p = buf; *p; ++p) text.push_back(*p >= 0x20 && *p < 0x7F ? char(*p) : '?');
  std::printf("%d|%s|%d\n", n, text.c_str(), runtime_mappings());
  return 0;
}
