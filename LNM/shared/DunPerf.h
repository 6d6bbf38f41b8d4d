#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <cstdint>
#include <string>

#include "LNM/shared/IcsStats.h"
#include "common/records/TzObject.h"

// The link statistics a monitor asks for: bytes received and sent and the link speed since
// the link came up, the age of the default route, when the connection began, when the
// record was made, the connection's name and the connection-sharing counters.
class CDunPerf : public CTzObject {
  TZ_DECLARE_RECORD(CDunPerf)

  // Version 2 added the route age.
  static constexpr uint32_t kVersion = 2;

  // Counters 0; connect time and time stamp now.
  CDunPerf();

  // After the base part: the version, received, sent, speed, connect time, time stamp,
  // name, route age (from version 2 on; older records read 0), then the whole sharing
  // record with its own base part and version.
  void Serialize(tz::Archive& ar) override;

  uint32_t m_bytesReceived = 0;
  uint32_t m_bytesSent = 0;
  uint32_t m_speed = 0;
  uint32_t m_routeAge = 0;  // seconds, 0 when unknown
  int64_t m_connectTime = 0;
  int64_t m_timeStamp = 0;
  std::string m_connectionName;
  CIcsStats m_icsStats;
};
