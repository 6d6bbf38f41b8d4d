#include "LNM/shared/DunPerf.h"

#include "platform/core/Clock.h"

TZ_IMPLEMENT_RECORD(CDunPerf);

CDunPerf::CDunPerf() : m_connectTime(tz::WallTime()), m_timeStamp(m_connectTime) {}

void CDunPerf::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteUInt32(m_bytesReceived);
    ar.WriteUInt32(m_bytesSent);
    ar.WriteUInt32(m_speed);
    ar.WriteTime(m_connectTime);
    ar.WriteTime(m_timeStamp);
    ar.WriteString(m_connectionName);
    ar.WriteUInt32(m_routeAge);
    m_icsStats.Serialize(ar);
    return;
  }
  const uint32_t version = ar.ReadUInt32();
  m_bytesReceived = ar.ReadUInt32();
  m_bytesSent = ar.ReadUInt32();
  m_speed = ar.ReadUInt32();
  m_connectTime = ar.ReadTime();
  m_timeStamp = ar.ReadTime();
  m_connectionName = ar.ReadString();
  m_routeAge = version >= 2 ? ar.ReadUInt32() : 0;
  m_icsStats.Serialize(ar);
}
