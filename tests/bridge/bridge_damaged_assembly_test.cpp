// Damaged assembly files handed to the bridge never end the process. Each
// file goes to LoadAssembly with the read flag in a child process
// (damaged_assembly_child); a child that a file ends is started again after
// that file, so every file gets its verdict. Each must answer 0 (not loaded)
// or 1 (loaded, its metadata read or reported unreadable), and the child
// must then load a sound assembly:
// - the sample a user met and damages made by hand (the runtime aborted or
//   faulted on each before the check): 0;
// - a bounded, seeded set of byte-changed copies of the seed, alone, beside
//   a sound user of it, and of the user beside the sound seed: no child
//   ended (KELVRO_ASSEMBLY_MUTANTS, KELVRO_ASSEMBLY_SEED and
//   KELVRO_ASSEMBLY_EXTRA_SEEDS change the set; scripts/fuzz_assemblies runs
//   large sets);
// - LoadAssemblies with a damaged file: the sentence written, a null entry,
//   the next name loaded;
// - sound assemblies still load and are read: the framework's large ones and
//   the seed with its unsafe code.
// Every wait on a child is bounded: one silent for 60 s is killed (a hang).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/native/cli_image.h"
#include "tests/bridge/assembly_mutants.h"
#include "tests/bridge/bridge_call_tools.h"

extern char** environ;

namespace {

using assembly_mutants::read_file;
using assembly_mutants::write_file;

std::string seeds(const std::string& name) { return std::string(MUTANT_SEEDS) + "/" + name; }

// ---- running the child --------------------------------------------------------

struct ChildEnd {
  std::vector<std::string> lines;  // what it wrote on standard output (the runtime's last words too)
  std::string errors;              // its standard error
  int status = 0;
  bool hung = false;
};

// Runs the child with `args` and `extra_env` ("NAME=value", replacing the
// variable of that name); kills it when it is silent for `silent_ms`.
ChildEnd run_child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                   int silent_ms = 60000) {
  ChildEnd end;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    end.status = -1;
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The runtime's crash report would start a debugger on the way out.
  std::vector<std::string> env_text = {"MONO_DEBUG=no-gdb-backtrace"};
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& t : env_text)
      replaced |= std::strncmp(*e, t.c_str(), t.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (std::string& t : env_text) env.push_back(t.data());
  env.push_back(nullptr);
  std::vector<std::string> argv = {DAMAGED_CHILD};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (std::string& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, a[0], &actions, &attributes, a.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    end.status = -1;
    return end;
  }
  std::string text;
  auto last = std::chrono::steady_clock::now();
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    int n = poll(p, 2, 200);
    if (n > 0) {
      char buf[4096];
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(p[i].fd, buf, sizeof buf);
        if (got <= 0) {
          (i == 0 ? out_open : err_open) = false;
          continue;
        }
        if (i == 0) {
          text.append(buf, size_t(got));
          last = std::chrono::steady_clock::now();
        } else if (end.errors.size() < 20000) {
          end.errors.append(buf, size_t(got));
        }
      }
    }
    if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(silent_ms)) {
      end.hung = true;
      kill(-pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  close(err[0]);
  waitpid(pid, &end.status, 0);
  kill(-pid, SIGKILL);  // nothing of its group stays
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) end.lines.push_back(line);
  return end;
}

std::string describe_end(const ChildEnd& e) {
  if (e.hung) return "hung (killed after 60 s of silence)";
  if (WIFSIGNALED(e.status)) return std::string("ended by signal ") + strsignal(WTERMSIG(e.status));
  return "exited with " + std::to_string(WEXITSTATUS(e.status));
}

struct Verdict {
  int answer = -1;     // 0 or 1 when answered
  std::string ended;   // how the child ended on this file, when it did
  std::vector<std::string> said;  // the lines the bridge wrote for it
};

struct ReadRun {
  std::vector<Verdict> verdicts;  // per file
  std::vector<int> sound;         // the sound assembly's answer at the end of each child that got there
  int children = 0;
};

