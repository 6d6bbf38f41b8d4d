#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tz {

// A bound on how many threads run their handlers at once. A thread bound to a gate
// (BindCurrentThread) takes a slot for each outermost handler it dispatches (Scope) and
// gives it back when the handler returns; a thread that waits for a peer, a disk or another
// thread inside a handler lets its slot go for the wait (Leave). Threads that find the gate
// full wait in the order they came; so do asynchronous waiters (AcquireOrQueue), who are
// called with the slot once their turn comes.
//
// Taking and giving back a free slot touches two atomics only; the lock is for waiters.
class RunGate {
 public:
  using Ticket = uint64_t;

  explicit RunGate(int cap);
  RunGate(const RunGate&) = delete;
  RunGate& operator=(const RunGate&) = delete;

  int Cap() const { return m_cap; }
  int Running() const { return m_running.load(); }

  // A slot at once, when one is free and nobody waits for one.
  bool TryAcquire();
  // A slot, waiting for it in turn.
  void Acquire();
  void Release();
  // A slot at once (true), or `granted` is queued (false, `ticket` set) and called with the
  // slot held, on the thread that gave it back, once its turn comes. It must not block.
  bool AcquireOrQueue(std::function<void()> granted, Ticket* ticket);
  // Takes a queued asynchronous waiter out of the queue; false when it was granted already.
  bool Cancel(Ticket ticket);

  // What another thread may read of a bound thread: whether it is inside a handler now, and
  // whether that handler waits (a thread that serves several peers hands its next one
  // elsewhere while it waits or runs).
  struct Activity {
    std::atomic<bool> running{false};
    std::atomic<int> waiting{0};
    bool IsRunning() const { return running.load(std::memory_order_relaxed); }
    bool IsWaiting() const { return waiting.load(std::memory_order_relaxed) > 0; }
  };

  // The gate that handlers on the calling thread go through (none: they run unbounded), and
  // where its handlers and waits are noted (none: nowhere).
  static void BindCurrentThread(RunGate* gate, Activity* activity = nullptr);
  static RunGate* Current();

  // Around one handler: takes a slot unless the thread holds one already (a nested handler).
  class Scope {
   public:
    Scope();
    // Takes over a slot of `gate` that the caller took itself (TryAcquire), which the scope
    // then gives back; at once, should the thread hold one already or go through another.
    struct AdoptHeld {};
    Scope(RunGate& gate, AdoptHeld);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    bool m_taken = false;
  };
  // Around a wait inside a handler: gives the slot back for the wait and takes one again.
  class Leave {
   public:
    Leave();
    ~Leave();
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;

   private:
    bool m_left = false;
  };

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
    std::function<void()> call;  // an asynchronous waiter
    Ticket ticket = 0;
  };

  bool TakeFree();  // a slot when one is free, waiters or not
  void Grant();

  const int m_cap;
  std::atomic<int> m_running{0};
  std::atomic<int> m_waiting{0};
  std::mutex m_lock;  // guards the queue and the tickets
  std::deque<Waiter*> m_queue;
  Ticket m_nextTicket = 1;
};

}  // namespace tz
