// Whole-process tests of the session layer: this test process is the parent
// (the parent-side code zuvadar uses) of session_ap, the real command loop
// with commands that wait for a key or show the message boxes; the boxes are
// also seen through zuvadar itself, with standard error kept in a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ap/ap_error.h"
#include "ap/aploop.h"
#include "ap/channel.h"
#include "ap/spawn.h"
#include "hosts/zuvadar/zuvadar_session.h"
#include "tests/support/process_run.h"
#include "winapi/process.h"

namespace {

std::string session_ap() { return kelvro_build_dir() + "/tests/session/session_ap"; }

template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ApSignal& s) {
    ap_return_point_restore();
    return s.code;
  }
  return 0;
}

class SessionProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ZuvadarSession::prepare(&error)) << error;
  }
};

// The child waits for a key inside its command, pumping messages; the quit
// code served by that wait ends it cleanly: status 0 and no 77.
TEST_F(SessionProcess, ChildWaitingForAKeyIsEndedByTheQuitCode) {
  ZuvadarSession s;
  std::string error;
  ASSERT_TRUE(s.start(session_ap(), &error)) << error;
  const int index = s.find("readkey");
  ASSERT_GE(index, 0);
  const int d = chan_descriptor_of(s.child());
  Pocket* right = mkarray(ET_INT32, 0, nullptr);
  *static_cast<int32_t*>(arraystart(right)) = 0;
  EXPECT_EQ(raised([&] {
              ap_write_word_to(d, uint64_t(index));
              ap_write_array_to(d, right);
              chan_wake_and_wait(s.child());  // ends at the command's own wake
            }),
            0);
  array_free(right);
  EXPECT_EQ(raised([&] { chan_report_code(s.child(), -1); }), 0) << "no 77";
  HANDLE process = chan_child_process(s.child());
  ASSERT_NE(process, nullptr);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  chan_forget_child(s.child());
  EXPECT_EQ(code, 0u);
}

TEST(SessionBoxes, CaptionsAndTextsOnStandardError) {
  char path[] = "/tmp/kelvro-boxes-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string zuvadar = kelvro_build_dir() + "/hosts/zuvadar/zuvadar";
  const std::string right = R"('{"type":4,"shape":[],"data":[0]}')";
  FILE* p = popen((zuvadar + " --ap " + session_ap() + " call boxes --right " + right + " 2>" + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  size_t n = fread(out, 1, sizeof out - 1, p);
  out[n] = 0;
  EXPECT_EQ(pclose(p), 0) << out;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  const std::string expected = "Kelvro Orvane-64: message text\n"
                               "Kelvro Orvane-64: info text\n"
                               "Kelvro APL Error: error 7\n"
                               "Kelvro APL Error: " +
                               std::string(1000, 'a') + std::string(23, 'b') + "\n";
  EXPECT_EQ(text.str(), expected);
}

}  // namespace
