// Whole process: this test is the parent (through zuvadar's parent-side code)
// of the real worbex, and interrupts an ss search that would otherwise run
// for hours ('\(a*\)\1b' on 100,000 characters has no match and no failure
// memory that helps). The child abandons the search, reports the code, and
// serves the next call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ap/ap_error.h"
#include "ap/channel.h"
#include "core/pocket.h"
#include "hosts/zuvadar/zuvadar_session.h"

namespace {

std::string worbex_path() {
  const char* b = std::getenv("KELVRO_BUILD_DIR");
  return std::string(b ? b : ".") + "/commands/worbex";
}

Pocket* chars(const std::u32string& s) {
  const uint64_t n = s.size();
  Pocket* p = mkarray(ET_CHAR32, 1, &n);
  auto* d = static_cast<uint32_t*>(arraystart(p));
  for (size_t i = 0; i < s.size(); ++i) d[i] = uint32_t(s[i]);
  return p;
}

Pocket* text_and_pattern(const std::u32string& text, const std::u32string& pattern) {
  const uint64_t two = 2;
  Pocket* p = mkarray(ET_NESTED, 1, &two);
  array_items(p)[0] = chars(text);
  array_items(p)[1] = chars(pattern);
  return p;
}

TEST(SsInterrupt, AnInterruptFromTheParentEndsALongSearch) {
  std::string error;
  ASSERT_TRUE(ZuvadarSession::prepare(&error)) << error;
  ZuvadarSession s;
  ASSERT_TRUE(s.start(worbex_path(), &error)) << error;
  const int ss = s.find("ss");
  ASSERT_GE(ss, 0);

  PocketPtr long_search(text_and_pattern(std::u32string(100000, U'a'), U"\\(a*\\)\\1b"));
  const HWND child = s.child(), own = chan_own_window();
  // The code is sent from another thread while this one waits for the result;
  // whether it reaches the child before or during the search, the call must
  // end with it. Without the poll inside the search this call runs for hours.
  std::thread interrupter([child, own] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendMessageW(child, WM_AP_CODE, reinterpret_cast<WPARAM>(own), LPARAM(1007));
  });
  Pocket* result = nullptr;
  int code = 0;
  try {
    code = s.call(ss, nullptr, long_search.get(), &result);
  } catch (const ApSignal& e) {
    ap_return_point_restore();
    code = e.code;
  }
  interrupter.join();
  EXPECT_EQ(code, 1007);
  EXPECT_EQ(result, nullptr);

  PocketPtr short_search(text_and_pattern(U"xaab", U"\\(a*\\)\\1b"));
  ASSERT_EQ(s.call(ss, nullptr, short_search.get(), &result), 0);
  PocketPtr owned(result);
  ASSERT_EQ(array_count_dims(result), 1u);
  EXPECT_EQ(*static_cast<const int32_t*>(arraystart(result)), 2);

  bool unclean = true;
  EXPECT_EQ(s.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

}  // namespace
