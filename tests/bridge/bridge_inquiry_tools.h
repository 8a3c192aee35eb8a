// Shared pieces of the inquiry and operator tests: a bridge on a fresh test
// host, run once as it is and once with the host moving every registered
// block at each allocation; types and objects of inquiry_targets.dll; the
// checks made after every call-in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/bridge_call_tools.h"

namespace bridge_test {

class InquiryTest : public ::testing::TestWithParam<bool> {
 public:
  Bridge b;
  void SetUp() override { b.host.move_on_allocate(GetParam()); }

  int64_t type_in(const std::string& assembly, const std::string& name) {
    std::u16string path = widen(out_file(assembly)), n = widen(name);
    return fixture("CallFixtures::TypeIn", {text_arg(path), text_arg(n)});
  }
  int64_t type(const std::string& name) { return type_in("inquiry_targets.dll", "InquiryTargets." + name); }
  int64_t system_type(const std::string& name) {
    std::u16string n = widen(name);
    return fixture("CallFixtures::SystemType", {text_arg(n)});
  }
  int64_t object(const std::string& name) { return fixture("CallFixtures::NewObject", {type(name)}); }
  // The object's text (a type's full name).
  std::string text_of(int64_t handle) { return fixture_text("CallFixtures::TextOf", {handle, 0}); }
  // The types behind the references of a nested result, as "A,B|C|..." .
  std::string type_names(const Pocket* p);

  void expect_clean(size_t live_before, const std::vector<std::string>& lines, const std::string& what) {
    EXPECT_EQ(b.host.local_depth(), 0u) << what;
    EXPECT_EQ(b.host.live_blocks(), live_before) << what;
    EXPECT_EQ(b.new_lines(), lines) << what;
    EXPECT_TRUE(b.host.problems().empty()) << what << ": " << (b.host.problems().empty() ? "" : b.host.problems()[0]);
  }
};

inline const char* moving_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "MovingHost" : "PlainHost";
}

}  // namespace bridge_test
