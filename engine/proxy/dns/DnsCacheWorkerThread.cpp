/*
 * Runs the periodic checks and the DNS walk on one thread, and lets the owner give up on that
 * thread without leaving it a dangling cache. Both sides share a reference-counted State: the loop
 * tests the run flag between steps and sleeps on the wake event. Each DNS step runs under
 * cacheUse, and the owner sets letGo under that same mutex before it detaches the thread.
 */
#include "engine/proxy/dns/DnsCacheWorkerThread.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/proxy/dns/DnsCache.h"
#include "platform/core/Clock.h"
#include "platform/thread/Event.h"

namespace {
std::atomic<int> g_running{0};
}  // namespace

// What the thread shares with its owner; the thread keeps it alive, so a thread that was
// let go still has its flags.
struct CDnsCacheWorkerThread::State {
  CDnsCache* cache = nullptr;
  std::function<void()> checkCacheIndex;
  std::function<void()> forceBrowserProxy;
  std::atomic<bool> run{true};
  tz::Event wake{tz::Event::kAutoReset};
  tz::Event ended{tz::Event::kManualReset};
  // Held while the thread uses the cache; left while a step waits for hooks and names.
  std::mutex cacheUse;
  bool letGo = false;  // under cacheUse: the cache is no longer there
};

namespace {

class Gate : public CDnsCache::ResolveGate {
 public:
  Gate(std::mutex& use, const bool& letGo) : m_lock(use), m_letGo(letGo) {}
  bool IsOpen() const { return !m_letGo; }
  void Leave() override { m_lock.unlock(); }
  // The lock is held again even when the answer is false; the step must then return without
  // touching the cache.
  bool Reenter() override {
    m_lock.lock();
    return !m_letGo;
  }

 private:
  std::unique_lock<std::mutex> m_lock;
  const bool& m_letGo;
};

}  // namespace

CDnsCacheWorkerThread::CDnsCacheWorkerThread(CDnsCache& cache, std::function<void()> checkCacheIndex,
                                             std::function<void()> forceBrowserProxy)
    : m_state(std::make_shared<State>()) {
  m_state->cache = &cache;
  m_state->checkCacheIndex = std::move(checkCacheIndex);
  m_state->forceBrowserProxy = std::move(forceBrowserProxy);
  // Counted before the thread exists, so its own decrement can't come first.
  g_running.fetch_add(1);
  // The intervals count from the thread's creation, not from whenever it first runs.
  m_thread = std::thread([state = m_state, start = tz::Tick()] {
    Run(state, start);
    g_running.fetch_sub(1);
    // Set after the count has dropped, so whoever sees it finds this thread gone from
    // RunningCount.
    state->ended.Set();
  });
}

CDnsCacheWorkerThread::~CDnsCacheWorkerThread() {
  if (m_thread.joinable()) StopAndWait();
}

int CDnsCacheWorkerThread::RunningCount() {
  return g_running.load();
}

void CDnsCacheWorkerThread::SignalStop() {
  m_state->run.store(false);
  m_state->wake.Set();
}

bool CDnsCacheWorkerThread::StopAndWait() {
  SignalStop();
  if (!m_thread.joinable()) return true;
  for (uint32_t waited = 0; waited < kStopBoundMs; waited += kTickMs) {
    if (m_state->ended.Wait(kTickMs)) {
      m_thread.join();
      return true;
    }
  }
  {
    // Waits out a step that is using the cache right now. A step that has left the lock gets false
    // from Reenter afterwards.
    std::lock_guard<std::mutex> use(m_state->cacheUse);
    m_state->letGo = true;
  }
  std::fprintf(stderr, "housekeeping thread did not stop within %u ms; it is let go\n", kStopBoundMs);
  m_thread.detach();
  return false;
}

void CDnsCacheWorkerThread::Run(const std::shared_ptr<State>& state, uint32_t start) {
  uint32_t lastCacheCheck = start;
  uint32_t lastProxyCheck = start;
  int32_t walkIndex = 0;
  bool walkStarted = false;
  while (state->run.load()) {
    const uint32_t now = tz::Tick();
    // The difference holds across a wrap: from 0xFFFFFF00 to 0x00000100 is 512 ms.
    if (tz::TickDiff(now, lastCacheCheck) >= kCheckIntervalMs) {
      lastCacheCheck = now;
      if (state->checkCacheIndex) state->checkCacheIndex();
    }
    if (state->run.load() && tz::TickDiff(now, lastProxyCheck) >= kCheckIntervalMs) {
      lastProxyCheck = now;
      if (state->forceBrowserProxy) state->forceBrowserProxy();
    }
    // Once begun, the walk no longer asks the tick: after a wrap the difference to start is small
    // again and would pause it for a minute.
    if (state->run.load() && (walkStarted || tz::TickDiff(now, start) >= kWalkDelayMs)) {
      walkStarted = true;
      Gate gate(state->cacheUse, state->letGo);
      if (gate.IsOpen()) state->cache->ExamineEntry(walkIndex, &gate);
    }
    state->wake.Wait(kTickMs);
  }
}