// LoadAssembly with the read flag of each file, in as many children as it
// takes: one that ends on a file is started again after it.
ReadRun read_all(const std::vector<std::string>& files, const std::string& sound,
                 const std::vector<std::string>& extra_env = {}) {
  ReadRun run;
  run.verdicts.resize(files.size());
  size_t next = 0;
  while (next < files.size()) {
    std::vector<std::string> args = {"read", sound};
    args.insert(args.end(), files.begin() + long(next), files.end());
    ChildEnd end = run_child(args, extra_env);
    ++run.children;
    size_t tried = next;
    bool trying = false;
    std::string words;  // what else the child wrote since its last "try"
    for (const std::string& line : end.lines) {
      std::istringstream in(line);
      std::string word;
      size_t i = 0;
      int r = -1;
      in >> word;
      if (word == "try") {
        in >> i;
        tried = next + i;
        trying = true;
      } else if (word == "answer") {
        in >> i >> r;
        run.verdicts[next + i].answer = r;
        trying = false;
      } else if (word == "said") {
        in >> i;
        std::string rest;
        std::getline(in, rest);
        run.verdicts[next + i].said.push_back(rest.empty() ? rest : rest.substr(1));
      } else if (word == "sound") {
        in >> r;
        run.sound.push_back(r);
      } else if (words.size() < 1500 && !line.empty()) {
        words += line + " / ";
      }
      if (word == "try") words.clear();
    }
    bool clean = !end.hung && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
    if (clean && !trying) break;
    if (!trying) {  // ended outside any file (starting, or loading the sound one)
      run.verdicts[tried].ended = "child " + describe_end(end) + " outside a file: " + words + end.errors.substr(0, 1500);
      break;
    }
    run.verdicts[tried].ended = describe_end(end) + "; its last words: " + words + end.errors.substr(0, 1500);
    next = tried + 1;
  }
  return run;
}

class Workspace : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/damaged_assembly_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
    else std::printf("the files are kept in %s\n", dir.c_str());
  }
  // A folder of its own for file set `n`.
  std::string folder(uint32_t n) {
    std::string f = dir + "/" + std::to_string(n);
    mkdir(f.c_str(), 0700);
    return f;
  }
};

// ---- the sample and damages made by hand ---------------------------------------

TEST_F(Workspace, TheSampleAndHandMadeDamagesAnswerZeroAndTheProcessGoesOn) {
  std::vector<uint8_t> seed = read_file(seeds("fz000000.dll"));
  ASSERT_FALSE(seed.empty());
  std::vector<std::string> names = {"the sample"}, files = {DAMAGED_SAMPLE};
  uint32_t n = 1;
  for (auto& d : assembly_mutants::hand_made(seed)) {
    std::vector<uint8_t> bytes = d.bytes;
    assembly_mutants::renumber(bytes, n);
    std::string file = folder(n) + "/" + assembly_mutants::renumbered_name("fz000000.dll", n);
    ASSERT_TRUE(write_file(file, bytes));
    names.push_back(d.name);
    files.push_back(file);
    ++n;
  }
  ReadRun run = read_all(files, seeds("fz000000.dll"));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(run.verdicts[i].ended, "") << names[i];
    EXPECT_EQ(run.verdicts[i].answer, 0) << names[i];
  }
  EXPECT_EQ(run.children, 1);
  EXPECT_EQ(run.sound, std::vector<int>{1});
}

// ---- tables out of order ----------------------------------------------------------

