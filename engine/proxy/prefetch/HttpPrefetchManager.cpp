/*
 * Places each page or URL with the first idle thread, else with a new thread while the limit
 * allows, else in the queue, from which idle threads draw through NextQueued. Arrivals are first
 * checked against closing, the prefetch setting and a cancel in progress. Methods ending in Locked
 * expect the mutex to be held, and those given the lock may release it for a while to start a
 * thread. Stopped threads stay in the list until RunningThreadsLocked finds them ended and frees
 * them.
 */
#include "engine/proxy/prefetch/HttpPrefetchManager.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "engine/proxy/prefetch/HttpPrefetchHtml.h"
#include "engine/proxy/prefetch/PrefetchContext.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace {

// Work that may give way when the queue is full: what prefetching itself found.
bool IsDroppable(const CPrefetchRequest& item) {
  // A prefetched page qualifies, and so does an unscheduled URL; a user's page and scheduled work
  // do not.
  return item.IsPrefetched() || (!item.IsPage() && !item.IsScheduled());
}

}  // namespace

CHttpPrefetchManager::CHttpPrefetchManager(CPrefetchContext& context) : m_context(context) {}

CHttpPrefetchManager::~CHttpPrefetchManager() {
  Close();
}

void CHttpPrefetchManager::QueuePage(const CHttpHeader& request, const CHttpHeader& response,
                                     std::string page) {
  // The item is built before the mutex is taken, so copying the headers does not hold up other
  // callers.
  auto item = std::make_unique<CPrefetchRequest>();
  CopyHeaderFields(item->m_request, request);
  CopyHeaderFields(item->m_response, response);
  item->m_page = std::move(page);
  const bool scheduled = item->IsScheduled();
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed) return;
  if (!scheduled && !m_context.GetSettings().prefetchEnabled) {
    // With prefetching off, an unscheduled arrival also clears the unscheduled items still
    // waiting.
    CancelQueuedLocked(false);
    return;
  }
  // While prefetching is being cancelled, only unscheduled pages whose request has a precache
  // depth are refused; others are still accepted.
  if (scheduled ? m_cancellingScheduled : (m_cancellingPrefetch && item->m_request.m_hasPrecacheDepth))
    return;
  QueuePageLocked(std::move(item), lock);
}

// Also used by NextQueued for an item taken off the queue. The page text is moved out in whichever
// branch takes it.
void CHttpPrefetchManager::QueuePageLocked(std::unique_ptr<CPrefetchRequest> item,
                                           std::unique_lock<std::mutex>& lock) {
  for (auto& thread : m_threads) {
    if (thread->IsStopped()) {
      thread->Stop();
      continue;
    }
    if (thread->IsIdle()) {
      thread->SetPageAndStart(item->m_request, item->m_response, std::move(item->m_page));
      return;
    }
  }
  // The call also frees ended threads. A limit of zero or less is treated as one.
  if (RunningThreadsLocked(nullptr) < static_cast<size_t>(std::max(1, m_context.GetSettings().maxThreads))) {
    auto thread = std::make_unique<CHttpPrefetchHtml>(*this, m_context);
    thread->SetPage(item->m_request, item->m_response, std::move(item->m_page));
    StartThread(std::move(thread), lock);
    return;
  }
  const bool atHead = !item->IsPrefetched();
  Enqueue(std::move(item), atHead);
}

void CHttpPrefetchManager::QueueUrl(const std::string& url, int32_t maxDepth, uint32_t schedulerItem,
                                    int32_t kind, int32_t hops, const std::string& client,
                                    const std::string& pageServer) {
  auto item = std::make_unique<CPrefetchRequest>();
  item->m_url = url;
  item->m_maxDepth = maxDepth;
  item->m_schedulerItem = schedulerItem;
  item->m_kind = kind;
  item->m_hops = hops;
  item->m_client = client;
  item->m_pageServer = pageServer;
  if (url.empty()) return;
  // Parsed as a request just to obtain the host; a URL that yields none is dropped.
  const CHttpHeader target("GET " + url + " HTTP/1.0\r\n\r\n");
  if (target.m_host.empty() || m_context.IsNoCacheHost(target.m_host)) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed) return;
  if (schedulerItem == 0 && !m_context.GetSettings().prefetchEnabled) {
    CancelQueuedLocked(false);
    return;
  }
  if (item->IsScheduled() ? m_cancellingScheduled : m_cancellingPrefetch) return;
  QueueUrlLocked(std::move(item), lock);
}

