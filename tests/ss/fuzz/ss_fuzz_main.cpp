// libFuzzer entry for ss: every input goes through ss_fuzz_check, which runs
// cmd_ss and compares small cases with the reference matcher; a problem is
// printed and aborts, which the fuzzer records as a crash. Linked into
// ss_fuzzer in a tree configured with KELVRO_FUZZ (tests/ss/fuzz/README.md),
// and compiled into ss_tests in every tree so that it keeps building.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/ss/fuzz/ss_fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = ss_fuzz_check(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "ss fuzz: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
