// The assembly check on its own (bridge/native/assembly_check.h,
// assembly_file_check.cpp), in this process:
// - every assembly of the runtime's class library (a sample under the
//   sanitizers), and the test assemblies (unsafe code and hand-written IL
//   among them), passes;
// - damages made by hand are refused, each with its reason;
// - seeded byte-changed copies of the seed are refused or pass, and never
//   make the check read outside the file (the sanitizer build watches);
// - the file entry: a missing file and a folder are left to the runtime, a
//   FIFO is refused at once (never waited on), a sentence is cut to the
//   buffer, a damaged file beside an assembly refuses it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bridge/native/assembly_check.h"
#include "bridge/native/cli_image.h"
#include "tests/bridge/assembly_mutants.h"

extern "C" int32_t netgate_CheckAssemblyFile(const char16_t* path, const char16_t* library, char16_t* message,
                                             int32_t units);

namespace {

using assembly_mutants::read_file;
using netgate::ImageRole;
using netgate::check_assembly_image;

std::vector<std::string> files_in(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> r;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        r.push_back(folder + "/" + n);
    }
    closedir(d);
  }
  return r;
}

std::string seed_path() { return std::string(MUTANT_SEEDS) + "/fz000000.dll"; }

// Under the sanitizers (about fifty times slower here) every class-library
// assembly would take half a minute: a sample of them runs there, the large
// ones among it, and fewer byte-changed copies.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSampleOnly = true;
constexpr uint32_t kCopies = 1000;
#else
constexpr bool kSampleOnly = false;
constexpr uint32_t kCopies = 4000;
#endif

std::vector<std::string> library_files() {
  if (kSampleOnly) {
    std::vector<std::string> r;
    for (const char* f : {"mscorlib.dll", "System.Windows.Forms.dll", "System.Data.dll", "System.Core.dll",
                          "Microsoft.CSharp.dll", "Mono.Posix.dll", "Facades/System.Runtime.dll"})
      r.push_back(std::string(FRAMEWORK_DIR) + "/" + f);
    return r;
  }
  std::vector<std::string> files = files_in(FRAMEWORK_DIR, ".dll");
  for (const std::string& f : files_in(FRAMEWORK_DIR, ".exe")) files.push_back(f);
  for (const std::string& f : files_in(std::string(FRAMEWORK_DIR) + "/Facades", ".dll")) files.push_back(f);
  return files;
}

TEST(AssemblyCheck, EverySoundAssemblyPasses) {
  std::vector<std::string> files = library_files();
  ASSERT_GT(files.size(), kSampleOnly ? 6u : 100u) << "the runtime's class library is not in " << FRAMEWORK_DIR;
  const std::string out = std::string(MUTANT_SEEDS) + "/..";
  for (const char* own : {"call_targets.dll", "base_calls.dll", "metadata_fixture.dll", "inquiry_targets.dll",
                          "netgate130-64_unicode_ap.dll", "kelvronet.dll", "bridge_fixtures.dll"})
    files.push_back(out + "/" + own);
  files.push_back(seed_path());
  files.push_back(std::string(MUTANT_SEEDS) + "/fz200000.dll");
  for (const std::string& f : files) {
    std::vector<uint8_t> bytes = read_file(f);
    ASSERT_FALSE(bytes.empty()) << f;
    netgate::AssemblyCheck c = check_assembly_image(bytes, ImageRole::kAssembly);
    EXPECT_FALSE(c.problem) << f << ": " << *c.problem;
  }
}

TEST(AssemblyCheck, HandMadeDamagesAreRefusedWithTheirReason) {
  std::vector<uint8_t> seed = read_file(seed_path());
  ASSERT_FALSE(check_assembly_image(seed, ImageRole::kAssembly).problem);
  for (const auto& d : assembly_mutants::hand_made(seed)) {
    netgate::AssemblyCheck c = check_assembly_image(d.bytes, ImageRole::kAssembly);
    ASSERT_TRUE(c.problem) << d.name << " passed";
    EXPECT_NE(c.problem->find(d.reason), std::string::npos) << d.name << ": " << *c.problem;
  }
  // The sample a user met: the runtime aborted the process on it.
  netgate::AssemblyCheck sample = check_assembly_image(read_file(DAMAGED_SAMPLE), ImageRole::kAssembly);
  EXPECT_TRUE(sample.problem);
  // Truncated anywhere, the seed is refused.
  for (size_t n : {size_t(0), size_t(2), size_t(64), size_t(200), seed.size() / 2, seed.size() - 1})
    EXPECT_TRUE(check_assembly_image(std::span(seed.data(), n), ImageRole::kAssembly).problem) << n;
  // A further module has no manifest; an assembly must have one.
  EXPECT_FALSE(check_assembly_image(seed, ImageRole::kModule).problem);
}

