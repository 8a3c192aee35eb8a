// The four commands through the whole process route: zuvadar starts worbex,
// calls a command and prints the result as JSON. getenv is checked for a name
// given on worbex's own command line (quoted values included), in the
// environment it inherits, in the registry store it shares with this test,
// and for the empty results. The programs are taken from $KELVRO_BUILD_DIR;
// the tests are skipped when either is not built.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "tests/config/scoped_env.h"
#include "tests/registry/temp_registry.h"

namespace {

using nlohmann::json;

struct Outcome {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
};

// Runs argv (no shell) and collects its standard output.
Outcome run(const std::vector<std::string>& args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  Outcome o;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) o.out.append(buffer, size_t(n));
  close(pipefd[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  return o;
}

json text_arg(const std::string& text) { return {{"type", 0}, {"shape", {text.size()}}, {"text", text}}; }

class ProcessTest : public ::testing::Test {
 protected:
  TempRegistry registry;  // shared with the child through the inherited environment
  ScopedEnv env;
  std::string zuvadar, worbex;

  void SetUp() override {
    const char* build = getenv("KELVRO_BUILD_DIR");
    if (!build) GTEST_SKIP() << "KELVRO_BUILD_DIR is not set";
    zuvadar = std::string(build) + "/hosts/zuvadar/zuvadar";
    worbex = std::string(build) + "/commands/worbex";
    if (access(zuvadar.c_str(), X_OK) != 0 || access(worbex.c_str(), X_OK) != 0)
      GTEST_SKIP() << "zuvadar or worbex is not built";
    for (const char* name : {"MAXWS", "TMP", "TERM", "INIFILE", "KELVRO_PROCESS_PROBE"}) env.unset(name);
    registry_store_reset();
  }
  void TearDown() override { registry_store_reset(); }

  // One call; the parsed result line, or {"error": N}. Fails the test on
  // anything else.
  json call(const std::string& command, const json& right, const std::string& ap_words = "") {
    Outcome o = run({zuvadar, "--ap", worbex + ap_words, "call", command, "--right", right.dump()});
    EXPECT_TRUE(o.status == 0 || o.status == 2) << "status " << o.status << ": " << o.out;
    json j = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << o.out;
    if (j.contains("error")) {
      EXPECT_EQ(o.status, 2);
    }
    return j;
  }
  // A two-byte character result as zuvadar prints it (ASCII texts only).
  static json text16(const std::u16string& s) {
    return {{"type", 8}, {"shape", {s.size()}}, {"text", std::string(s.begin(), s.end())}};
  }
};

TEST_F(ProcessTest, GetenvFromWorbexCommandLine) {
  EXPECT_EQ(call("getenv", text_arg("maxws"), " MAXWS=5"), text16(u"5"));
  EXPECT_EQ(call("getenv", text_arg("TERM"), " -TERM=\"a b\" MAXWS=7"), text16(u"a b"));
  EXPECT_EQ(call("getenv", text_arg("MAXWS"), " -TERM=\"a b\" MAXWS=7"), text16(u"7"));
}

TEST_F(ProcessTest, GetenvFromTheEnvironmentTheStoreAndTheDefaults) {
  env.set("Kelvro_Process_Probe", "from the environment");
  EXPECT_EQ(call("getenv", text_arg("KELVRO_PROCESS_PROBE")), text16(u"from the environment"));
  ASSERT_EQ(config_write_string(u"StoredForChild", u"from the store"), 1);
  EXPECT_EQ(call("getenv", text_arg("STOREDFORCHILD")), text16(u"from the store"));
  EXPECT_EQ(call("getenv", text_arg("MAXWS")), text16(u"16384"));
  EXPECT_EQ(call("getenv", text_arg("TMP")), text16(u""));
  json empty_int = {{"type", 4}, {"shape", {0}}, {"data", json::array()}};
  EXPECT_EQ(call("getenv", text_arg("NO_SUCH_NAME_ANYWHERE")), empty_int);
  EXPECT_EQ(call("getenv", {{"type", 0}, {"shape", json::array()}, {"text", "A"}}), json({{"error", 4}}));
}

TEST_F(ProcessTest, AvxDbrAndHex) {
  EXPECT_EQ(call("avx", text_arg("AB")), json({{"type", 2}, {"shape", {2}}, {"data", {65, 66}}}));
  EXPECT_EQ(call("dbr", text_arg("  a   b  ")), json({{"type", 0}, {"shape", {3}}, {"text", "a b"}}));
  json image = call("hex", text_arg("abc"));
  ASSERT_EQ(image["type"], 8);
  ASSERT_EQ(image["shape"], json({67}));
  const std::string text = image["text"];
  // The bytes after the third character are padding the transfer leaves as they are.
  EXPECT_EQ(text.substr(0, 51), "0000000000000004 000000000000001F 0000000000000003 ");
  EXPECT_EQ(text.substr(61), "636261");
}

// What a user sees for inputs a careless or hostile caller gives: the exit
// status, the one line on standard output, and nothing on standard error.
TEST_F(ProcessTest, HostileInputsAnswerWithTheirStatusAndOneLine) {
  env.set("KELVRO_ZERO_PROBE", "seen");
  struct Case {
    const char* what;
    const char* command;
    std::string right;
    int status;
    std::string out;
  };
  const std::string not_found = "{\"type\":4,\"shape\":[0],\"data\":[]}\n";
  const Case cases[] = {
      {"avx of no argument", "avx", "null", 2, "{\"error\": 11}\n"},
      {"dbr of no argument", "dbr", "null", 2, "{\"error\": 11}\n"},
      {"getenv of no argument", "getenv", "null", 2, "{\"error\": 11}\n"},
      {"hex of no argument", "hex", "null", 2, "{\"error\": 11}\n"},
      {"getenv of a name and its tail after a zero unit", "getenv",
       R"({"type":8,"shape":[21],"text":"KELVRO_ZERO_PROBE\u0000XYZ"})", 0, not_found},
      {"getenv of a name ending in a zero unit", "getenv", R"({"type":0,"shape":[18],"text":"KELVRO_ZERO_PROBE\u0000"})",
       0, not_found},
      {"getenv of the name alone", "getenv", R"({"type":0,"shape":[17],"text":"KELVRO_ZERO_PROBE"})", 0,
       "{\"type\":8,\"shape\":[4],\"text\":\"seen\"}\n"},
  };
  char err_path[] = "/tmp/kelvro-stderr-XXXXXX";
  const int err_fd = mkstemp(err_path);
  ASSERT_GE(err_fd, 0);
  close(err_fd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = "'" + zuvadar + "' --ap '" + worbex + "' call " + c.command + " --right '" + c.right +
                             "' 2>" + err_path;
    FILE* p = popen(line.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int st = pclose(p);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status);
    EXPECT_EQ(out, c.out);
    std::ifstream err(err_path);
    std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(err_text, "");
  }
  unlink(err_path);
}

}  // namespace
