// A test that always skips: the skip rule's own check (see CMakeLists.txt).
#include <gtest/gtest.h>

TEST(SkipProbe, SkipsWithItsReason) { GTEST_SKIP() << "the probe's dependency is missing"; }
