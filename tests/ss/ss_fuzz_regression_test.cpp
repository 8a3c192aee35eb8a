// Replays every input kept from fuzzing (tests/ss/fuzz/regressions) through the
// same check the fuzzer runs: no crash, no out-of-bounds access (under the
// sanitizer build) and agreement with the reference matcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace
