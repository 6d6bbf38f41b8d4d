/*
 * Hands name lookups to detached threads over a shared queue. Start queues a job and may add a
 * thread; Work takes the oldest job, resolves it without the lock and answers under it. A ticket
 * is in the queue until a thread takes it, then in underWay until it is answered, so Cancel works
 * by removing it from whichever holds it. The threads share ownership of the State, which
 * therefore outlives the pool object while one of them still runs.
 */
#include "engine/proxy/dns/NameLookupPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "engine/proxy/dns/NameResolver.h"

struct CNameLookupPool::State {
  struct Job {
    Ticket ticket = 0;
    std::shared_ptr<const CNameResolver> resolver;
    std::string name;
    Done done;
  };

  State(size_t threads, size_t queue) : threadBound(threads), queueBound(queue) {}

  const size_t threadBound;
  const size_t queueBound;
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::unordered_set<Ticket> underWay;  // taken by a thread, the answer still wanted
  size_t threads = 0;
  size_t idle = 0;  // threads waiting for a job
  // Starts at 1 because 0 is how Start reports a refusal.
  Ticket nextTicket = 1;
  bool stopped = false;
};

// A queue bound of 0 would refuse every lookup and a thread bound of 0 would leave them all
// waiting, so both are raised to 1.
CNameLookupPool::CNameLookupPool(size_t threads, size_t queueBound)
    : m_state(std::make_shared<State>(std::max<size_t>(threads, 1), std::max<size_t>(queueBound, 1))) {}

CNameLookupPool::~CNameLookupPool() {
  Stop();
}

CNameLookupPool::Ticket CNameLookupPool::Start(std::shared_ptr<const CNameResolver> resolver,
                                               std::string name, Done done) {
  if (!resolver) return 0;
  State& state = *m_state;
  Ticket ticket = 0;
  bool startThread = false;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    if (state.stopped || state.queue.size() >= state.queueBound) return 0;
    ticket = state.nextTicket++;
    state.queue.push_back({ticket, std::move(resolver), std::move(name), std::move(done)});
    // The waiting threads may not be enough for what is queued: one more, within the bound.
    if (state.idle < state.queue.size() && state.threads < state.threadBound) {
      // Counted under the lock, before the thread exists, so that simultaneous calls can't pass
      // the bound together.
      ++state.threads;
      startThread = true;
    }
  }
  if (startThread) {
    // Outside the lock: starting a thread is a system call.
    try {
      std::thread(&CNameLookupPool::Work, m_state).detach();
    } catch (const std::system_error&) {
      // Declared before the lock so that it is destroyed after it: the job's resolver and callback
      // go with the lock released.
      State::Job unrun;
      std::lock_guard<std::mutex> lock(state.lock);
      --state.threads;
      if (state.threads == 0) {
        // Nobody would ever take it.
        const auto it = std::find_if(state.queue.begin(), state.queue.end(),
                                     [ticket](const State::Job& job) { return job.ticket == ticket; });
        if (it != state.queue.end()) {
          unrun = std::move(*it);
          state.queue.erase(it);
          return 0;
        }
      }
    }
  }
  state.wake.notify_one();
  return ticket;
}

void CNameLookupPool::Work(const std::shared_ptr<State>& state) {
  for (;;) {
    State::Job job;
    {
      std::unique_lock<std::mutex> lock(state->lock);
      ++state->idle;
      state->wake.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
      --state->idle;
      // Tested before the queue is touched, since Stop empties it and front() would have nothing
      // to return.
      if (state->stopped) {
        --state->threads;
        return;
      }
      job = std::move(state->queue.front());
      state->queue.pop_front();
      state->underWay.insert(job.ticket);
    }
    const uint32_t address = job.resolver->ResolveName(job.name, false);
    {
      // Under the lock, so that Cancel and Stop return only once no answer of theirs is on
      // its way.
      std::lock_guard<std::mutex> lock(state->lock);
      // Nothing erased means Cancel or Stop took the ticket during the lookup, and the answer is
      // dropped.
      if (state->underWay.erase(job.ticket) != 0 && !state->stopped && job.done) job.done(address);
    }
    // The job (its resolver may be the last reference) goes outside the lock.
  }
}

void CNameLookupPool::Cancel(Ticket ticket) {
  State::Job dropped;
  {
    std::lock_guard<std::mutex> lock(m_state->lock);
    // Already with a thread: without this entry Work drops the answer when the lookup comes back.
    if (m_state->underWay.erase(ticket) != 0) return;
    auto& queue = m_state->queue;
    const auto it = std::find_if(queue.begin(), queue.end(),
                                 [ticket](const State::Job& job) { return job.ticket == ticket; });
    if (it == queue.end()) return;
    dropped = std::move(*it);
    queue.erase(it);
  }
}

void CNameLookupPool::Stop() {
  std::deque<State::Job> dropped;
  {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->stopped = true;
    dropped.swap(m_state->queue);
    m_state->underWay.clear();
  }
  // Wakes every idle thread so that it can end; a busy one sees the flag when it next asks for a
  // job.
  m_state->wake.notify_all();
}

size_t CNameLookupPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(m_state->lock);
  return m_state->threads;
}

size_t CNameLookupPool::PendingCount() const {
  std::lock_guard<std::mutex> lock(m_state->lock);
  return m_state->queue.size() + m_state->underWay.size();
}
