// Skipped tests. ctest reports a skipped test as passed, so a missing
// dependency could pass unseen. A developer's run skips a test whose
// dependency is missing and says why; a run with KELVRO_NO_SKIPS set to a
// non-empty value (the CI entry sets it: every dependency is installed there)
// reports the same test as failed.
//
// Every test source gets this header ahead of its own text (kelvro_skip_rule
// in cmake/kelvro.cmake; the configuration refuses a GoogleTest executable
// under tests/ without it), so each GTEST_SKIP() follows the rule.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvro_skips {

inline bool forbidden() {
  const char* v = std::getenv("KELVRO_NO_SKIPS");
  return v && *v;
}

inline ::testing::TestPartResult::Type result() {
  return forbidden() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* title(const char* message) {
  return forbidden() ? "Skipped where nothing may be skipped (KELVRO_NO_SKIPS is set): " : message;
}

}  // namespace kelvro_skips

#undef GTEST_SKIP_
#define GTEST_SKIP_(message) return GTEST_MESSAGE_(::kelvro_skips::title(message), ::kelvro_skips::result())
