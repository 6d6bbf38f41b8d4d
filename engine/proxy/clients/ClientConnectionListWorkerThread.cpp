/*
 * Runs the list's sweep on a thread of its own: one step, then a wait that a stop cuts short.
 */
#include "engine/proxy/clients/ClientConnectionListWorkerThread.h"

#include "engine/proxy/clients/ClientConnectionList.h"

// m_thread is declared last, so the flag and the event exist before Run starts.
CClientConnectionListWorkerThread::CClientConnectionListWorkerThread(CClientConnectionList& list)
    : m_list(list), m_thread([this] { Run(); }) {}

CClientConnectionListWorkerThread::~CClientConnectionListWorkerThread() {
  SignalStop();
  if (m_thread.joinable()) m_thread.join();
}

void CClientConnectionListWorkerThread::SignalStop() {
  // Cleared before the wake, so that the woken loop reads false and ends.
  m_run.store(false);
  m_wake.Set();
}

void CClientConnectionListWorkerThread::Run() {
  while (m_run.load()) {
    m_list.SweepStep();
    m_wake.Wait(kTickMs);
  }
}
