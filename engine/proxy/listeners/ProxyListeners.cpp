/*
 * Owns the main listening socket and the optional loopback one, and passes close requests to
 * whichever of them exist. Open and Replace destroy the old sockets before CreateLocked makes new
 * ones, since the port may be the same. Each of these operations holds m_lock from start to end,
 * so none sees a half-replaced pair; CreateLocked relies on its caller holding it.
 */
#include "engine/proxy/listeners/ProxyListeners.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/proxy/listeners/HttpListenSocket.h"

CProxyListeners::CProxyListeners(CProxyHost& host, uint32_t replaceDelayMs)
    : m_host(host), m_replaceDelayMs(replaceDelayMs) {}

CProxyListeners::~CProxyListeners() {
  Close();
}

// An empty address already covers loopback, so a second socket there would compete for the same
// port.
bool CProxyListeners::NeedsLocalSocket(const std::string& acceptIp) {
  return !acceptIp.empty() && acceptIp != kLocalAddress;
}

void CProxyListeners::CreateLocked(const std::string& acceptIp, int32_t port, bool showError) {
  m_main = std::make_unique<CHttpListenSocket>(m_host, acceptIp, port, showError);
  if (NeedsLocalSocket(acceptIp)) {
    m_local = std::make_unique<CHttpListenSocket>(m_host, kLocalAddress, port, showError);
  }
}

void CProxyListeners::Open(const std::string& acceptIp, int32_t port) {
  tz::CriticalSection::Lock lock(m_lock);
  m_main.reset();
  m_local.reset();
  CreateLocked(acceptIp, port, true);
}

void CProxyListeners::Replace(const std::string& acceptIp, int32_t port) {
  tz::CriticalSection::Lock lock(m_lock);
  m_local.reset();
  if (!m_main) return;
  m_main.reset();
  // The lock stays held through the pause, so IsListening and the close requests from other
  // threads wait for it too, 1000 ms by default.
  std::this_thread::sleep_for(std::chrono::milliseconds(m_replaceDelayMs));
  CreateLocked(acceptIp, port, false);
}

void CProxyListeners::Close() {
  tz::CriticalSection::Lock lock(m_lock);
  m_main.reset();
  m_local.reset();
}

bool CProxyListeners::IsListening() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_main && m_main->IsListening();
}

int CProxyListeners::Count() const {
  tz::CriticalSection::Lock lock(m_lock);
  return (m_main ? 1 : 0) + (m_local ? 1 : 0);
}

int CProxyListeners::CloseScheduledConnections() {
  tz::CriticalSection::Lock lock(m_lock);
  int posted = 0;
  for (CHttpListenSocket* socket : {m_main.get(), m_local.get()}) {
    if (socket != nullptr) posted += socket->CloseScheduledConnections();
  }
  return posted;
}

int CProxyListeners::ClosePrefetchConnections() {
  tz::CriticalSection::Lock lock(m_lock);
  int posted = 0;
  for (CHttpListenSocket* socket : {m_main.get(), m_local.get()}) {
    if (socket != nullptr) posted += socket->ClosePrefetchConnections();
  }
  return posted;
}

int CProxyListeners::CloseRequestConnection(const CHttpHeader& request) {
  tz::CriticalSection::Lock lock(m_lock);
  for (CHttpListenSocket* socket : {m_main.get(), m_local.get()}) {
    // Stops at the first socket that reports a closed connection, so the result is 0 or 1, not a
    // sum as in the two methods above.
    if (socket != nullptr && socket->CloseRequestConnection(request) > 0) return 1;
  }
  return 0;
}
