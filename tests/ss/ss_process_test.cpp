// The whole path: zuvadar starts worbex and calls ss through the channel.
// Skipped when the two programs are not in the build tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Builds shell commands that run zuvadar with worbex as its child, passes the ss arguments as
// array JSON, and compares the printed line and the exit status exactly. chars and right compose
// the JSON, zuvadar_command finds the programs under the build directory, and run executes the
// command and collects its output. The first test starts fresh processes for each case, while the
// second feeds several calls to one child through a script file, so that state can pass between
// them.
std::string build_dir() {
  const char* d = std::getenv("KELVRO_BUILD_DIR");
  return d ? d : "";
}

// An empty result means that the variable is unset or a program is absent, and the tests then
// skip. The quotes keep a path with spaces in one piece in the shell.
std::string zuvadar_command() {
  const std::string dir = build_dir();
  const std::string z = dir + "/hosts/zuvadar/zuvadar", w = dir + "/commands/worbex";
  if (dir.empty() || !std::filesystem::exists(z) || !std::filesystem::exists(w)) return "";
  return "'" + z + "' --ap '" + w + "'";
}

// Array JSON of a character vector, as code points.
std::string chars(const std::u32string& s, int type = 9) {
  std::string data;
  // Characters go out as numbers, so backslashes and quotes in a pattern need no escaping in the
  // JSON or the shell.
  for (char32_t c : s) data += (data.empty() ? "" : ",") + std::to_string(uint32_t(c));
  return "{\"type\":" + std::to_string(type) + ",\"shape\":[" + std::to_string(s.size()) + "],\"data\":[" + data + "]}";
}

// The items are finished JSON and are joined unchanged, which lets a case pass an item that chars
// cannot make, such as a matrix.
std::string right(std::initializer_list<std::string> items) {
  std::string data;
  for (const std::string& i : items) data += (data.empty() ? "" : ",") + i;
  return "{\"type\":6,\"shape\":[" + std::to_string(items.size()) + "],\"data\":[" + data + "]}";
}

// Runs a shell command; returns its standard output and sets the exit status.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // The status is left as the caller set it, so callers start with -1 to make this case fail.
  if (!p) return "";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // A command ended by a signal has no exit status and is reported as -1.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The output includes the final newline. The status is 0 for a result and 2 when an APL error is
// printed.
struct CallCase {
  const char* what;
  std::string left;   // empty: no left argument
  std::string right;
  std::string output;
  int status;
};

TEST(SsProcess, CallsThroughTheChannel) {
  const std::string z = zuvadar_command();
  if (z.empty()) GTEST_SKIP() << "zuvadar or worbex not built";
  const CallCase cases[] = {
      {"positions", "", right({chars(U"abcabc"), chars(U"bc")}), "{\"type\":4,\"shape\":[2],\"data\":[2,5]}\n", 0},
      {"no match", "", right({chars(U"abc"), chars(U"x")}), "{\"type\":2,\"shape\":[0],\"data\":[]}\n", 0},
      {"folded mask, one-byte text", "{\"type\":1,\"shape\":[2],\"data\":[1,1]}",
       right({chars(U"abcABC", 7), chars(U"bc")}), "{\"type\":2,\"shape\":[6],\"data\":[0,1,0,0,1,0]}\n", 0},
      {"replace", "", right({chars(U"abcb"), chars(U"b"), chars(U"XY")}),
       "{\"type\":9,\"shape\":[6],\"text\":\"aXYcXY\"}\n", 0},
      {"replace keeps the tail", "", right({chars(U"bx c"), chars(U"\\<b*"), chars(U"X")}),
       "{\"type\":9,\"shape\":[4],\"text\":\"Xx c\"}\n", 0},
      {"compile error", "", right({chars(U"ab"), chars(U"\\(")}), "{\"error\": 244}\n", 2},
      {"item of rank 2", "", right({"{\"type\":9,\"shape\":[1,1],\"data\":[97]}", chars(U"a")}), "{\"error\": 4}\n", 2},
      {"left of three bits", "{\"type\":1,\"shape\":[3],\"data\":[1,1,1]}", right({chars(U"a"), chars(U"a")}),
       "{\"error\": 5}\n", 2},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = z + " call ss";
    if (!c.left.empty()) cmd += " --left '" + c.left + "'";
    // Single quotes keep the double quotes of the JSON from the shell.
    cmd += " --right '" + c.right + "'";
    int status = -1;
    EXPECT_EQ(run(cmd, status), c.output);
    EXPECT_EQ(status, c.status);
  }
}

// One child for several calls: an empty pattern reuses the program compiled
// by the call before, and a failed compilation leaves none.
TEST(SsProcess, EmptyPatternReusesTheProgramWithinOneProcess) {
  const std::string z = zuvadar_command();
  if (z.empty()) GTEST_SKIP() << "zuvadar or worbex not built";
  const std::filesystem::path script = std::filesystem::temp_directory_path() / "ss_process_script.txt";
  {
    // The inner block closes the file, so all lines are written before zuvadar reads it.
    std::ofstream f(script);
    // A line holds the command, the left and the right argument, separated by tabs; two tabs in a
    // row mean no left argument.
    f << "ss\t\t" << right({chars(U"abab"), chars(U"")}) << "\n";
    f << "ss\t{\"type\":1,\"shape\":[1],\"data\":[1]}\t" << right({chars(U"aBab"), chars(U"b")}) << "\n";
    // Without a left argument the fold still applies, so 'B' at position 2 is found again.
    f << "ss\t\t" << right({chars(U"aBab"), chars(U"")}) << "\n";
    f << "ss\t\t" << right({chars(U"aBab"), chars(U"[b")}) << "\n";
    f << "ss\t\t" << right({chars(U"aBab"), chars(U"")}) << "\n";
  }
  int status = -1;
  const std::string out = run(z + " script '" + script.string() + "'", status);
  std::filesystem::remove(script);
  // Each call prints one line, and an error does not end the script.
  EXPECT_EQ(out,
            "{\"error\": 243}\n"
            "{\"type\":4,\"shape\":[2],\"data\":[2,4]}\n"
            "{\"type\":4,\"shape\":[2],\"data\":[2,4]}\n"
            "{\"error\": 248}\n"
            "{\"error\": 243}\n");
}

}  // namespace
