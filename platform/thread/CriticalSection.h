#pragma once

#include <mutex>

#include "platform/thread/BriefMutex.h"

namespace tz {

// A lock that the holding thread may take again; each Enter needs its own Leave.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Spins a little before it sleeps (LockSpinningFirst).
  void Enter() { LockSpinningFirst(m_mutex); }
  bool TryEnter() { return m_mutex.try_lock(); }
  void Leave() { m_mutex.unlock(); }

  // Holds the section for its scope. Unlock/Relock let a caller step out of the section
  // around a call that must not run under it (a post to another thread, for one).
  class Lock {
   public:
    explicit Lock(CriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~Lock() {
      if (m_held) m_section.Leave();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Unlock() {
      if (m_held) {
        m_held = false;
        m_section.Leave();
      }
    }
    void Relock() {
      if (!m_held) {
        m_section.Enter();
        m_held = true;
      }
    }
    bool IsHeld() const { return m_held; }

   private:
    CriticalSection& m_section;
    bool m_held = true;
  };

 private:
  std::recursive_mutex m_mutex;
};

}  // namespace tz