// The runtime finds rows of these tables by binary search on one column
// (GenericParam: then reads the owner's run by place; constraints: by a scan
// that stops at the end of a parameter's first run). Disorder in what it
// searches is refused with its reason; disorder it does not rely on passes.
TEST(AssemblyCheck, OnlyTheOrderTheRuntimeSearchesIsRequired) {
  using namespace netgate::cli;
  std::vector<uint8_t> seed = read_file(seed_path());
  struct Case {
    int table;
    uint32_t a, b;
    const char* reason;  // null: passes
  } cases[] = {
      {kGenericParam, 3, 5, "GenericParam row 4 is out of order: the table must be sorted by its Owner column"},
      {kGenericParam, 1, 2, "GenericParam row 2 is out of order: the table must be sorted by its Owner column"},
      {kGenericParam, 3, 4, "GenericParam row 3 is out of order: an owner's parameters must follow one another"},
      {kInterfaceImpl, 1, 3, "InterfaceImpl row 2 is out of order"},
      {kConstant, 1, 7, "Constant row 2 is out of order"},
      {kCustomAttribute, 1, 2, "CustomAttribute row 2 is out of order"},
      {kFieldMarshal, 1, 3, "FieldMarshal row 2 is out of order"},
      {kClassLayout, 1, 3, "ClassLayout row 2 is out of order"},
      {kFieldLayout, 1, 3, "FieldLayout row 2 is out of order"},
      {kMethodSemantics, 1, 3, "MethodSemantics row 2 is out of order"},
      {kNestedClass, 1, 3, "NestedClass row 2 is out of order"},
      {kGenericParamConstraint, 1, 4, "GenericParamConstraint row 5 is out of order: the constraints of one parameter"},
      // Rows of one class in another order: the runtime takes them all.
      {kInterfaceImpl, 4, 5, nullptr},
      {kMethodImpl, 1, 2, nullptr},
      // Constraints not sorted by parameter but each parameter's together.
      {kGenericParamConstraint, 1, 3, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = assembly_mutants::swap_rows(seed, c.table, c.a, c.b);
    ASSERT_NE(bytes, seed);
    netgate::AssemblyCheck check = check_assembly_image(bytes, ImageRole::kAssembly);
    std::string name = std::string(table_name(c.table)) + " rows " + std::to_string(c.a) + " and " + std::to_string(c.b);
    if (c.reason == nullptr) {
      EXPECT_FALSE(check.problem) << name << ": " << *check.problem;
    } else {
      ASSERT_TRUE(check.problem) << name << " passed";
      EXPECT_NE(check.problem->find(c.reason), std::string::npos) << name << ": " << *check.problem;
    }
  }
}

// Without a #Blob heap, index 0 is "no blob" where the runtime reads it so
// (public keys and hashes): the framework's linker and ilasm make such files.
// Anywhere else, and any other index, the file names a blob it does not have.
TEST(AssemblyCheck, AFileWithoutABlobHeapPassesWhereTheRuntimeReadsNoBlob) {
  using namespace netgate::cli;
  for (const char* made : {"resonly.dll", "de/Linked.resources.dll", "empty_il.dll"}) {
    std::vector<uint8_t> bytes = read_file(std::string(LINKER_MADE) + "/" + made);
    ASSERT_FALSE(bytes.empty()) << made;
    ASSERT_TRUE(read_cli_image(bytes).blob.empty()) << made << " has a #Blob heap: it shows nothing here";
    netgate::AssemblyCheck c = check_assembly_image(bytes, ImageRole::kAssembly);
    EXPECT_FALSE(c.problem) << made << ": " << *c.problem;
  }
  std::vector<uint8_t> linked = read_file(std::string(LINKER_MADE) + "/resonly.dll");
  netgate::AssemblyCheck key = check_assembly_image(assembly_mutants::with_cell(linked, kAssembly, 1, 6, 1), ImageRole::kAssembly);
  ASSERT_TRUE(key.problem);
  EXPECT_NE(key.problem->find("Assembly row 1, column PublicKey: its blob: it names a blob, and the file has no #Blob heap"),
            std::string::npos) << *key.problem;
  // The seed with its #Blob stream renamed: its signatures name blobs.
  std::vector<uint8_t> seed = read_file(seed_path());
  const std::string blob_name("#Blob", 6);
  auto at = std::search(seed.begin(), seed.end(), blob_name.begin(), blob_name.end());
  ASSERT_NE(at, seed.end());
  at[4] = 'X';
  netgate::AssemblyCheck renamed = check_assembly_image(seed, ImageRole::kAssembly);
  ASSERT_TRUE(renamed.problem);
  EXPECT_NE(renamed.problem->find("the file has no #Blob heap"), std::string::npos) << *renamed.problem;
}

// Byte-changed copies: each either refused or passed, never a read outside
// the copy (the sanitizer build fails on one). KELVRO_ASSEMBLY_MUTANTS sets
// how many (scripts/fuzz_assemblies runs many more).
TEST(AssemblyCheck, SeededCopiesNeverReadOutsideTheFile) {
  const char* n = std::getenv("KELVRO_ASSEMBLY_MUTANTS");
  uint32_t count = n ? uint32_t(std::atoi(n)) : kCopies;
  // The linker's resource-only assembly has no #Blob heap.
  for (std::string seed_name : {std::string(MUTANT_SEEDS) + "/fz000000.dll", std::string(MUTANT_SEEDS) + "/fz200000.dll",
                                std::string(LINKER_MADE) + "/resonly.dll"}) {
    assembly_mutants::Mutator mutator(read_file(seed_name));
    std::mt19937_64 rng(20261218);
    uint32_t refused = 0;
    for (uint32_t i = 0; i < count; ++i) {
      std::string change;
      std::vector<uint8_t> bytes = mutator.make(rng, i, &change);
      SCOPED_TRACE(change);
      if (check_assembly_image(bytes, ImageRole::kAssembly).problem) ++refused;
    }
    std::printf("[ measured ] %s: %u of %u copies refused\n", seed_name.c_str(), refused, count);
    EXPECT_GT(refused, count / 4);  // most changes inside the metadata are damage
  }
}

// ---- the file entry ---------------------------------------------------------

class FileEntry : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/assembly_check_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // The entry's answer, and its sentence.
  static int32_t check(const std::string& path, std::string* sentence = nullptr, int32_t units = 1024) {
    std::u16string buffer(size_t(units), u'\0');
    int32_t n = netgate_CheckAssemblyFile(wide(path).c_str(), wide(FRAMEWORK_DIR).c_str(), buffer.data(), units);
    if (sentence) sentence->assign(buffer.begin(), buffer.begin() + std::min<int32_t>(n, units));
    return n;
  }
};

