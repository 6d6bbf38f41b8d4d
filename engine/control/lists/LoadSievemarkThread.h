#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <functional>
#include <memory>
#include <thread>

#include "engine/control/lists/SievemarkFilter.h"

// The thread that makes the two category filters, off the engine thread and below its
// priority, and hands them over when done. It never shows anything: the filters post.
//
// The hand-over answers whether another load was asked for meanwhile; the thread then
// loads again (with a fresh context) instead of ending.
class CLoadSievemarkThread {
 public:
  using ContextSource = std::function<SievemarkLoadContext()>;
  using HandOver = std::function<bool(std::shared_ptr<CSievemarkFilter> basic,
                                      std::shared_ptr<CSievemarkFilter> resolved)>;

  // Starts the thread at once.
  CLoadSievemarkThread(ContextSource context, HandOver handOver);
  // Waits for the thread to end.
  ~CLoadSievemarkThread();
  CLoadSievemarkThread(const CLoadSievemarkThread&) = delete;
  CLoadSievemarkThread& operator=(const CLoadSievemarkThread&) = delete;

 private:
  void Main();

  ContextSource m_context;
  HandOver m_handOver;
  std::thread m_thread;
};
