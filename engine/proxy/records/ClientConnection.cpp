/*
 * Reads and writes a client record through one sequence of calls, so reordering them changes the
 * stored layout for both directions.
 */
#include "engine/proxy/records/ClientConnection.h"

TZ_IMPLEMENT_RECORD(CClientConnection);

void CClientConnection::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);  // version 1 is the only form
  ar.Io(m_peerAddress);
  ar.Io(m_lastServer);
  ar.Io(m_currentPage);
  ar.Io(m_clientName);
  ar.IoTime(m_lastSeen);
  ar.IoTime(m_created);
  ar.Io(m_announced);
  ar.Io(m_textOnly);
  ar.Io(m_prefetchClient);
  ar.Io(m_schedulerClient);
}
