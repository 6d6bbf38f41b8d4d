/*
 * Checks that a critical section is re-entrant for its holder and exclusive between threads, and
 * that its scoped Lock can be released and retaken midway, probing from a second thread because a
 * try by the holder would succeed anyway.
 */
#include "platform/thread/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The join comes before the return, so the result is read without a race, and a successful try is
// undone so that the probe leaves the section free.
bool OtherThreadCanEnter(tz::CriticalSection& section) {
  bool entered = false;
  std::thread([&] {
    entered = section.TryEnter();
    if (entered) section.Leave();
  }).join();
  return entered;
}

TEST(CriticalSection, TheHolderReentersAndOthersWaitUntilEveryEnterIsLeft) {
  tz::CriticalSection section;
  section.Enter();
  {
    tz::CriticalSection::Lock again(section);  // same thread: must not deadlock
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
    EXPECT_FALSE(OtherThreadCanEnter(section));
  }
  EXPECT_FALSE(OtherThreadCanEnter(section));  // one Enter is still held
  section.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(CriticalSection, LockStepsOutAroundACallAndBackIn) {
  tz::CriticalSection section;
  {
    tz::CriticalSection::Lock lock(section);
    EXPECT_FALSE(OtherThreadCanEnter(section));
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(OtherThreadCanEnter(section));
    lock.Relock();
    EXPECT_FALSE(OtherThreadCanEnter(section));
    lock.Unlock();
  }  // already unlocked: the destructor must not leave a second time
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST(CriticalSection, ExcludesOtherThreads) {
  tz::CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        tz::CriticalSection::Lock lock(section);
        tz::CriticalSection::Lock nested(section);
        // Read and write are split so that overlapping threads would lose increments and end below
        // 80000.
        const long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
