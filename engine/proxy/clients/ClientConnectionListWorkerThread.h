#pragma once

#include "engine/proxy/clients/ProxyClientsScope.h"

#include <atomic>
#include <thread>

#include "platform/thread/Event.h"

class CClientConnectionList;

// The client list's sweeper: one SweepStep every 100 ms until it is stopped. The wake event
// makes a stop take effect without waiting out the tick.
class CClientConnectionListWorkerThread {
 public:
  static constexpr uint32_t kTickMs = 100;

  // Starts the thread; `list` must outlive it.
  explicit CClientConnectionListWorkerThread(CClientConnectionList& list);
  // Stops the thread and waits for its end.
  ~CClientConnectionListWorkerThread();
  CClientConnectionListWorkerThread(const CClientConnectionListWorkerThread&) = delete;
  CClientConnectionListWorkerThread& operator=(const CClientConnectionListWorkerThread&) = delete;

  void SignalStop();

 private:
  void Run();

  CClientConnectionList& m_list;
  std::atomic<bool> m_run{true};
  tz::Event m_wake{tz::Event::kAutoReset};
  std::thread m_thread;
};
