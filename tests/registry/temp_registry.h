// Test helper: points the registry stand-in at a fresh database file in a new
// temporary folder for the life of the object, and removes both afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempRegistry {
 public:
  TempRegistry() {
    char pattern[] = "/tmp/kelvro-registry-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/registry.sqlite";
    const char* old = getenv("KELVRO_REGISTRY_FILE");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("KELVRO_REGISTRY_FILE", file_.c_str(), 1);
  }
  ~TempRegistry() {
    if (had_old_)
      setenv("KELVRO_REGISTRY_FILE", old_.c_str(), 1);
    else
      unsetenv("KELVRO_REGISTRY_FILE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  const std::string& file() const { return file_; }

 private:
  std::string dir_, file_, old_;
  bool had_old_ = false;
};
