/*
 * Checks a counting semaphore built from a starting count and a maximum, where a wait takes one
 * unit and a release can add several. The tests cover its limits on one thread, the release of
 * units to waiting threads, and a wait that times out.
 */
#include "platform/thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/thread/TestSupport.h"

namespace {

TEST(Semaphore, CountsUnitsWithinItsMaximum) {
  tz::Semaphore semaphore(2, 3);
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(0));

  int32_t previous = -1;
  EXPECT_TRUE(semaphore.Release(2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(semaphore.Release(2));  // 2 + 2 passes the maximum: nothing changes
  EXPECT_FALSE(semaphore.Release(0));
  EXPECT_FALSE(semaphore.Release(-1));
  // The previous count is still 2, which shows that the three refused releases changed nothing;
  // this one reaches the maximum of 3.
  EXPECT_TRUE(semaphore.Release(1, &previous));
  EXPECT_EQ(previous, 2);
  EXPECT_FALSE(semaphore.Release(1));

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.Wait(0)) << i;
  EXPECT_FALSE(semaphore.Wait(0));
}

TEST(Semaphore, ReleaseWakesAsManyWaitersAsUnits) {
  tz::Semaphore semaphore(0, 5);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (semaphore.Wait(20000)) ++passed;
    });
  }
  EXPECT_TRUE(semaphore.Release(2));
  EXPECT_TRUE(tz::test::WaitUntil([&] { return passed == 2; }));
  // Gives a wrongly admitted third thread time to show up; without the pause the next check could
  // pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(passed, 2);  // the third has no unit
  EXPECT_TRUE(semaphore.Release(1));
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed, 3);
  EXPECT_FALSE(semaphore.Wait(0));
}

TEST(Semaphore, TimedWaitRunsOutWithoutAUnit) {
  tz::Semaphore semaphore(0, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.Wait(60));
  EXPECT_GE(tz::test::ElapsedMs(start), 60);
}

}  // namespace
