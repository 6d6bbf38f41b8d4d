/*
 * Guards one flag with a mutex and wakes waiters through a condition variable, or through wakers
 * for threads that sleep elsewhere.
 */
#include "platform/thread/Event.h"

#include <algorithm>

namespace tz {

Event::Event(Mode mode, bool initiallySet) : m_manual(mode == kManualReset), m_set(initiallySet) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_set = true;
  if (m_manual) {
    m_cond.notify_all();
  } else {
    m_cond.notify_one();
  }
  // Wakers run under m_lock, so they must not call back into this event; in return, none runs once
  // its RemoveWaker has returned.
  for (const auto* waker : m_wakers) (*waker)();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_set = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto isSet = [this] { return m_set; };
  if (timeoutMs == kInfinite) {
    m_cond.wait(lock, isSet);
  } else if (!m_cond.wait_until(lock, DeadlineAfter(timeoutMs), isSet)) {
    return false;
  }
  // Cleared under the lock that saw it set, so two waiters cannot take one Set.
  if (!m_manual) m_set = false;
  return true;
}

void Event::AddWaker(const std::function<void()>* waker) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_wakers.push_back(waker);
}

void Event::RemoveWaker(const std::function<void()>* waker) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_wakers.erase(std::remove(m_wakers.begin(), m_wakers.end(), waker), m_wakers.end());
}

}  // namespace tz