// Two copies each of the seed with GenericParam rows out of order, one after
// the other in one process: the runtime, which finds a type's parameters by
// binary search, ended the process on them ("implement me", then an
// assertion in its class code); the check refuses them. Disorder the runtime
// does not rely on loads and is read.
TEST_F(Workspace, CopiesWithGenericParamRowsOutOfOrderAnswerAndTheProcessGoesOn) {
  using namespace netgate::cli;
  std::vector<uint8_t> seed = read_file(seeds("fz000000.dll"));
  struct Case {
    int table;
    uint32_t a, b;
    int answer;
  } cases[] = {
      {kGenericParam, 3, 5, 0}, {kGenericParam, 3, 5, 0}, {kGenericParam, 1, 2, 0}, {kGenericParam, 1, 2, 0},
      {kInterfaceImpl, 4, 5, 1}, {kMethodImpl, 1, 2, 1}, {kGenericParamConstraint, 1, 3, 1},
  };
  std::vector<std::string> files, names;
  uint32_t n = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = assembly_mutants::swap_rows(seed, c.table, c.a, c.b);
    assembly_mutants::renumber(bytes, n);
    files.push_back(folder(n) + "/" + assembly_mutants::renumbered_name("fz000000.dll", n));
    ASSERT_TRUE(write_file(files.back(), bytes));
    names.push_back(std::string(table_name(c.table)) + " rows " + std::to_string(c.a) + " and " + std::to_string(c.b) +
                    " exchanged, copy " + std::to_string(n));
    ++n;
  }
  ReadRun run = read_all(files, seeds("fz000000.dll"));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(run.verdicts[i].ended, "") << names[i];
    EXPECT_EQ(run.verdicts[i].answer, cases[i].answer) << names[i];
  }
  EXPECT_EQ(run.children, 1);
  EXPECT_EQ(run.sound, std::vector<int>{1});
}

// ---- seeded byte-changed copies ------------------------------------------------

TEST_F(Workspace, SeededCopiesNeverEndTheProcess) {
  const char* count_text = std::getenv("KELVRO_ASSEMBLY_MUTANTS");
  const char* seed_text = std::getenv("KELVRO_ASSEMBLY_SEED");
  uint32_t count = count_text ? uint32_t(std::atoi(count_text)) : 240;
  uint64_t seed = seed_text ? std::strtoull(seed_text, nullptr, 10) : 20261218;
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> base = read_file(seeds("fz000000.dll")), user = read_file(seeds("fz200000.dll"));
  assembly_mutants::Mutator base_mutator(base), user_mutator(user);
  // Further seeds (KELVRO_ASSEMBLY_EXTRA_SEEDS, ":"-separated files named
  // "fzD00000.dll"), each copy alone like the seed's.
  std::vector<std::pair<std::string, assembly_mutants::Mutator>> extra;
  if (const char* more = std::getenv("KELVRO_ASSEMBLY_EXTRA_SEEDS")) {
    std::istringstream in(more);
    for (std::string file; std::getline(in, file, ':');)
      if (!file.empty()) extra.emplace_back(file.substr(file.rfind('/') + 1), assembly_mutants::Mutator(read_file(file)));
  }
  int cases = 4 + int(extra.size());
  std::vector<std::string> files, changes;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 10000 + i;
    std::string f = folder(n), change;
    std::vector<uint8_t> b = base, u = user;
    assembly_mutants::renumber(b, n);
    assembly_mutants::renumber(u, n);
    std::string base_file = f + "/" + assembly_mutants::renumbered_name("fz000000.dll", n);
    std::string user_file = f + "/" + assembly_mutants::renumbered_name("fz200000.dll", n);
    if (int(i % uint32_t(cases)) >= 4) {
      auto& [name, mutator] = extra[i % uint32_t(cases) - 4];
      std::string file = f + "/" + assembly_mutants::renumbered_name(name, n);
      ASSERT_TRUE(write_file(file, mutator.make(rng, n, &change)));
      files.push_back(file);
      changes.push_back(name + " alone: " + change);
      continue;
    }
    switch (i % 4) {
      case 0:
      case 1:  // the seed alone
        ASSERT_TRUE(write_file(base_file, base_mutator.make(rng, n, &change)));
        files.push_back(base_file);
        change = "seed alone: " + change;
        break;
      case 2:  // a damaged seed beside its sound user, which is loaded
        ASSERT_TRUE(write_file(base_file, base_mutator.make(rng, n, &change)));
        ASSERT_TRUE(write_file(user_file, u));
        files.push_back(user_file);
        change = "seed beside its user: " + change;
        break;
      default:  // a damaged user beside the sound seed
        ASSERT_TRUE(write_file(base_file, b));
        ASSERT_TRUE(write_file(user_file, user_mutator.make(rng, n, &change)));
        files.push_back(user_file);
        change = "user beside the seed: " + change;
        break;
    }
    changes.push_back(change);
  }
  ReadRun run = read_all(files, seeds("fz000000.dll"));
  int loaded = 0, refused = 0, ended = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const Verdict& v = run.verdicts[i];
    if (!v.ended.empty()) {
      ++ended;
      ADD_FAILURE() << files[i] << " (" << changes[i] << ") ended the process: " << v.ended;
      continue;
    }
    EXPECT_TRUE(v.answer == 0 || v.answer == 1) << files[i] << " (" << changes[i] << "): " << v.answer;
    (v.answer == 1 ? loaded : refused)++;
  }
  std::printf("[ measured ] seed %llu: %u copies, %d refused, %d loaded, %d ended the process, %d children\n",
              static_cast<unsigned long long>(seed), count, refused, loaded, ended, run.children);
  EXPECT_EQ(ended, 0);
  ASSERT_FALSE(run.sound.empty());
  EXPECT_EQ(run.sound.back(), 1);
}

