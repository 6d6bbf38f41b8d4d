#pragma once

#include <mutex>

namespace tz {

// Takes `mutex`, spinning a little before it sleeps: most sections are held for a few
// instructions, and sleeping in the kernel to be woken again costs far more than that.
template <typename Mutex>
void LockSpinningFirst(Mutex& mutex) {
  constexpr int kSpins = 100;
  for (int spin = 0; spin < kSpins; ++spin) {
    if (mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex.lock();
}

// A plain lock (for std::lock_guard) that threads on every core take for a few
// instructions each time, as the cache's index is for every hit: a taker that finds it
// held spins a little before it sleeps.
class BriefMutex {
 public:
  BriefMutex() = default;
  BriefMutex(const BriefMutex&) = delete;
  BriefMutex& operator=(const BriefMutex&) = delete;

  void lock() { LockSpinningFirst(m_mutex); }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

}  // namespace tz
