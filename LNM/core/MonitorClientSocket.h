#pragma once

#include "LNM/core/LnmCoreScope.h"

#include "common/net/ConfigClientSocket.h"

// One monitor's connection to the link engine. There is no login: an admitted connection
// may send requests at once. A connection from 127.0.0.1 is local and may make every
// request; any other peer only what the engine's Allow values permit.
class CMonitorClientSocket : public CConfigClientSocket {
 public:
  using CConfigClientSocket::CConfigClientSocket;

  bool IsLocal() const { return m_local; }
  void SetLocal(bool local) { m_local = local; }

 private:
  bool m_local = false;  // engine thread only
};
