// Child program of bridge_damaged_assembly_test: hands files to the bridge
// in a process of its own, so that a file that ends the process ends only
// this one and the test can tell which file did.
//
//   damaged_assembly_child read SOUND FILE...
//     LoadAssembly with the read flag of each FILE in turn, writing
//     "try I" before and "answer I R" after each (I counts from 0) with
//     "said I L" for each line L the bridge wrote meanwhile, then of SOUND:
//     "sound R".
//   damaged_assembly_child list SOUND FILE
//     LoadAssemblies of "FILE,SOUND": "line L" for each line written,
//     "names N" (the list as CallFixtures.AssemblyNames gives it), then
//     "sound R" (LoadAssembly with the read flag of SOUND).
// Every line is written and flushed at once.
#include <cstdio>
#include <string>

#include "tests/bridge/bridge_call_tools.h"

namespace {

using bridge_test::Bridge;
using bridge_test::text_arg;
using bridge_test::widen;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int32_t read(Bridge& b, const std::string& file) {
  std::u16string path = widen(file);
  return b.call32(CI_LoadAssembly, text_arg(path), 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 97;
  std::string mode = argv[1], sound = argv[2];
  static Bridge b;  // lives until the process ends
  if (mode == "read") {
    for (int i = 3; i < argc; ++i) {
      say("try " + std::to_string(i - 3));
      say("answer " + std::to_string(i - 3) + " " + std::to_string(read(b, argv[i])));
      for (const std::string& line : b.new_lines()) say("said " + std::to_string(i - 3) + " " + line);
    }
  } else if (mode == "list") {
    std::u16string names = widen(std::string(argv[3]) + "," + sound);
    int64_t list = b.call(CI_LoadAssemblies, 0, 0, text_arg(names));
    for (const std::string& line : b.new_lines()) say("line " + line);
    say("names " + (list == 0 ? std::string("none") : bridge_test::fixture_text("CallFixtures::AssemblyNames", {list})));
  } else {
    return 97;
  }
  say("sound " + std::to_string(read(b, sound)));
  std::fflush(stdout);
  std::_Exit(0);  // the runtime's end is no part of what is tested here
}
