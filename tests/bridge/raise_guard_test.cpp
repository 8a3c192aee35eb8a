// The bridge's handler for raises: a raise inside its copy of the decimal
// layer answers the export's failure value and the host process goes on
// (worbex's handler, with no return point, would end it with exit status 1).
#include "bridge/native/raise_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "decimal/decf.h"
#include "decimal/decf_math.h"

namespace {

bool same(apldecf128 a, apldecf128 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs `body` in a forked child; its exit status (128 + signal when killed).
template <class Body>
int child_status(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(BridgeRaiseGuard, RaiseInTheDecimalLayerAnswersTheFailureValue) {
  netgate::install_raise_handler();
  const apldecf128 zero = decf_from_int32(0);
  const apldecf128 r = netgate::guarded(DECF_ONE, [&] { return dec128_atan2(zero, zero); });
  EXPECT_TRUE(same(r, DECF_ONE));
  EXPECT_EQ(netgate::last_raise(), 11);
  // Ordinary calls are untouched.
  EXPECT_TRUE(same(netgate::guarded(zero, [&] { return dec128_atan2(zero, DECF_ONE); }), zero));
}

TEST(BridgeRaiseGuard, HostProcessGoesOnAfterARaise) {
  // In a child, so that a raise that ended the process would show as its status.
  const int status = child_status([] {
    netgate::install_raise_handler();
    const apldecf128 zero = decf_from_int32(0);
    (void)netgate::guarded(zero, [&] { return dec128_atan2(zero, zero); });
    _exit(netgate::last_raise() == 11 ? 42 : 43);
  });
  EXPECT_EQ(status, 42);
}

}  // namespace
