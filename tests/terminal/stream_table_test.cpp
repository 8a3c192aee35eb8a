// Opening stream keyboard tables in a whole process (table_driver): streams
// are descriptors from 5 up on temporary files, the configuration is the
// child's environment. Sharing one table between streams, the fallback and
// its warning once per path, unusable descriptors, and reports that end the
// process (an error in an include of the same name, an include with no
// locator).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_run.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

struct Outcome {
  std::string out, err;
  int status = -1;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StreamTables : public ::testing::Test {
 protected:
  // Runs table_driver with the steps and only the given environment (and the
  // sanitizers' options); standard output and error land in files.
  Outcome run(const std::vector<std::string>& steps, const std::vector<std::string>& env) {
    std::vector<std::string> environment = env;
    environment.push_back("KELVRO_REGISTRY_FILE=" + (folder.root() / "no_registry.sqlite").string());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + v);
    const std::string program = kelvro_build_dir() + "/tests/terminal/table_driver";
    std::vector<std::string> args = {program};
    args.insert(args.end(), steps.begin(), steps.end());
    const fs::path out = folder.root() / "out", err = folder.root() / "err";
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      for (std::string& e : environment) envp.push_back(e.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {slurp(out), slurp(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
  std::string at(const std::string& relative) const { return (folder.root() / relative).string(); }
  // A stream descriptor on a fresh temporary file.
  std::string stream(int n) { return "fd:" + std::to_string(n) + ":" + folder.write("s" + std::to_string(n), "").string(); }

  Folder folder;
};

TEST_F(StreamTables, StreamsOfOneFileShareOneTable) {
  folder.write("keys/us.QKY", "QT: 27 91 65\n65: 97\n");
  folder.write("keys/vt.QKY", "QT: 17\n");
  const Outcome r = run({stream(5), stream(6), stream(7), stream(8), "open:5", "open:6", "open:7", "open:8",
                         "decode:6:27 91 65", "decode:6:97", "decode:8:17"},
                        {"APLKEYS=" + at("keys"), "APLK5=us", "APLK6=us.QKY", "APLK7=vt", "APLK8=" + at("keys/us.QKY")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "open 5: 1, table of 5, descriptors +0\n"
            "open 6: 0, table of 5, descriptors +0\n"  // the file's descriptor closed at once
            "open 7: 1, table of 7, descriptors +0\n"
            "open 8: 0, table of 5, descriptors +0\n"  // by path, the same file
            "decode 6: -3, 3\n"
            "decode 6: 65, 1\n"
            "decode 8: 0, 0\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StreamTables, MissingFilesWarnOncePerPathAndFallBack) {
  const std::string gone = at("keys/gone.QKY"), other = at("keys/other.QKY");
  const Outcome r = run({stream(0), "tty:0", stream(5), stream(6), stream(7), stream(8), "open:0", "open:5", "open:6", "open:7",
                         "open:8", "decode:5:184", "decode:5:13 10"},
                        {"APLKEYS=" + at("keys"), "APLK0=gone", "APLK5=gone", "APLK6=gone", "APLK7=other",
                         "APLK8=gone"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "open 0: 0, none, descriptors +0\n"  // a terminal's keys come from the session
            "open 5: 0, builtin, descriptors +0\n"
            "open 6: 0, builtin, descriptors +0\n"
            "open 7: 0, builtin, descriptors +0\n"
            "open 8: 0, builtin, descriptors +0\n"
            "decode 5: 14, 1\n"
            "decode 5: -4, 2\n");
  auto warned = [&](int stream, const std::string& path) {
    return "Kelvro APL Error: Stream  " + std::to_string(stream) + " : Can't access  " + path + " \n\n";
  };
  EXPECT_EQ(r.err, warned(0, gone) + warned(7, other) + warned(8, gone));
}

TEST_F(StreamTables, DescriptorsThatAreNoInputGetNothing) {
  folder.write("keys/file.QKY", "QT: 17\n");
  const Outcome r = run({"wfd:5:" + at("written"), "pipe:6", "close:7", "open:5", "open:6", "open:7"},
                        {"APLKEYS=" + at("keys")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "open 5: 0, none, descriptors +0\n"  // open for writing only
            "open 6: 1, table of 6, descriptors +0\n"  // a pipe reads
            "open 7: 0, none, descriptors +0\n");  // not open
}

TEST_F(StreamTables, ReportsThatEndTheProcess) {
  const std::string outer = folder.write("a/t.QKY", "MOD: t.QKY\nSI: 3\n").string();
  const std::string inner = folder.write("b/t.QKY", "QT: 1\nZZ: 2\n").string();
  const std::string duplicate = folder.write("a/dup.QKY", "QT: 27 91\nSI: 27 91\n").string();
  const std::string upper = folder.write("a/upper.QKY", "65-97: 65\n97-65: 97\n").string();
  const std::string list = "APLKEYS=" + at("a") + ";" + at("b");
  struct Row {
    const char* what;
    std::string name;
    std::vector<std::string> steps;
    std::string report;
  } rows[] = {
      {"a sequence given twice", "dup", {stream(5), "open:5"}, "Stream 5: " + duplicate + " line : 1 duplicate string. "},
      {"a second case exchange for an upper-case code", "upper", {stream(5), "open:5"},
       "Stream 5: " + upper + " line : 1 already specified as upper case. "},
      {"an error in an include of the same name", "t", {stream(5), "open:5"},
       "Stream 5: " + outer + " MOD:" + inner + " line : 2 unrecognised line code. "},
      {"an include with no locator cannot be opened", "t", {"nolocator", stream(5), "open:5"},
       "Stream 5:  line : 1 . "},  // no locator: no table path either
  };
  for (const Row& row : rows) {
    const Outcome r = run(row.steps, {list, "APLK5=" + row.name});
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.err, "Kelvro Orvane-64: " + row.report + "\n") << row.what;
    EXPECT_EQ(r.out, "") << row.what;
  }
}

}  // namespace
