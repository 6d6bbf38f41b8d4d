/*
 * Checks both reset modes of an event: how many waiters one Set releases, how long the set state
 * lasts, and that a timed wait does not end early.
 */
#include "platform/thread/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/thread/TestSupport.h"

namespace {

using tz::test::WaitUntil;

// The threads use the event and this object by reference, so the event must be declared before the
// Waiters, whose destructor joins them.
struct Waiters {
  explicit Waiters(tz::Event& event, int count) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&event, this] {
        if (event.Wait(20000)) ++released;
      });
    }
  }
  ~Waiters() {
    for (auto& thread : threads) thread.join();
  }
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
};

TEST(Event, AutoResetLetsOneWaiterThroughPerSet) {
  tz::Event event(tz::Event::kAutoReset);
  Waiters waiters(event, 3);
  for (int expected = 1; expected <= 3; ++expected) {
    // Each Set waits for the previous release to be counted, since two Sets with no wait between
    // them merge into one pass.
    event.Set();
    ASSERT_TRUE(WaitUntil([&] { return waiters.released == expected; }));
    // A second waiter slipping through on the same Set would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiters.released, expected);
  }
  EXPECT_FALSE(event.Wait(0));  // the last waiter reset it
}

TEST(Event, AutoResetStaysSetUntilOneWaiterTakesIt) {
  tz::Event event(tz::Event::kAutoReset);
  event.Set();
  event.Set();  // not counted: still one pass
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  tz::Event initiallySet(tz::Event::kAutoReset, true);
  EXPECT_TRUE(initiallySet.Wait(0));
  EXPECT_FALSE(initiallySet.Wait(0));
}

TEST(Event, ManualResetLetsEveryWaiterThroughAndStaysSetUntilReset) {
  tz::Event event(tz::Event::kManualReset);
  {
    Waiters waiters(event, 4);
    // Some threads may reach Wait only after this Set; they pass too because the event stays set,
    // and the scope joins them before Reset.
    event.Set();
    EXPECT_TRUE(WaitUntil([&] { return waiters.released == 4; }));
  }
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(tz::kInfinite));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(Event, TimedWaitRunsOutWhenNothingSetsIt) {
  for (const auto mode : {tz::Event::kAutoReset, tz::Event::kManualReset}) {
    tz::Event event(mode);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(60));
    EXPECT_GE(tz::test::ElapsedMs(start), 60);
  }
}

}  // namespace