// ---- LoadAssemblies --------------------------------------------------------------

TEST_F(Workspace, ListsWriteTheSentenceKeepANullEntryAndLoadTheNextName) {
  ChildEnd end = run_child({"list", seeds("fz000000.dll"), DAMAGED_SAMPLE});
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << describe_end(end) << end.errors;
  std::vector<std::string> expected = {
      "line E0 The file '" + std::string(DAMAGED_SAMPLE) + "' is not a valid assembly: ",
      "names netgate130-64_unicode_ap@netgate130-64_unicode_ap.dll|null|fz000000@fz000000.dll", "sound 1"};
  ASSERT_EQ(end.lines.size(), 3u) << testing::PrintToString(end.lines);
  EXPECT_EQ(end.lines[0].rfind(expected[0], 0), 0u) << end.lines[0];
  EXPECT_EQ(end.lines[1], expected[1]);
  EXPECT_EQ(end.lines[2], expected[2]);
}

TEST_F(Workspace, ADamagedDependencyBesideRefusesTheAssemblyThatNeedsIt) {
  std::vector<uint8_t> seed = read_file(seeds("fz000000.dll"));
  std::string f = folder(1);
  ASSERT_TRUE(write_file(f + "/fz000000.dll", assembly_mutants::hand_made(seed)[0].bytes));
  ASSERT_TRUE(write_file(f + "/fz200000.dll", read_file(seeds("fz200000.dll"))));
  ChildEnd end = run_child({"list", seeds("../call_targets.dll"), f + "/fz200000.dll"});
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << describe_end(end) << end.errors;
  ASSERT_GE(end.lines.size(), 1u);
  EXPECT_NE(end.lines[0].find("it refers to fz000000, which the runtime would load from '" + f + "/fz000000.dll'"),
            std::string::npos) << end.lines[0];
  ReadRun run = read_all({f + "/fz200000.dll"}, seeds("fz000000.dll"));
  EXPECT_EQ(run.verdicts[0].ended, "");
  EXPECT_EQ(run.verdicts[0].answer, 0);
  EXPECT_EQ(run.sound, std::vector<int>{1});
}

