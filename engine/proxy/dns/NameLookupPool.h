#pragma once

#include "engine/proxy/dns/ProxyDnsScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CNameResolver;

// A few threads that look names up for the request road, so that a connection thread, which
// serves many browsers from one loop, never waits for the network itself.
//
// Each lookup is its resolver's ResolveName(name, false): the dial-on-demand step, then the
// lookup, on a pool thread. Its answer goes to the lookup's `done` on that thread, under the
// pool's lock: once Cancel (or Stop) has returned, that `done` is never called. So `done` must
// be short and must not call back into the pool (a connection thread's post is).
//
// Threads start as lookups come, up to the thread bound, and stay until Stop; lookups past
// the queue bound are refused. Stop does not wait for a lookup under way (the system's
// resolver cannot be interrupted): its thread is left to finish on its own, holding only the
// pool's shared state and its resolver, and drops the answer.
//
// Safe from any thread.
class CNameLookupPool {
 public:
  static constexpr size_t kThreads = 4;
  static constexpr size_t kQueueBound = 128;

  using Ticket = uint64_t;
  // The address in network order; CNameResolver::kNoAddress when the name does not resolve.
  using Done = std::function<void(uint32_t networkOrder)>;

  explicit CNameLookupPool(size_t threads = kThreads, size_t queueBound = kQueueBound);
  // Stop.
  ~CNameLookupPool();
  CNameLookupPool(const CNameLookupPool&) = delete;
  CNameLookupPool& operator=(const CNameLookupPool&) = delete;

  // Queues a lookup of `name` by `resolver` (not null); 0 when the queue is full, no thread
  // can be started for it, or the pool has stopped.
  Ticket Start(std::shared_ptr<const CNameResolver> resolver, std::string name, Done done);
  // The lookup's answer is not wanted any more: a queued lookup is dropped, one under way
  // goes on without it. Unknown or answered tickets are ignored.
  void Cancel(Ticket ticket);
  // Drops the queue and every answer still to come; later lookups are refused. Returns
  // without waiting for the lookups under way.
  void Stop();

  // Threads started and not yet ended, and lookups queued or under way whose answer is still
  // wanted (tests).
  size_t ThreadCount() const;
  size_t PendingCount() const;

 private:
  struct State;
  static void Work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> m_state;
};
