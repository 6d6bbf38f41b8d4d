#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <cstdint>

// What the link engine lets this monitor do, and what it can do at all: the six rights it
// grants a remote monitor and its two features, each taken from a notice of its own (the
// engine greets every new connection with all eight). The rights go back to their defaults
// with every new link (nothing allowed but a remote disconnect) and wait for that engine's
// word; the features keep what the last engine said.
class CMonitorPermissions {
 public:
  // Takes the value of the notice `code` when it carries one of the eight; false for any
  // other code, which changes nothing.
  bool OnNotice(int code, int32_t value);
  // The rights back to their defaults; the features stay.
  void ResetRights();

  int32_t AllowConfigDialer() const { return m_allowConfigDialer; }
  int32_t AllowConfigIcs() const { return m_allowConfigIcs; }
  int32_t AllowRemoteConfig() const { return m_allowRemoteConfig; }
  int32_t AllowLanTest() const { return m_allowLanTest; }
  int32_t AllowAdvanced() const { return m_allowAdvanced; }
  int32_t AllowRemoteDisconnect() const { return m_allowRemoteDisconnect; }
  int32_t IcsAvailable() const { return m_icsAvailable; }
  int32_t DirecPc() const { return m_direcPc; }

 private:
  int32_t m_allowConfigDialer = 0;
  int32_t m_allowConfigIcs = 0;
  int32_t m_allowRemoteConfig = 0;
  int32_t m_allowLanTest = 0;
  int32_t m_allowAdvanced = 0;
  int32_t m_allowRemoteDisconnect = 1;
  int32_t m_icsAvailable = 0;
  int32_t m_direcPc = 0;
};
