// Where the runtime finds, by name, an assembly that another one references.
//
// One place answers for both the check (assembly_file_check.cpp) and the
// runtime (assembly_hook.cpp), so that the file checked is the file loaded:
//   - the folders of MONO_PATH are searched by the bridge's own assembly hook
//     alone: the hook takes the runtime's list over at start and empties it,
//     so the runtime's own search no longer looks there, and the file the
//     hook finds here is the file it checks and has the runtime open, by its
//     path;
//   - beside the assembly that refers to it, under the names the runtime
//     gives a reference there (its own rule for the folder of the requesting
//     assembly: the name as written when it ends in ".dll" or ".exe", those
//     exact letters, else the name with ".dll", then with ".exe"; so a
//     reference named "gdep.DLL" is looked for as "gdep.DLL.dll").
// Tested by tests/bridge/bridge_damaged_assembly_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace netgate {

// The folders of MONO_PATH, as the process had it when it first asked.
const std::vector<std::string>& assembly_search_folders();

// The file of MONO_PATH's folders that holds an assembly of that name and
// culture ("[culture/]name.dll", ".exe", then "[culture/]name/name.dll",
// ".exe", folder by folder); empty when none does.
std::string find_in_search_folders(const std::string& name, const std::string& culture);

// Whether the file is one of the runtime's installed assemblies: under the
// runtime's own folder (the parent of its class-library folder `library`,
// which holds its global cache too), owned by root and writable by no one
// else. Only root can change those, and the runtime trusts them as it does
// its core library: they are never checked.
bool installed_assembly(const std::string& file, const std::string& library);

// The file names, in the runtime's order, under which the runtime looks for
// a reference of that name in the requesting assembly's folder.
std::vector<std::string> names_beside(const std::string& name);

}  // namespace netgate
