/*
 * Writes or reads one client record, the base object's part first, then a version and the fields;
 * nothing in the stream names a field, so both branches must keep the same order.
 */
#include "engine/proxy/ClientConnection.h"

TZ_IMPLEMENT_RECORD(CClientConnection);

// m_activeCount is not among the fields here, so reading leaves it untouched.
void CClientConnection::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_peerAddress);
    ar.WriteString(m_lastServer);
    ar.WriteString(m_currentPage);
    ar.WriteString(m_clientName);
    ar.WriteTime(m_lastSeen);
    ar.WriteTime(m_created);
    ar.WriteUInt32(m_announced);
    ar.WriteInt32(m_textOnly);
    ar.WriteInt32(m_prefetchClient);
    ar.WriteInt32(m_schedulerClient);
  } else {
    ar.ReadUInt32();  // version 1 is the only form
    m_peerAddress = ar.ReadString();
    m_lastServer = ar.ReadString();
    m_currentPage = ar.ReadString();
    m_clientName = ar.ReadString();
    m_lastSeen = ar.ReadTime();
    m_created = ar.ReadTime();
    m_announced = ar.ReadUInt32();
    m_textOnly = ar.ReadInt32();
    m_prefetchClient = ar.ReadInt32();
    m_schedulerClient = ar.ReadInt32();
  }
}
