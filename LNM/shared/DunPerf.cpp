/*
 * Carries one set of link statistics through an archive, with the sharing counters nested at the
 * end.
 */
#include "LNM/shared/DunPerf.h"

#include "platform/core/Clock.h"

TZ_IMPLEMENT_RECORD(CDunPerf);

CDunPerf::CDunPerf() : m_connectTime(tz::WallTime()), m_timeStamp(m_connectTime) {}

void CDunPerf::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  const uint32_t version = ar.IoVersion(kVersion);
  ar.Io(m_bytesReceived);
  ar.Io(m_bytesSent);
  ar.Io(m_speed);
  ar.IoTime(m_connectTime);
  ar.IoTime(m_timeStamp);
  ar.Io(m_connectionName);
  if (version >= 2) {
    ar.Io(m_routeAge);
  } else {
    // Clears the age left by an earlier read when the object is reused for a version 1 record.
    m_routeAge = 0;
  }
  m_icsStats.Serialize(ar);
}