// Follows the same order as QueuePageLocked, but a URL that must wait goes to the tail whatever
// its kind.
void CHttpPrefetchManager::QueueUrlLocked(std::unique_ptr<CPrefetchRequest> item,
                                          std::unique_lock<std::mutex>& lock) {
  for (auto& thread : m_threads) {
    if (thread->IsStopped()) {
      thread->Stop();
      continue;
    }
    if (thread->IsIdle()) {
      thread->SetUrl(item->m_url, item->m_maxDepth, item->m_schedulerItem, item->m_kind, item->m_hops,
                     item->m_client, item->m_pageServer);
      return;
    }
  }
  if (RunningThreadsLocked(nullptr) < static_cast<size_t>(std::max(1, m_context.GetSettings().maxThreads))) {
    auto thread = std::make_unique<CHttpPrefetchHtml>(*this, m_context);
    thread->SetUrl(item->m_url, item->m_maxDepth, item->m_schedulerItem, item->m_kind, item->m_hops,
                   item->m_client, item->m_pageServer);
    StartThread(std::move(thread), lock);
    return;
  }
  Enqueue(std::move(item), false);
}

// Can discard the item: a duplicate page, or a full queue with nothing to give up, simply returns.
// URLs are not checked for duplicates.
void CHttpPrefetchManager::Enqueue(std::unique_ptr<CPrefetchRequest> item, bool atHead) {
  if (item->IsPage()) {
    // A page waiting for its client already waits once.
    const std::string client = item->Client();
    const std::string url = item->m_request.GetUrl();
    for (const auto& queued : m_queue) {
      if (queued->IsPage() && queued->Client() == client && queued->m_request.GetUrl() == url) return;
    }
  }
  if (m_queue.size() >= kMaxQueued) {
    if (IsDroppable(*item)) return;
    auto newest = m_queue.end();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      // The last match wins. In a full queue with droppable items at positions 3 and 900, the one
      // at 900 goes, and the size is back at 1024 after the insertion.
      if (IsDroppable(**it)) newest = it;
    }
    // Nothing found by prefetching to give up: the queue is full of users' and scheduled
    // work, and the bound holds.
    if (newest == m_queue.end()) return;
    m_queue.erase(newest);
  }
  if (atHead) {
    m_queue.push_front(std::move(item));
  } else {
    m_queue.push_back(std::move(item));
  }
}

void CHttpPrefetchManager::StartThread(std::unique_ptr<CHttpPrefetchHtml> thread,
                                       std::unique_lock<std::mutex>& lock) {
  CHttpPrefetchHtml* started = thread.get();
  m_threads.push_back(std::move(thread));
  // Raised before the mutex is released: RunningThreadsLocked frees nothing while it is above
  // zero, so `started` stays valid during Start, and Close can wait for it to reach zero.
  ++m_starting;
  lock.unlock();
  const bool ok = started->Start();
  lock.lock();
  // A thread that failed to start is marked stopped, which lets a later count free it and keeps it
  // from being given work.
  if (!ok) started->Stop();
  --m_starting;
  m_started.notify_all();
}

size_t CHttpPrefetchManager::RunningThreadsLocked(const CHttpPrefetchHtml* caller) {
  size_t running = 0;
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    CHttpPrefetchHtml* thread = it->get();
    // `caller` is excluded because its object is running this very call. Wait(0) polls without
    // blocking, so a thread still winding down stays in the list.
    if (thread->IsStopped() && thread != caller && m_starting == 0 && thread->Wait(0)) {
      it = m_threads.erase(it);
      continue;
    }
    // Stopped threads are not counted, so a replacement may start before they have ended and the
    // list can be longer than the limit.
    if (!thread->IsStopped()) ++running;
    ++it;
  }
  return running;
}

