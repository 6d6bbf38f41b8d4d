#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/thread/Timeout.h"

namespace tz {

// A counting semaphore with an upper bound: Wait takes one unit, Release gives units back.
class Semaphore {
 public:
  Semaphore(int32_t initialCount, int32_t maxCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds `count` units. Fails, changing nothing, when count is not positive or the sum
  // would pass the maximum. The count before the release goes to *previousCount.
  bool Release(int32_t count = 1, int32_t* previousCount = nullptr);
  // True when a unit was taken within the time.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  int32_t m_count;
  const int32_t m_max;
};

}  // namespace tz
