// The check of an assembly file on disk, with the files the runtime would
// load for it (assembly_file_check.cpp): the reason it must not be loaded,
// empty when nothing stands against it. `library` is the runtime's
// class-library folder.
#pragma once

#include <cstdint>
#include <string>

namespace netgate {

std::string check_assembly_file(const std::string& path, const std::string& library);

// The class-library folder netgate_CheckAssemblyFile uses when it is given
// none: the runtime's, set once the runtime runs (assembly_hook.cpp).
void set_class_library(const std::string& folder);
std::string class_library();

}  // namespace netgate

// The same for callers of the library: `path` and `library` (null for the
// runtime's) in UTF-16; 0 when nothing stands against loading the file, else
// the length of the sentence written to `message`.
extern "C" __attribute__((visibility("default"))) int32_t netgate_CheckAssemblyFile(const char16_t* path,
                                                                                  const char16_t* library,
                                                                                  char16_t* message, int32_t units);