// Called by a thread that holds none of its own locks. It hands out one item at most, and an
// earlier idle thread in the list may receive it instead of the caller.
void CHttpPrefetchManager::NextQueued(CHttpPrefetchHtml& thread) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed || thread.IsStopped()) return;
  RunningThreadsLocked(&thread);
  if (m_queue.empty()) return;
  std::unique_ptr<CPrefetchRequest> item = std::move(m_queue.front());
  m_queue.pop_front();
  if (item->IsPage()) {
    QueuePageLocked(std::move(item), lock);
  } else {
    QueueUrlLocked(std::move(item), lock);
  }
}

void CHttpPrefetchManager::DropStaleForClient(const std::string& client) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty queue spares the client lookups.
    if (m_queue.empty()) return;
  }
  // Asked before the mutex is taken: the client list has a lock of its own.
  const bool exists = m_context.ClientExists(client);
  const std::string current = ToLowerAscii(m_context.GetClientCurrentPage(client));
  std::lock_guard<std::mutex> lock(m_mutex);
  // The queue may have changed while the mutex was free, so the scan starts afresh. If the client
  // views server B, its items for A go and those for B stay; if its current page is empty, nothing
  // goes as long as the client exists.
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    const CPrefetchRequest& item = **it;
    const std::string server =
        ToLowerAscii(item.IsPage() ? item.m_response.m_serverAddress : item.m_pageServer);
    if (!item.IsScheduled() && item.Client() == client &&
        (!exists || (!current.empty() && server != current))) {
      it = m_queue.erase(it);
    } else {
      ++it;
    }
  }
}

// Removes one class of work, scheduled or unscheduled, and leaves the other in its order.
void CHttpPrefetchManager::CancelQueuedLocked(bool scheduled) {
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    if ((*it)->IsScheduled() == scheduled) {
      it = m_queue.erase(it);
    } else {
      ++it;
    }
  }
}

// Raises the cancel flag first, so matching arrivals are refused while connections are closed, the
// queue is purged and the threads are stopped. Connections are closed with the mutex released.
void CHttpPrefetchManager::Cancel(bool scheduled) {
  auto closeConnections = [this, scheduled] {
    if (scheduled) {
      m_context.CloseScheduledConnections();
    } else {
      m_context.ClosePrefetchConnections();
    }
  };
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    (scheduled ? m_cancellingScheduled : m_cancellingPrefetch) = true;
  }
  closeConnections();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    CancelQueuedLocked(scheduled);
    for (auto& thread : m_threads) {
      // Asking the thread takes its own lock under the mutex, which is the permitted order.
      if (thread->IsStopped() || thread->IsScheduled() == scheduled) thread->Stop();
    }
  }
  // Work that arrived meanwhile.
  closeConnections();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Purged a second time before the flags drop and new work is admitted again.
  CancelQueuedLocked(scheduled);
  m_cancellingScheduled = m_cancellingPrefetch = false;
}

void CHttpPrefetchManager::Close() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_closed = true;
  m_queue.clear();
  // The wait releases the mutex, which StartThread needs in order to finish. Until m_starting is
  // zero no ended thread can be freed below.
  m_started.wait_for(lock, std::chrono::seconds(10), [this] { return m_starting == 0; });
  for (auto& thread : m_threads) thread->Stop();
  // The real clock: a test's injected tick must not hold the shut-down.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    RunningThreadsLocked(nullptr);
    if (m_threads.empty()) return;
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kStopBoundMs)) break;
    // Released between polls because a thread on its way out may be waiting for the mutex in
    // NextQueued or DropStaleForClient.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock.lock();
  }
  std::fprintf(stderr, "Corvantile: %zu prefetch thread(s) did not stop within %u ms\n", m_threads.size(),
               kStopBoundMs);
  // release() gives up ownership first, so clearing the list does not destroy an object whose
  // thread still runs.
  for (auto& thread : m_threads)
    tz::MessageThread::Abandon(std::unique_ptr<tz::MessageThread>(thread.release()));
  m_threads.clear();
}

size_t CHttpPrefetchManager::QueuedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

// Includes threads that are stopped but not yet freed.
size_t CHttpPrefetchManager::ThreadCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_threads.size();
}
