#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/thread/Timeout.h"

namespace tz {

class MessageThread;

// A signal that threads wait for. A manual-reset event stays set until Reset and lets
// every waiter through; an auto-reset event lets exactly one waiter through per Set and
// is reset by that waiter.
class Event {
 public:
  enum Mode { kAutoReset, kManualReset };

  explicit Event(Mode mode, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within the time; an auto-reset event is then reset.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  friend class MessageThread;

  // A thread that waits while pumping its messages sleeps in its event loop, not on the
  // condition variable; Set calls each registered waker so that such a thread looks again.
  void AddWaker(const std::function<void()>* waker);
  void RemoveWaker(const std::function<void()>* waker);

  std::mutex m_lock;
  std::condition_variable m_cond;
  const bool m_manual;
  bool m_set;
  std::vector<const std::function<void()>*> m_wakers;
};

}  // namespace tz
