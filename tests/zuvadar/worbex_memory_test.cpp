// worbex's memory over a long session of failing calls: this test process is
// the parent (the system's own parent-side code, as zuvadar uses it), starts
// the real worbex and calls `dbr` with a rank-2 argument, which worbex
// answers with error 4 through the error report. What worbex holds must not
// grow with the number of such calls: every report hands the channel back,
// and a wake from the parent that a report made useless must not stay queued.
//
// Memory is read from /proc (VmData: the heap and other private mappings) in
// the plain build only; under AddressSanitizer freed memory is held back in
// quarantine, so the figure says nothing there.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "core/pocket.h"
#include "hosts/zuvadar/zuvadar_session.h"
#include "tests/support/process_run.h"
#include "winapi/window.h"

#if !defined(__SANITIZE_ADDRESS__)

namespace {

// VmData of process `pid` in kB, -1 when it cannot be read.
int64_t vm_data_kb(DWORD pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return std::stoll(line.substr(7));
  return -1;
}

// Makes `n` calls of `dbr` on `matrix`, each answered with error 4.
void failing_calls(ZuvadarSession& session, int dbr, const Pocket* matrix, int n) {
  for (int i = 0; i < n; ++i) {
    Pocket* result = nullptr;
    ASSERT_EQ(session.call(dbr, nullptr, matrix, &result), 4) << "call " << i;
    ASSERT_EQ(result, nullptr);
  }
}

TEST(WorbexMemory, StaysFlatOverTwoHundredThousandFailingCalls) {
  std::string error;
  ASSERT_TRUE(ZuvadarSession::prepare(&error)) << error;
  ZuvadarSession session;
  ASSERT_TRUE(session.start(kelvro_build_dir() + "/commands/worbex", &error)) << error;
  const int dbr = session.find("dbr");
  ASSERT_GE(dbr, 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(session.child(), &pid);
  ASSERT_NE(pid, 0u);

  const uint64_t shape[] = {2, 2};
  PocketPtr matrix(mkarray(0, 2, shape));
  ASSERT_NE(matrix, nullptr);
  for (int i = 0; i < 4; ++i) static_cast<uint8_t*>(arraystart(matrix.get()))[i] = uint8_t('a' + i);

  // The first calls settle what the process makes once (buffers, its
  // allocator's arenas); from then on nothing may grow.
  failing_calls(session, dbr, matrix.get(), 10000);
  const int64_t settled = vm_data_kb(pid);
  ASSERT_GT(settled, 0);
  failing_calls(session, dbr, matrix.get(), 190000);
  const int64_t after = vm_data_kb(pid);
  // A queued message costs tens of bytes; one kept for one call in twelve
  // grew the heap by more than a megabyte over these calls.
  EXPECT_LE(after - settled, 128) << "VmData " << settled << " kB after 10,000 calls, " << after
                                  << " kB after 200,000";

  bool unclean = false;
  EXPECT_EQ(session.stop(&unclean), 0);
  EXPECT_FALSE(unclean);
}

}  // namespace

#endif
