// Replays every input kept from fuzzing through the same check the fuzzer runs:
// no crash, no out-of-bounds access (under the sanitizer build), agreement with
// the reference matcher and with a fresh compilation. tests/ss/fuzz/regressions
// holds one input per file (inputs that once failed, named for their hazard);
// tests/ss/fuzz/corpus.hex the fuzzer's minimised corpus, one input per line
// in hexadecimal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/regex.h"
#include "tests/ss/fuzz/ss_fuzz_one.h"

namespace {

TEST(SsFuzzRegressions, EveryKeptInputPasses) {
  regex_program_release();
  const std::filesystem::path dir = SS_FUZZ_REGRESSIONS;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ss_fuzz_check(bytes.data(), bytes.size()), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GT(files, 0u);
  regex_program_release();
}

TEST(SsFuzzRegressions, MinimisedCorpusPasses) {
  regex_program_release();
  std::ifstream in(std::filesystem::path(SS_FUZZ_REGRESSIONS).parent_path() / "corpus.hex");
  ASSERT_TRUE(in.good());
  std::string line;
  size_t inputs = 0;
  while (std::getline(in, line)) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(ss_fuzz_check(bytes.data(), bytes.size()), "") << "line " << inputs + 1 << ": " << line;
    ++inputs;
  }
  EXPECT_GT(inputs, 100u);
  regex_program_release();
}

}  // namespace
