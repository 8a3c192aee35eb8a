// Opening stream keyboard tables in a whole process (table_driver): streams
// are descriptors from 5 up on temporary files, the configuration is the
// child's environment. Sharing one table between streams, the fallback and
// its warning once per path, unusable descriptors, and reports that end the
// process (an error in an include of the same name, an include with no
// locator); with the output tables, the key log and the exit routine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_run.h"
#include "tests/terminal/table_fixture.h"

using namespace table_fixture;

namespace {

constexpr unsigned kWatchdogSeconds = 20;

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
      // The watchdog: a driver that waits for ever (on a FIFO, say) is
      // killed, and the case fails instead of holding the suite.
      alarm(kWatchdogSeconds);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string error_text = slurp(err);
    if (WIFSIGNALED(status)) error_text += "[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    return {slurp(out), error_text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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
    std::string warned = "";  // the name in a "Can't access" warning before the report
  } rows[] = {
      {"a sequence given twice", "dup", {stream(5), "open:5"}, "Stream 5: " + duplicate + " line : 1 duplicate string. "},
      {"a second case exchange for an upper-case code", "upper", {stream(5), "open:5"},
       "Stream 5: " + upper + " line : 1 already specified as upper case. "},
      {"an error in an include of the same name", "t", {stream(5), "open:5"},
       "Stream 5: " + outer + " MOD:" + inner + " line : 2 unrecognised line code. "},
      // An include that no path can be formed for is warned about by the
      // name the file gives it.
      {"an include with no locator cannot be opened", "t", {"nolocator", stream(5), "open:5"},
       "Stream 5:  line : 1 . ", "t.QKY"},  // no locator: no table path either
  };
  for (const Row& row : rows) {
    const Outcome r = run(row.steps, {list, "APLK5=" + row.name});
    EXPECT_EQ(r.status, 1) << row.what;
    const std::string warning =
        row.warned.empty() ? "" : "Kelvro APL Error: Stream  5 : Can't access  " + row.warned + "  from \n";
    EXPECT_EQ(r.err, warning + "Kelvro Orvane-64: " + row.report + "\n") << row.what;
    EXPECT_EQ(r.out, "") << row.what;
  }
  // The same with the keyboard locator installed: a name that is short
  // enough for an include but too long for a path once its extension is
  // added.
  const std::string name(257, 'x');
  const std::string alone = folder.write("alone/k.QKY", "MOD: " + name + "\nSI: 3\n").string();
  const Outcome r = run({stream(5), "open:5"}, {list, "APLK5=" + alone});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Kelvro APL Error: Stream  5 : Can't access  " + name + "  from \n"
                   "Kelvro Orvane-64: Stream 5: " + alone + " line : 1 . \n");
}

// A table file that is not a regular file (a FIFO another user made, or a
// directory) is refused as unreadable and never waited on: a keyboard or
// translate table ends the process with "can't read", a format file leaves
// the format table out (status 71). A FIFO with no writer would block an
// open for reading for ever.
TEST_F(StreamTables, TableFilesThatAreNoRegularFilesAreNeverWaitedOn) {
  const std::string fifo = at("fifo.QKY"), directory = at("folder.QKY");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  const std::string outer = folder.write("a/t.QKY", "MOD: in.QKY\nSI: 3\n").string();
  const std::string inner = at("b/in.QKY");
  fs::create_directories(at("b"));
  ASSERT_EQ(::mkfifo(inner.c_str(), 0644), 0);
  const std::string out6 = at("out6");
  struct Row {
    const char* what;
    std::vector<std::string> steps, env;
    int status;
    std::string out, err;
  } rows[] = {
      {"a keyboard table that is a FIFO", {stream(5), "open:5"}, {"APLK5=" + fifo}, 1, "",
       "Kelvro Orvane-64: Stream 5: " + fifo + " line : 1 can't read. \n"},
      {"a keyboard table that is a directory", {stream(5), "open:5"}, {"APLK5=" + directory}, 1, "",
       "Kelvro Orvane-64: Stream 5: " + directory + " line : 1 can't read. \n"},
      {"an include that is a FIFO", {stream(5), "open:5"}, {"APLK5=t", "APLKEYS=" + at("a") + ";" + at("b")}, 1, "",
       "Kelvro Orvane-64: Stream 5: " + outer + " line : 1 can't read. \n"},
      {"a translate table that is a FIFO", {"wfd:6:" + out6, "tables"}, {"APLT6=" + fifo, "APLFMT=" + at("none")}, 1,
       "", "Kelvro Orvane-64: Stream 6: " + fifo + " line : 1 can't read. \n"},
      {"a format file that is a FIFO", {"tables"}, {"APLF=" + fifo}, 0,
       "tables: format 71\n", ""},
      {"a format file that is a directory", {"tables"}, {"APLF=" + directory}, 0,
       "tables: format 71\n", ""},
  };
  for (const Row& row : rows) {
    const Outcome r = run(row.steps, row.env);
    EXPECT_EQ(r.status, row.status) << row.what << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.what;
    // The report ends standard error (warnings about the streams the test
    // runner left open may come first); a format file reports nothing.
    if (row.err.empty()) {
      EXPECT_EQ(r.err.find("Kelvro Orvane-64"), std::string::npos) << row.what << ": " << r.err;
    } else {
      EXPECT_TRUE(r.err.size() >= row.err.size() && r.err.substr(r.err.size() - row.err.size()) == row.err)
          << row.what << ": " << r.err;
    }
  }
}

