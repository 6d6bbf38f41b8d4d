#pragma once

#include "common/dialer/DialerScope.h"

#include <cstdint>
#include <string>

// The default route and the interface that carries it, as the MIB-II reader last saw them.
class CSnmpInterfaceRow {
 public:
  virtual ~CSnmpInterfaceRow() = default;

  std::string m_description;  // ifDescr
  uint32_t m_address = 0;     // ipAdEntAddr, network byte order
  std::string m_addressText;  // the same as "%d.%d.%d.%d"
  uint32_t m_inOctets = 0;    // ifInOctets
  uint32_t m_outOctets = 0;   // ifOutOctets
  uint32_t m_speed = 0;       // ifSpeed, bits per second
  uint32_t m_lastChange = 0;  // ifLastChange, time ticks
  uint32_t m_routeAge = 0;    // ipRouteAge of the default route, seconds
};
