// Semaphores of the Win32 stand-in: counts and maximum, timed waits, waking
// across threads, the same handle used by a second copy of the layer,
// closing, and the layer's own alertable waits and waits for the releases to
// be taken. No test depends on timing except that a zero or short time-out
// returns WAIT_TIMEOUT when nothing can end the wait.
#include <gtest/gtest.h>

#include <chrono>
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

// Polls (up to 10 s) until the semaphore's count is `count`.
bool count_becomes(HANDLE h, LONG count) {
  for (int i = 0; i < 10000 && winapi_semaphore_count(h) != count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return winapi_semaphore_count(h) == count;
}

TEST(Semaphore, AnAlertEndsAnAlertableWaitBegunBeforeItAndTakesNothing) {
  HANDLE h = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  uint64_t seen = winapi_semaphore_alerts(h);
  // Alerts raised before the count was read do not end a wait.
  EXPECT_EQ(winapi_wait_semaphore_alertable(h, 20, seen), WAIT_TIMEOUT);
  // An alert after the count was read ends it, also when raised before the
  // wait begins, and leaves the count alone.
  EXPECT_TRUE(winapi_alert_semaphore(h));
  EXPECT_EQ(winapi_wait_semaphore_alertable(h, INFINITE, seen), WAIT_IO_COMPLETION);
  // One raised while the wait blocks.
  seen = winapi_semaphore_alerts(h);
  std::thread alerter([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    winapi_alert_semaphore(h);
  });
  EXPECT_EQ(winapi_wait_semaphore_alertable(h, INFINITE, seen), WAIT_IO_COMPLETION);
  alerter.join();
  EXPECT_EQ(winapi_semaphore_count(h), 0);
  // A count wins over an alert; a plain wait never sees alerts.
  seen = winapi_semaphore_alerts(h);
  winapi_alert_semaphore(h);
  ReleaseSemaphore(h, 2, nullptr);
  EXPECT_EQ(winapi_wait_semaphore_alertable(h, INFINITE, seen), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  winapi_alert_semaphore(h);
  EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
  CloseHandle(h);
}

// The wait for the releases to be taken ends only once the count is 0 and
// a thread waits on the semaphore again.
TEST(Semaphore, TheWaitForTheReleasesToBeTakenEndsWhenTheTakerWaitsAgain) {
  HANDLE h = CreateSemaphoreW(nullptr, 0, 5, nullptr);
  // Nobody waits: not taken.
  EXPECT_EQ(winapi_wait_semaphore_taken(h, 20, winapi_semaphore_alerts(h)), WAIT_TIMEOUT);
  // A thread waits, a release is made: until the thread has taken it and
  // waits again, the wait goes on.
  std::thread taker([h] {
    WaitForSingleObject(h, INFINITE);
    WaitForSingleObject(h, INFINITE);
  });
  ReleaseSemaphore(h, 1, nullptr);
  EXPECT_EQ(winapi_wait_semaphore_taken(h, INFINITE, winapi_semaphore_alerts(h)), WAIT_OBJECT_0);
  EXPECT_EQ(winapi_semaphore_count(h), 0);
  ReleaseSemaphore(h, 1, nullptr);
  taker.join();
  // Taken by a thread that does not wait again: not yet.
  ReleaseSemaphore(h, 1, nullptr);
  std::thread once([h] { WaitForSingleObject(h, INFINITE); });
  once.join();
  EXPECT_EQ(winapi_wait_semaphore_taken(h, 20, winapi_semaphore_alerts(h)), WAIT_TIMEOUT);
  // A release nobody takes keeps it waiting; an alert ends it.
  ReleaseSemaphore(h, 1, nullptr);
  ASSERT_TRUE(count_becomes(h, 1));
  uint64_t seen = winapi_semaphore_alerts(h);
  std::thread alerter([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    winapi_alert_semaphore(h);
  });
  EXPECT_EQ(winapi_wait_semaphore_taken(h, INFINITE, seen), WAIT_IO_COMPLETION);
  alerter.join();
  EXPECT_EQ(winapi_semaphore_count(h), 1);
  CloseHandle(h);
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
    EXPECT_FALSE(winapi_alert_semaphore(v));
    EXPECT_EQ(winapi_semaphore_alerts(v), 0u);
    EXPECT_EQ(winapi_wait_semaphore_alertable(v, 0, 0), WAIT_FAILED);
    EXPECT_EQ(winapi_wait_semaphore_taken(v, 0, 0), WAIT_FAILED);
  }
  HANDLE h = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
}

}  // namespace
