// Whole-process tests of box: each row runs the stand-in interpreter
// (`zuvadar call box --left JSON --right JSON`, from $KELVRO_BUILD_DIR),
// which starts the real worbex, sends the arguments through the channel and
// prints the result array or {"error": N}. The printed JSON is compared with
// the expected JSON as values, together with the exit status (0 result,
// 2 APL error).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "tests/support/process_run.h"

namespace {

std::string zuvadar() { return kelvro_build_dir() + "/hosts/zuvadar/zuvadar"; }

// Wraps the text in single quotes so the shell passes JSON quotes, spaces and * through unchanged.
// A single quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

using ProcessRun = ProcessOutcome;
ProcessRun run(const std::string& command) { return run_command(command); }

struct ProcessCase {
  const char* name;
  // The first item is the delimiter and an optional second one the fill. Without a left argument
  // the rows expect a blank for both with character types 7, 8 and 9, and 0 with the numeric types
  // and type 0.
  const char* left;  // null: no --left
  // The text "null" is still passed on as JSON, unlike a null pointer in left, and stands for an
  // absent argument.
  const char* right;
  // Also decides the expected exit status: an object with an "error" key means 2, anything else 0.
  const char* want;  // the printed JSON
};

// A vector is cut at each delimiter and the pieces become rows, padded with the fill to the
// longest. With ",*", "a,bcd" gives "a" and "bcd", so shape [3 columns, 2 rows] is written [2,3]
// and the text is "a**bcd". A trailing delimiter adds an empty row: "ab,c," gives 3 rows. A matrix
// goes the other way, losing trailing fill and gaining delimiters between rows. Some error rows
// break two rules to pin the order: rank 3 on the right gives 4 although the nested left alone
// would give 11, and a left of three gives 5 even with an empty right.
const ProcessCase kCases[] = {
    // vector to matrix
    {"trailing delimiter", R"({"type":7,"shape":[1],"text":","})", R"({"type":7,"shape":[5],"text":"ab,c,"})",
     R"({"type":7,"shape":[3,2],"text":"abc   "})"},
    {"leading and repeated delimiters", R"({"type":7,"shape":[],"text":";"})",
     R"({"type":7,"shape":[5],"text":";a;;b"})", R"({"type":7,"shape":[4,1],"text":" a b"})"},
    {"type 7 default", nullptr, R"({"type":7,"shape":[4],"text":"ab c"})",
     R"({"type":7,"shape":[2,2],"text":"abc "})"},
    {"type 0 default", nullptr, R"({"type":0,"shape":[3],"data":[97,4,98]})",
     R"({"type":0,"shape":[2,1],"text":"ab"})"},
    {"bits become int8", nullptr, R"({"type":1,"shape":[4],"data":[1,1,0,1]})",
     R"({"type":2,"shape":[2,2],"data":[1,1,1,0]})"},
    {"delimiter and fill", R"({"type":7,"shape":[2],"text":",*"})", R"({"type":7,"shape":[5],"text":"a,bcd"})",
     R"({"type":7,"shape":[2,3],"text":"a**bcd"})"},
    {"float -0 splits, NaN kept", nullptr, R"({"type":5,"shape":[4],"data":[1.5,"-0","NaN",2]})",
     R"({"type":5,"shape":[2,2],"data":[1.5,0,"NaN",2]})"},
    {"NaN delimiter never splits", R"({"type":5,"shape":[1],"data":["NaN"]})",
     R"({"type":5,"shape":[3],"data":[1,"NaN",2]})", R"({"type":5,"shape":[1,3],"data":[1,"NaN",2]})"},
    {"char32 default", nullptr, R"({"type":9,"shape":[3],"data":[128512,32,120]})",
     R"({"type":9,"shape":[2,1],"text":"😀x"})"},
    // unification
    {"int16 left, int8 right", R"({"type":3,"shape":[1],"data":[-1]})",
     R"({"type":2,"shape":[3],"data":[1,-1,2]})", R"({"type":3,"shape":[2,1],"data":[1,2]})"},
    {"bit left, int32 right", R"({"type":1,"shape":[1],"data":[0]})",
     R"({"type":4,"shape":[4],"data":[5,0,6,70000]})", R"({"type":4,"shape":[2,2],"data":[5,0,6,70000]})"},
    {"char8 left, char16 right", R"({"type":7,"shape":[1],"text":","})",
     R"({"type":8,"shape":[3],"data":[9786,44,98]})", R"({"type":8,"shape":[2,1],"text":"☺b"})"},
    // matrix to vector
    {"one-byte blank row", nullptr, R"({"type":7,"shape":[3,2],"text":"ab  cd"})",
     R"({"type":7,"shape":[5],"text":"ab cd"})"},
    {"two-byte blank row", nullptr, R"({"type":8,"shape":[3,2],"text":"ab  cd"})",
     R"({"type":8,"shape":[6],"text":"ab  cd"})"},
    {"fill removed", R"({"type":7,"shape":[2],"text":",*"})", R"({"type":7,"shape":[2,3],"text":"a**bcd"})",
     R"({"type":7,"shape":[5],"text":"a,bcd"})"},
    {"float fill -0", nullptr, R"({"type":5,"shape":[2,2],"data":[1.5,"-0",2,0]})",
     R"({"type":5,"shape":[3],"data":[1.5,0,2]})"},
    // empty right argument
    {"empty vector", nullptr, R"({"type":7,"shape":[0],"data":[]})", R"({"type":7,"shape":[0,0],"text":""})"},
    {"empty matrix", nullptr, R"({"type":4,"shape":[0,3],"data":[]})", R"({"type":4,"shape":[0],"data":[]})"},
    {"empty bits", nullptr, R"({"type":1,"shape":[0],"data":[]})", R"({"type":1,"shape":[0,0],"data":[]})"},
    {"empty decimal with a character left", R"({"type":7,"shape":[1],"text":","})",
     R"({"type":12,"shape":[0],"data":[]})", R"({"type":12,"shape":[0,0],"data":[]})"},
    // errors, in the order of the checks
    {"absent right", nullptr, "null", R"({"error":11})"},
    {"nested right with a null item", nullptr, R"({"type":6,"shape":[2],"data":[null,null]})", R"({"error":11})"},
    {"right rank 3", R"({"type":6,"shape":[1],"data":[null]})", R"({"type":7,"shape":[1,1,1],"text":"a"})",
     R"({"error":4})"},
    {"nested left", R"({"type":6,"shape":[3],"data":[null,null,null]})", R"({"type":7,"shape":[1],"text":"a"})",
     R"({"error":11})"},
    {"left rank 2", R"({"type":7,"shape":[1,3],"text":",,,"})", R"({"type":7,"shape":[1],"text":"a"})",
     R"({"error":4})"},
    {"left of three", R"({"type":7,"shape":[3],"text":",,,"})", R"({"type":7,"shape":[0],"data":[]})",
     R"({"error":5})"},
    {"character left, numeric right", R"({"type":7,"shape":[1],"text":","})",
     R"({"type":4,"shape":[2],"data":[1,2]})", R"({"error":11})"},
    {"type 0 left, type 7 right", R"({"type":0,"shape":[1],"data":[4]})", R"({"type":7,"shape":[1],"text":"a"})",
     R"({"error":16})"},
    {"decimal left converts the int32 right, then 16", R"({"type":12,"shape":[1],"data":["0"]})",
     R"({"type":4,"shape":[3],"data":[1,0,2]})", R"({"error":16})"},
    {"complex right", nullptr, R"({"type":10,"shape":[1],"data":[[1,2]]})", R"({"error":16})"},
};

TEST(BoxProcess, CallsThroughTheStandInInterpreter) {
  for (const ProcessCase& c : kCases) {
    // Names the row in any failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    std::string command = zuvadar() + " call box";
    if (c.left) command += " --left " + quoted(c.left);
    command += " --right " + quoted(c.right);
    const ProcessRun r = run(command);
    // Throws if the table's own JSON is malformed, whereas the program's output below is parsed
    // without exceptions.
    const nlohmann::json want = nlohmann::json::parse(c.want);
    EXPECT_EQ(r.status, want.contains("error") ? 2 : 0) << r.out;
    // With exceptions off, unreadable output becomes a discarded value, so the check below can
    // show the raw text. That check is fatal and ends the test, leaving later rows unrun.
    const nlohmann::json got = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(got.is_discarded()) << r.out;
    // Key order and spacing do not matter, and an integer equals a float of the same value. Shape
    // and the order of the data do matter.
    EXPECT_EQ(got, want) << r.out;
  }
}

// A script sends several calls to one worbex: an error in one call leaves the
// next call (and the blocks the loop frees between them) sound.
TEST(BoxProcess, ErrorsBetweenCallsInOneSession) {
  const std::string path = ::testing::TempDir() + "box_script.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // One call per line, with tabs between the function name, the left and the right argument. This
  // one splits 1 -1 2 at -1.
  std::fputs("box\t{\"type\":3,\"shape\":[1],\"data\":[-1]}\t{\"type\":2,\"shape\":[3],\"data\":[1,-1,2]}\n", f);
  // A character delimiter with a numeric right argument fails with 11, placed in the middle so
  // that a good call follows the error.
  std::fputs("box\t{\"type\":7,\"shape\":[1],\"text\":\",\"}\t{\"type\":4,\"shape\":[1],\"data\":[1]}\n", f);
  // The two tabs in a row leave the left field empty, so the default delimiter 0 applies.
  std::fputs("box\t\t{\"type\":1,\"shape\":[4],\"data\":[1,1,0,1]}\n", f);
  // Closing flushes the buffered lines; the program must not start before the script is complete
  // on disk.
  std::fclose(f);
  const ProcessRun r = run(zuvadar() + " script " + path);
  std::remove(path.c_str());
  // One call fails and two succeed, so either status is accepted; any other value fails the test.
  EXPECT_EQ(r.status == 0 || r.status == 2, true) << r.status;
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    // The last line may lack its newline. It then runs to the end of the output, and start moves
    // past the size, which ends the loop.
    if (end == std::string::npos) end = r.out.size();
    // A blank or unreadable line still adds an entry, as a discarded value, so stray output upsets
    // the count below.
    lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  // Fatal, because the checks below index the first three entries.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"type":3,"shape":[2,1],"data":[1,2]})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"error":11})"));
  // The same result as the "bits become int8" row in the table: the earlier error must not change
  // what a later call returns.
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"type":2,"shape":[2,2],"data":[1,1,1,0]})"));
}

}  // namespace
