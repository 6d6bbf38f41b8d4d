#include "engine/proxy/listeners/InternalPeers.h"

CInternalPeers& CInternalPeers::Instance() {
  static CInternalPeers* const peers = new CInternalPeers();  // outlives every socket
  return *peers;
}

void CInternalPeers::Add(unsigned localPort) {
  if (localPort == 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_ports[localPort];
}

void CInternalPeers::Remove(unsigned localPort) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_ports.find(localPort);
  if (found == m_ports.end()) return;
  // A port added twice counts 2, 1, 0: it stays internal until the second removal.
  if (--found->second == 0) m_ports.erase(found);
}

bool CInternalPeers::IsInternal(const std::string& peerAddress, unsigned peerPort) const {
  // Any other spelling of loopback, such as "::1", is not internal.
  if (peerAddress != "127.0.0.1") return false;
  std::lock_guard<std::mutex> lock(m_lock);
  return m_ports.count(peerPort) != 0;
}
