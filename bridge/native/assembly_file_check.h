// The check of an assembly file on disk, with the files the runtime would
// load for it (assembly_file_check.cpp): the reason it must not be loaded,
// empty when nothing stands against it. `library` is the runtime's
// class-library folder.
#pragma once

#include <string>

namespace netgate {

std::string check_assembly_file(const std::string& path, const std::string& library);

}  // namespace netgate
