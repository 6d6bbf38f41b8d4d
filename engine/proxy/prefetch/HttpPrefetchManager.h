#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/proxy/prefetch/PrefetchRequest.h"

class CHttpPrefetchHtml;
class CPrefetchContext;

// The engine's prefetcher: a pool of at most MaxThreads prefetch threads and a queue of the
// pages and URLs waiting for a free one. A page a user read (or a scheduled one) goes to the
// head of the queue, a page found by prefetching to its tail; the queue holds at most
// kMaxQueued items, and a full queue gives up the newest prefetched page, never a user's or a
// scheduled one. A page already queued for its client is not queued again.
//
// It owns its threads. Its mutex guards the queue and the thread list and is always taken
// before a thread's own lock; a thread it makes starts after the mutex is left. Close stops
// every thread and waits for them, up to kStopBoundMs; one that will not stop is logged and
// left running, its object never freed.
class CHttpPrefetchManager {
 public:
  static constexpr size_t kMaxQueued = 1024;
  static constexpr uint32_t kStopBoundMs = 30000;

  explicit CHttpPrefetchManager(CPrefetchContext& context);
  ~CHttpPrefetchManager();
  CHttpPrefetchManager(const CHttpPrefetchManager&) = delete;
  CHttpPrefetchManager& operator=(const CHttpPrefetchManager&) = delete;

  // A page (its first chunk, header block included), from the connection threads.
  void QueuePage(const CHttpHeader& request, const CHttpHeader& response, std::string page);
  // A URL to fetch with its depth limit (-1: a prefetch), scheduler item, kind and the
  // redirects that led to it.
  void QueueUrl(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                int32_t hops = 0, const std::string& client = std::string(),
                const std::string& pageServer = std::string());
  // From a thread that has nothing left to do.
  void NextQueued(CHttpPrefetchHtml& thread);
  // Drops the client's queued pages that are not on the server it views now.
  void DropStaleForClient(const std::string& client);
  void CancelPrefetch() { Cancel(false); }
  void CancelScheduled() { Cancel(true); }
  // Stops every thread and refuses new work; the destructor calls it too.
  void Close();

  CPrefetchContext& Context() { return m_context; }
  // For tests: queued items and running threads.
  size_t QueuedCount();
  size_t ThreadCount();

 private:
  void QueuePageLocked(std::unique_ptr<CPrefetchRequest> item, std::unique_lock<std::mutex>& lock);
  void QueueUrlLocked(std::unique_ptr<CPrefetchRequest> item, std::unique_lock<std::mutex>& lock);
  void Enqueue(std::unique_ptr<CPrefetchRequest> item, bool atHead);
  void CancelQueuedLocked(bool scheduled);
  // A thread for the item, started outside the mutex (which `lock` holds on entry and on
  // return).
  void StartThread(std::unique_ptr<CHttpPrefetchHtml> thread, std::unique_lock<std::mutex>& lock);
  // Frees threads that were stopped and have ended; counts the others.
  size_t RunningThreadsLocked(const CHttpPrefetchHtml* caller);
  void Cancel(bool scheduled);

  CPrefetchContext& m_context;
  std::mutex m_mutex;
  std::condition_variable m_started;
  std::deque<std::unique_ptr<CPrefetchRequest>> m_queue;
  std::vector<std::unique_ptr<CHttpPrefetchHtml>> m_threads;
  int m_starting = 0;  // threads made but not yet started
  bool m_closed = false;
  bool m_cancellingScheduled = false;
  bool m_cancellingPrefetch = false;
};
