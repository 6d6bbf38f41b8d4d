#pragma once

#include "engine/proxy/dns/ProxyDnsScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CDnsCache;

// The engine's housekeeping thread, which belongs to the DNS cache: every 100 ms tick it
// runs one DNS step (from one minute after its start), and every five minutes the HTTP
// cache's index-save check and the browser proxy-setting check. All intervals are taken
// on the 32-bit tick with unsigned differences, so a wrap of the tick does not stop them.
//
// The cache's constructor starts it, its destructor stops it before anything else. A stop
// takes effect within one tick unless a step is still waiting for a name; StopAndWait
// gives it 10 s. A thread that has not ended by then cannot be killed: it is let go, and
// when its step comes back it finds the gate closed and ends without touching the cache,
// which is gone by then.
class CDnsCacheWorkerThread {
 public:
  static constexpr uint32_t kTickMs = 100;
  static constexpr uint32_t kWalkDelayMs = 60000;
  static constexpr uint32_t kCheckIntervalMs = 300000;
  static constexpr uint32_t kStopBoundMs = 10000;

  // Starts the thread. The two checks may be empty.
  CDnsCacheWorkerThread(CDnsCache& cache, std::function<void()> checkCacheIndex,
                        std::function<void()> forceBrowserProxy);
  // Stops the thread as StopAndWait does, when that has not been done.
  ~CDnsCacheWorkerThread();
  CDnsCacheWorkerThread(const CDnsCacheWorkerThread&) = delete;
  CDnsCacheWorkerThread& operator=(const CDnsCacheWorkerThread&) = delete;

  // Asks the loop to end and wakes it.
  void SignalStop();
  // SignalStop, then waits for the end in 100 ms steps up to kStopBoundMs; true when the
  // thread ended, false when it was let go.
  bool StopAndWait();

  // Housekeeping threads of the process whose loops have not yet ended.
  static int RunningCount();

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& state, uint32_t start);

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};
