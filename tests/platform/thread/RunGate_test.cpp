/*
 * Checks a gate that caps how many holders run at once, first by hand on one thread, then through
 * scopes on several threads. The first test fills the gate, queues callbacks and reads the order
 * in which releases run them. The second records the highest number of workers seen inside
 * together and compares it with the cap.
 */
#include "platform/thread/RunGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using tz::RunGate;

TEST(RunGate, WaitersPastTheCapAreGrantedInTheOrderTheyCameWhenSlotsGoBack) {
  RunGate gate(2);
  ASSERT_TRUE(gate.TryAcquire());
  ASSERT_TRUE(gate.TryAcquire());
  EXPECT_FALSE(gate.TryAcquire());
  std::vector<int> order;
  RunGate::Ticket tickets[3] = {};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(gate.AcquireOrQueue([&order, i] { order.push_back(i); }, &tickets[i]));
  }
  // A waiter that is no longer wanted gives up its turn; nobody barges past the queue.
  EXPECT_TRUE(gate.Cancel(tickets[1]));
  EXPECT_FALSE(gate.TryAcquire());
  gate.Release();
  EXPECT_EQ(order, (std::vector<int>{0}));
  gate.Release();
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  // Waiter 2 was granted by the second release, so its ticket can't be cancelled; the two grants
  // hold both slots until released below.
  EXPECT_FALSE(gate.Cancel(tickets[2]));
  EXPECT_EQ(gate.Running(), 2);
  gate.Release();
  gate.Release();
  EXPECT_EQ(gate.Running(), 0);
}

TEST(RunGate, NoMoreThanTheCapRunInsideScopesAndAThreadThatLeavesForAWaitDoesNotCount) {
  RunGate gate(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<bool> leaverWaits{false};
  std::atomic<bool> others{false};
  std::vector<std::thread> threads;
  // One thread leaves its slot for a long wait: the others still find three slots.
  threads.emplace_back([&] {
    RunGate::BindCurrentThread(&gate);
    RunGate::Scope running;
    RunGate::Leave waiting;
    leaverWaits = true;
    for (int i = 0; i < 2000 && !others; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!leaverWaits) std::this_thread::yield();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      RunGate::BindCurrentThread(&gate);
      for (int i = 0; i < 200; ++i) {
        RunGate::Scope running;
        RunGate::Scope nested;  // a nested handler takes no second slot
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so a thread with now at 2 gives up once another has
        // stored 3.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  // Workers are joined first, because setting others earlier would end the leaver's wait while
  // they still run.
  for (size_t t = 1; t < threads.size(); ++t) threads[t].join();
  others = true;
  threads[0].join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(gate.Running(), 0);
}

}  // namespace