// The runtime finds a reference by rules of its own: a name that ends in
// ".DLL", ".EXE" or ".Dll" gets ".dll" added, and the folders of MONO_PATH
// come before the requesting assembly's. A damaged file wherever the runtime
// would open it for a user's assembly must not end the process (the user is
// refused); a sound one there still serves.
TEST_F(Workspace, ADamagedReferenceWhereverTheRuntimeLooksNeverEndsTheProcess) {
  std::vector<uint8_t> sound = read_file(seeds("fz000000.dll"));
  std::vector<uint8_t> damaged = assembly_mutants::hand_made(sound)[0].bytes;
  struct Case {
    std::string name, user, dependency, env;
    bool damaged;
  };
  std::vector<Case> cases;
  uint32_t n = 1;
  for (bool is_damaged : {true, false}) {
    for (std::string spelling : {"DLL", "EXE", "Dll"}) {
      std::string f = folder(n++), user = f + "/guser" + spelling + ".dll";
      ASSERT_TRUE(write_file(user, read_file(seeds("spelled/guser" + spelling + ".dll"))));
      std::string dependency = f + "/gdep." + spelling + ".dll";
      if (!is_damaged) {
        ASSERT_TRUE(write_file(dependency, read_file(seeds("spelled/gdep." + spelling + ".dll"))));
      }
      cases.push_back({"a reference named gdep." + spelling, user, dependency, "", is_damaged});
    }
    std::string user_folder = folder(n++), search_folder = folder(n++);
    ASSERT_TRUE(write_file(user_folder + "/fz200000.dll", read_file(seeds("fz200000.dll"))));
    cases.push_back({"a reference in a folder of MONO_PATH", user_folder + "/fz200000.dll",
                     search_folder + "/fz000000.dll", "MONO_PATH=/nonexistent:" + search_folder, is_damaged});
  }
  for (const Case& c : cases) {
    if (c.damaged) {
      ASSERT_TRUE(write_file(c.dependency, damaged));
    } else if (c.dependency.find("fz000000") != std::string::npos) {
      ASSERT_TRUE(write_file(c.dependency, sound));
    }
    std::vector<std::string> env;
    if (!c.env.empty()) env.push_back(c.env);
    ReadRun run = read_all({c.user}, seeds("../call_targets.dll"), env);
    std::string what = c.name + (c.damaged ? ", damaged" : ", sound");
    EXPECT_EQ(run.verdicts[0].ended, "") << what;
    EXPECT_EQ(run.verdicts[0].answer, c.damaged ? 0 : 1) << what;
    if (!c.damaged) {
      EXPECT_EQ(run.verdicts[0].said, std::vector<std::string>{}) << what;  // its types were read
    }
    EXPECT_EQ(run.sound, std::vector<int>{1}) << what;
  }
}

// ---- sound assemblies ---------------------------------------------------------------

TEST(SoundAssemblies, FrameworkAndUnsafeAssembliesLoadAndAreRead) {
  bridge_test::Bridge b;
  struct Row {
    std::string file;
    std::u16string name;
  } rows[] = {
      {std::string(FRAMEWORK_DIR) + "/System.Data.dll", u"System.Data"},
      {std::string(FRAMEWORK_DIR) + "/System.Windows.Forms.dll", u"System.Windows.Forms"},
      {seeds("fz000000.dll"), u"fz000000"},  // unsafe code: pointers, fixed buffers
  };
  for (const Row& row : rows) {
    std::u16string path = bridge_test::widen(row.file);
    EXPECT_EQ(b.call32(CI_LoadAssembly, bridge_test::text_arg(path), 1), 1) << row.file;
    EXPECT_NE(b.host.installed(row.name), nullptr) << row.file;
  }
  EXPECT_EQ(b.new_lines(), std::vector<std::string>{});
}

// Assemblies without a #Blob heap, as the framework's linker makes them
// (resource-only, and a satellite with its culture) and ilasm (only a
// reference): they load with the read flag and their metadata is read.
TEST(SoundAssemblies, AssembliesWithoutABlobHeapLoadAndAreRead) {
  bridge_test::Bridge b;
  struct Row {
    const char* file;
    std::u16string name;
  } rows[] = {{"resonly.dll", u"resonly"}, {"de/Linked.resources.dll", u"Linked.resources"}, {"empty_il.dll", u"empty_il"}};
  for (const Row& row : rows) {
    std::string file = std::string(LINKER_MADE) + "/" + row.file;
    std::u16string path = bridge_test::widen(file);
    EXPECT_EQ(b.call32(CI_LoadAssembly, bridge_test::text_arg(path), 1), 1) << file;
    EXPECT_NE(b.host.installed(row.name), nullptr) << file;
  }
  EXPECT_EQ(b.new_lines(), std::vector<std::string>{});
}

}  // namespace
