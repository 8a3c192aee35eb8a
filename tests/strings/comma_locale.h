// Test helper: switches LC_NUMERIC to a locale whose decimal point is a comma,
// building one with localedef into a temporary folder when the machine has
// none installed, and restores the previous locale when it goes out of scope.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class CommaLocale {
 public:
  CommaLocale() {
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    saved_ = previous ? previous : "C";
    if (try_set()) return;
    static const BuiltLocale built;
    if (built.dir.empty()) return;
    setenv("LOCPATH", built.dir.c_str(), 1);
    try_set();
  }
  ~CommaLocale() { setlocale(LC_NUMERIC, saved_.c_str()); }
  // True when the process now formats numbers with a decimal comma.
  bool active() const { return active_; }

 private:
  // A locale compiled into a temporary folder, removed when the process ends.
  struct BuiltLocale {
    std::string dir;
    BuiltLocale() {
      char tmpl[] = "/tmp/kelvro-locale-XXXXXX";
      if (!mkdtemp(tmpl)) return;
      dir = tmpl;
      const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        dir.clear();
      }
    }
    ~BuiltLocale() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };

  bool try_set() {
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) return false;
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = probe[1] == ',';
    return active_;
  }
  std::string saved_;
  bool active_ = false;
};

// glibc keeps the search path it builds from LOCPATH in setlocale for the
// life of the process; the leak checker would report it as a leak.
extern "C" [[gnu::used]] inline const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
