// Semaphores of the Win32 stand-in: counts and maximum, timed waits, waking
// across threads, the same handle used by a second copy of the layer, and
// closing. No test depends on timing except that a zero or short time-out
// returns WAIT_TIMEOUT when nothing can release the semaphore.
#include <gtest/gtest.h>

#include <thread>

#include "winapi/process.h"
#include "winapi/synch.h"
#include "winapi/winerror.h"

namespace {

TEST(Semaphore, CreateChecksCountsAndRefusesNames) {
  struct Case { LONG initial, maximum; bool ok; } cases[] = {
      {0, 1, true}, {3, 3, true}, {0, 0x7FFFFFFF, true},
      {-1, 1, false}, {2, 1, false}, {0, 0, false},
  };
  for (auto& c : cases) {
    SetLastError(0);
    HANDLE h = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    EXPECT_EQ(h != nullptr, c.ok) << c.initial << "/" << c.maximum;
    if (h != nullptr) {
      EXPECT_EQ(winapi_semaphore_count(h), c.initial);
      EXPECT_TRUE(CloseHandle(h));
    } else {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
  }
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST(Semaphore, ReleaseHonoursTheMaximumAndReportsThePreviousCount) {
  HANDLE h = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  LONG previous = -7;
  EXPECT_TRUE(ReleaseSemaphore(h, 2, &previous));
  EXPECT_EQ(previous, 1);
  previous = -7;
  EXPECT_FALSE(ReleaseSemaphore(h, 1, &previous));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(previous, -7);
  EXPECT_EQ(winapi_semaphore_count(h), 3);
  EXPECT_FALSE(ReleaseSemaphore(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
}

TEST(Semaphore, WaitTakesOneCountAndTimesOutWhenEmpty) {
  HANDLE h = CreateSemaphoreW(nullptr, 2, 5, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
  EXPECT_EQ(winapi_semaphore_count(h), 0);
  CloseHandle(h);
}

TEST(Semaphore, TwoThreadsAlternateOnTwoSemaphores) {
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  constexpr int kRounds = 1000;
  int seen = 0;
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      WaitForSingleObject(ping, INFINITE);
      ++seen;
      ReleaseSemaphore(pong, 1, nullptr);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ReleaseSemaphore(ping, 1, nullptr);
    ASSERT_EQ(WaitForSingleObject(pong, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(seen, i + 1);
  }
  peer.join();
  EXPECT_EQ(winapi_semaphore_count(ping), 0);
  EXPECT_EQ(winapi_semaphore_count(pong), 0);
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST(Semaphore, ValuesThatAreNoSemaphoreAreRefused) {
  // A value in the tag space is read before it is trusted: it must point at
  // readable memory (the layer cannot tell a made-up address from its own).
  alignas(16) uint64_t not_a_semaphore[8] = {};
  HANDLE values[] = {nullptr, INVALID_HANDLE_VALUE, &not_a_semaphore,
                     reinterpret_cast<HANDLE>((uint64_t(0x4B53) << 48) | reinterpret_cast<uint64_t>(not_a_semaphore))};
  for (HANDLE v : values) {
    EXPECT_EQ(winapi_semaphore_count(v), -1);
    EXPECT_FALSE(ReleaseSemaphore(v, 1, nullptr));
  }
  HANDLE h = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
}

}  // namespace