TEST_F(FileEntry, WhatTheRuntimeReportsItselfIsLeftToIt) {
  EXPECT_EQ(check(dir + "/missing.dll"), 0);
  EXPECT_EQ(check(dir), 0);  // a folder
  EXPECT_EQ(check(seed_path()), 0);
}

// With what the runtime would load beside them and the kinds of the types
// they build on in other assemblies.
TEST_F(FileEntry, EveryFrameworkAssemblyPasses) {
  std::vector<std::string> files = library_files();
  for (const std::string& f : files) {
    std::string sentence;
    EXPECT_EQ(check(f, &sentence), 0) << sentence;
  }
}

TEST_F(FileEntry, AFifoIsRefusedAtOnce) {
  std::string fifo = dir + "/pipe.dll";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string sentence;
  EXPECT_GT(check(fifo, &sentence), 0);  // returns: the open does not wait for a writer
  EXPECT_NE(sentence.find("not a regular file"), std::string::npos) << sentence;
}

TEST_F(FileEntry, TheSentenceNamesTheFileAndIsCutToTheBuffer) {
  std::string sentence;
  int32_t n = check(DAMAGED_SAMPLE, &sentence);
  ASSERT_GT(n, 0);
  EXPECT_EQ(sentence.rfind("The file '" + std::string(DAMAGED_SAMPLE) + "' is not a valid assembly: ", 0), 0u) << sentence;
  std::string cut;
  EXPECT_EQ(check(DAMAGED_SAMPLE, &cut, 11), 10);
  EXPECT_EQ(cut, "The file '");
}

TEST_F(FileEntry, ADamagedFileBesideRefusesTheAssemblyThatWouldLoadIt) {
  std::vector<uint8_t> seed = read_file(seed_path());
  std::vector<uint8_t> user = read_file(std::string(MUTANT_SEEDS) + "/fz200000.dll");
  ASSERT_TRUE(assembly_mutants::write_file(dir + "/fz200000.dll", user));
  EXPECT_EQ(check(dir + "/fz200000.dll"), 0);  // its reference is not beside it: the runtime looks elsewhere
  ASSERT_TRUE(assembly_mutants::write_file(dir + "/fz000000.dll", assembly_mutants::hand_made(seed)[0].bytes));
  std::string sentence;
  EXPECT_GT(check(dir + "/fz200000.dll", &sentence), 0);
  EXPECT_NE(sentence.find("it refers to fz000000, which the runtime would load from '" + dir + "/fz000000.dll'"),
            std::string::npos) << sentence;
  ASSERT_TRUE(assembly_mutants::write_file(dir + "/fz000000.dll", seed));
  EXPECT_EQ(check(dir + "/fz200000.dll"), 0);  // sound beside it: loaded
}

}  // namespace
