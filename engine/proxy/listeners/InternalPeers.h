#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// The local ports of the engine's own fetch sockets (prefetch, scheduled and list
// downloads), which connect to the proxy on 127.0.0.1 and mark their requests with the
// private "Tz-" fields. A browser connection is one of them only when its peer is
// 127.0.0.1 on a registered port; every other browser's "Tz-" fields are ignored and
// stripped, so that no client can pose as the engine's fetchers.
//
// A fetch socket binds its port first, registers it, then connects, and removes it when it
// closes: while the port is registered this process holds it, so no other program can
// connect from it. Safe from any thread.
//
// The proxy's sockets receive the registry from their host (CProxyHost, CPrefetchContext);
// the engine hands them the one process-wide Instance(), a test its own.
class CInternalPeers {
 public:
  static CInternalPeers& Instance();

  void Add(unsigned localPort);
  void Remove(unsigned localPort);
  bool IsInternal(const std::string& peerAddress, unsigned peerPort) const;

 private:
  mutable std::mutex m_lock;
  std::map<unsigned, size_t> m_ports;  // port -> registrations
};
