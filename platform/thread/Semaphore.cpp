/*
 * Counts units under one mutex; Release adds them and wakes waiters, and Wait takes one under the
 * same lock that saw the count positive.
 */
#include "platform/thread/Semaphore.h"

namespace tz {

Semaphore::Semaphore(int32_t initialCount, int32_t maxCount)
    : m_count(initialCount < 0 ? 0 : (initialCount > maxCount ? maxCount : initialCount)), m_max(maxCount) {}

bool Semaphore::Release(int32_t count, int32_t* previousCount) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Subtracting avoids overflow in the sum: with a maximum of 5 and a count of 3, releasing 3
  // fails because 3 > 2.
  if (count <= 0 || count > m_max - m_count) return false;
  if (previousCount != nullptr) *previousCount = m_count;
  m_count += count;
  if (count == 1) {
    m_cond.notify_one();
  } else {
    m_cond.notify_all();
  }
  return true;
}

bool Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto available = [this] { return m_count > 0; };
  if (timeoutMs == kInfinite) {
    m_cond.wait(lock, available);
  } else if (!m_cond.wait_until(lock, DeadlineAfter(timeoutMs), available)) {
    return false;
  }
  --m_count;
  return true;
}

}  // namespace tz
