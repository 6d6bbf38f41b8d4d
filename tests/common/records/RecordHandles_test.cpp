/*
 * Draws handles from one CRecordHandles on eight threads and checks the sorted union of the
 * results.
 */
#include "common/records/RecordHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

// Lists on several threads draw handles at once: every handle is new and none is 0.
TEST(RecordHandlesTest, HandlesFromManyThreadsAreDistinctAndNeverZero) {
  CRecordHandles handles;
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread fills its own vector, and the outer one has its full size beforehand, so only
      // Next is shared and no lock is needed here.
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(handles.Next());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<uint32_t> all;
  for (const auto& part : drawn) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u);
  // 40000 distinct handles from 1 to 40000 also mean that none was skipped.
  EXPECT_EQ(all.back(), static_cast<uint32_t>(kThreads * kEach));
}
