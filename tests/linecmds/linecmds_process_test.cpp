// The line commands through the whole process path: zuvadar starts worbex,
// sends each call across the channel and prints the result array as JSON.
// One child serves the whole script, so calls after an error show that the
// command loop went on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process_run.h"

namespace {

std::string build_dir() { return kelvro_build_dir(); }

using Outcome = ProcessOutcome;
Outcome run(const std::string& command) { return run_command(command); }

// Gives the start of a command line: the host program and, after --ap, the worbex binary it is to
// start. It ends without a space, so whatever a test appends has to begin with one.
std::string zuvadar() {
  return build_dir() + "/hosts/zuvadar/zuvadar --ap " + build_dir() + "/commands/worbex";
}

struct Call {
  const char* hazard;
  const char* name;
  // An empty string still takes its place in the script line, as two tabs in a row, so the right
  // argument stays the third field.
  const char* left;  // "" for none
  const char* right;
  const char* expected;
};

// Rows run in this order and are matched with the output by position, so a call that printed no
// line, or two, would shift the results after it. Rows expecting an error stand between rows
// expecting an array.
const Call kCalls[] = {
    // ltov
    {"default delimiter 133", "ltov", "", R"({"type":7,"shape":[4],"text":"ab\u0085c"})",
     R"({"type":6,"shape":[2],"data":[{"type":7,"shape":[2],"text":"ab"},{"type":7,"shape":[1],"text":"c"}]})"},
    {"empty text keeps a prototype of its type", "ltov", "", R"({"type":9,"shape":[0],"data":[]})",
     R"({"type":6,"shape":[0],"data":[],"prototype":{"type":9,"shape":[0],"text":""}})"},
    {"doubled and trailing delimiters, two-byte text", "ltov", R"({"type":7,"shape":[],"text":","})",
     R"({"type":8,"shape":[3],"text":"a,,"})",
     R"({"type":6,"shape":[2],"data":[{"type":8,"shape":[1],"text":"a"},{"type":8,"shape":[0],"text":""}]})"},
    {"numeric right", "ltov", R"({"type":7,"shape":[2],"text":",,"})", R"({"type":4,"shape":[1],"data":[1]})",
     R"({"error": 11})"},
    // ltom
    {"pads with blanks, type 0", "ltom", R"({"type":7,"shape":[],"text":","})",
     R"({"type":0,"shape":[4],"text":"ab,c"})", R"({"type":0,"shape":[2,2],"text":"abc "})"},
    {"empty text: 0 x 0", "ltom", "", R"({"type":8,"shape":[0],"data":[]})", R"({"type":8,"shape":[0,0],"text":""})"},
    {"two-character left", "ltom", R"({"type":7,"shape":[2],"text":",;"})", R"({"type":7,"shape":[1],"text":"a"})",
     R"({"error": 5})"},
    // mtol
    {"all-blank row: two delimiters", "mtol", R"({"type":7,"shape":[1],"text":","})",
     R"({"type":8,"shape":[2,3],"text":"ab    "})", R"({"type":8,"shape":[4],"text":"ab,,"})"},
    {"four-byte matrix, default delimiter", "mtol", "", R"({"type":9,"shape":[1,2],"data":[128512,32]})",
     R"({"type":9,"shape":[2],"text":"😀\u0085"})"},
    {"left checked before the right", "mtol", R"({"type":4,"shape":[],"data":[1]})",
     R"({"type":4,"shape":[1],"data":[1]})", R"({"error": 11})"},
    // vtol
    {"mixed widths, two-byte delimiter", "vtol", R"({"type":8,"shape":[],"text":";"})",
     R"({"type":6,"shape":[2],"data":[{"type":0,"shape":[2],"text":"ab"},{"type":9,"shape":[1],"data":[128512]}]})",
     R"({"type":9,"shape":[5],"text":"ab;😀;"})"},
    {"a missing item", "vtol", "", R"({"type":6,"shape":[2],"data":[{"type":0,"shape":[2],"text":"ab"},null]})",
     R"({"error": 11})"},
    {"character argument back unchanged despite a bad left", "vtol", R"({"type":4,"shape":[2],"data":[1,2]})",
     R"({"type":9,"shape":[2],"text":"xy"})", R"({"type":9,"shape":[2],"text":"xy"})"},
};

TEST(LineCommandsThroughWorbex, ScriptOfCalls) {
  char path[] = "/tmp/kelvro-linecmds-XXXXXX";
  // mkstemp fills in the X's of path and creates the file; the descriptor is closed at once
  // because the stream below opens the file again by name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner block ends the stream's life, which flushes and closes the script before the host
    // reads it.
    std::ofstream script(path);
    for (const Call& c : kCalls) script << c.name << '\t' << c.left << '\t' << c.right << '\n';
  }
  const Outcome r = run(zuvadar() + " script " + path);
  // Removed before the first check on the output, so a failed ASSERT there leaves no file behind.
  unlink(path);
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  // Stops on a mismatch, since the loop below uses the line's position as an index into kCalls.
  ASSERT_EQ(lines.size(), std::size(kCalls)) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kCalls[i].expected) << kCalls[i].hazard;
}

TEST(LineCommandsThroughWorbex, ErrorGivesStatusTwo) {
  // The 133 at the end closes the single line "ab" and adds no row, hence the shape 1 x 2.
  const Outcome ok = run(zuvadar() + R"( call ltom --right '{"type":7,"shape":[3],"text":"ab\u0085"}')");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"type\":7,\"shape\":[1,2],\"text\":\"ab\"}\n");
  // The left argument has no element where exactly one is needed, which raises 5; the code is
  // printed as JSON and the exit status becomes 2.
  const Outcome bad = run(zuvadar() + R"( call ltov --left '{"type":9,"shape":[0],"data":[]}' --right '{"type":7,"shape":[1],"text":"a"}')");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "{\"error\": 5}\n");
}

}  // namespace
