/*
 * Hands out at most m_cap slots by counting up and down atomically, and puts whoever finds none
 * free into a locked queue served from the front. Release turns to that queue when the waiting
 * count is not zero, and Grant then passes on what is free. Thread-locals hold the calling
 * thread's gate and whether it has a slot now; Scope and Leave flip that flag, so nested handlers
 * share one slot.
 */
#include "platform/thread/RunGate.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tz {

namespace {

thread_local RunGate* t_gate = nullptr;
thread_local bool t_holds = false;
thread_local RunGate::Activity* t_activity = nullptr;

}  // namespace

RunGate::RunGate(int cap) : m_cap(std::max(cap, 1)) {}

bool RunGate::TakeFree() {
  int running = m_running.load();
  while (running < m_cap) {
    // A failed exchange reloads running, so the cap is tested afresh: with a cap of 2 and 1
    // running, one of two racing threads makes it 2 and the other reads 2 and leaves the loop.
    if (m_running.compare_exchange_weak(running, running + 1)) return true;
  }
  return false;
}

bool RunGate::TryAcquire() {
  return m_waiting.load() == 0 && TakeFree();
}

void RunGate::Acquire() {
  if (TryAcquire()) return;
  std::unique_lock<std::mutex> lock(m_lock);
  // Counted before the slot is looked at again, so that a slot given back meanwhile is
  // either seen here or handed on by the one who gave it back.
  m_waiting.fetch_add(1);
  // m_waiting already counts this caller, so the queue itself tells whether somebody is ahead.
  if (m_queue.empty() && TakeFree()) {
    m_waiting.fetch_sub(1);
    return;
  }
  Waiter waiter;
  // The waiter lives on this stack; Grant takes it off the queue and wakes it under the lock, so
  // it is not touched once this returns.
  m_queue.push_back(&waiter);
  waiter.wake.wait(lock, [&] { return waiter.granted; });
}

bool RunGate::AcquireOrQueue(std::function<void()> granted, Ticket* ticket) {
  if (TryAcquire()) return true;
  std::unique_lock<std::mutex> lock(m_lock);
  m_waiting.fetch_add(1);
  if (m_queue.empty() && TakeFree()) {
    m_waiting.fetch_sub(1);
    return true;
  }
  // On the heap because this call returns before the turn comes; Grant or Cancel frees it.
  auto* waiter = new Waiter;
  waiter->call = std::move(granted);
  waiter->ticket = m_nextTicket++;
  if (ticket != nullptr) *ticket = waiter->ticket;
  m_queue.push_back(waiter);
  return false;
}

bool RunGate::Cancel(Ticket ticket) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto found = std::find_if(m_queue.begin(), m_queue.end(),
                                  [&](const Waiter* w) { return w->call && w->ticket == ticket; });
  if (found == m_queue.end()) return false;
  delete *found;
  m_queue.erase(found);
  m_waiting.fetch_sub(1);
  return true;
}

void RunGate::Release() {
  m_running.fetch_sub(1);
  if (m_waiting.load() != 0) Grant();
}

void RunGate::Grant() {
  std::vector<std::unique_ptr<Waiter>> calls;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_queue.empty() && TakeFree()) {
      Waiter* waiter = m_queue.front();
      m_queue.pop_front();
      m_waiting.fetch_sub(1);
      if (waiter->call) {
        calls.emplace_back(waiter);
      } else {
        waiter->granted = true;
        waiter->wake.notify_one();
      }
    }
  }
  // Run without the lock, so a callback may call back into the gate.
  for (const auto& waiter : calls) waiter->call();
}

void RunGate::BindCurrentThread(RunGate* gate, Activity* activity) {
  t_gate = gate;
  t_holds = false;
  t_activity = activity;
}

RunGate* RunGate::Current() {
  return t_gate;
}

RunGate::Scope::Scope() {
  if (t_gate == nullptr || t_holds) return;
  t_gate->Acquire();
  t_holds = true;
  m_taken = true;
  if (t_activity != nullptr) t_activity->running.store(true, std::memory_order_relaxed);
}

RunGate::Scope::Scope(RunGate& gate, AdoptHeld) {
  if (t_gate != &gate || t_holds) {
    gate.Release();
    return;
  }
  t_holds = true;
  m_taken = true;
  if (t_activity != nullptr) t_activity->running.store(true, std::memory_order_relaxed);
}

RunGate::Scope::~Scope() {
  if (!m_taken) return;
  if (t_activity != nullptr) t_activity->running.store(false, std::memory_order_relaxed);
  t_holds = false;
  t_gate->Release();
}

RunGate::Leave::Leave() {
  if (t_gate == nullptr || !t_holds) return;
  t_holds = false;
  m_left = true;
  if (t_activity != nullptr) t_activity->waiting.fetch_add(1, std::memory_order_relaxed);
  t_gate->Release();
}

RunGate::Leave::~Leave() {
  if (!m_left) return;
  t_gate->Acquire();
  if (t_activity != nullptr) t_activity->waiting.fetch_sub(1, std::memory_order_relaxed);
  t_holds = true;
}

}  // namespace tz