// The key log "apllog" in a directory another user can write to: a name
// they made first is never written, truncated or waited on (logging turns
// off); only the caller's own regular file is used.
TEST_F(StreamTables, KeyLogIsOnlyEverTheCallersOwnFile) {
  constexpr uid_t kOtherUser = 65534;
  folder.write("keys/us.QKY", "QT: 27 91 65\n65: 97\n");
  const std::vector<std::string> env = {"APLKEYS=" + at("keys"), "APLK5=us", "APLFMT=" + at("none")};
  const std::string logged = std::string("\x41\x00", 2);
  enum Kind { theirs, fifo, second_name, dangling_link, own };
  struct Row {
    const char* what;
    Kind kind;
  } rows[] = {
      {"another user's file", theirs},
      {"another user's FIFO", fifo},
      {"a second name of a file of the caller's", second_name},
      {"a link to a name that does not exist yet", dangling_link},
      {"the caller's own earlier log, readable by others", own},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string run_dir = at(std::string("run") + std::to_string(row.kind));
    ASSERT_EQ(::mkdir(run_dir.c_str(), 0777), 0);
    const std::string log = run_dir + "/apllog", elsewhere = at("elsewhere" + std::to_string(row.kind));
    switch (row.kind) {
      case theirs:
        folder.write(fs::relative(log, folder.root()).string(), "theirs");
        ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0) << "playing another user needs root";
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        break;
      case fifo:
        ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0) << "playing another user needs root";
        break;
      case second_name:
        folder.write(fs::relative(elsewhere, folder.root()).string(), "mine");
        ASSERT_EQ(::link(elsewhere.c_str(), log.c_str()), 0);
        break;
      case dangling_link:
        ASSERT_EQ(::symlink(elsewhere.c_str(), log.c_str()), 0);
        ASSERT_EQ(::lchown(log.c_str(), kOtherUser, kOtherUser), 0) << "playing another user needs root";
        break;
      case own:
        folder.write(fs::relative(log, folder.root()).string(), "old keys");
        ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
        break;
    }
    const Outcome r = run({stream(5), "chdir:" + run_dir, "keylog", "open:5", "tables", "keys:5:97"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open 5: 1, table of 5, descriptors +0\ntables: format 70\nkeys 5: 65\n");
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    switch (row.kind) {
      case theirs:
        EXPECT_EQ(slurp(log), "theirs");
        EXPECT_EQ(st.st_uid, kOtherUser);
        break;
      case fifo: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
      case second_name: EXPECT_EQ(slurp(elsewhere), "mine"); break;
      case dangling_link: EXPECT_FALSE(fs::exists(elsewhere)); break;
      case own:
        EXPECT_EQ(slurp(log), logged);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        break;
    }
  }
}

// A whole process with its output tables: keys read with modes go to the key
// log, and at the exit only the stream that was selected gets its RESET.
TEST_F(StreamTables, KeyLogAndResetAtExit) {
  folder.write("keys/us.QKY", "QT: 27 91 65\n65: 97\n");
  folder.write("qtl/out.QTL", "RESET: 82 69 83\n");
  folder.write("run/.keep", "");
  const std::string out6 = at("out6"), out7 = at("out7");
  const Outcome r = run({stream(5), "wfd:6:" + out6, "wfd:7:" + out7, "chdir:" + at("run"), "keylog", "open:5",
                         "tables", "select:6", "keys:5:97 27 91 65"},
                        {"APLKEYS=" + at("keys"), "APLK5=us", "APLTRANS=" + at("qtl"), "APLT6=out", "APLT7=out",
                         "APLT1=out", "APLT2=out", "APLFMT=" + at("none")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "open 5: 1, table of 5, descriptors +0\n"
            "tables: format 70\n"
            "select 6: 0\n"
            "keys 5: 65 -3\n");
  EXPECT_EQ(slurp(at("run/apllog")), std::string("\x41\x00\xFD\xFF", 4));
  EXPECT_EQ(slurp(out6), "RES");
  EXPECT_EQ(slurp(out7), "");
}

}  // namespace
