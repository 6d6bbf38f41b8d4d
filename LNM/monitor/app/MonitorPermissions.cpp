/*
 * Keeps the engine's latest word on each right and feature by matching a notice's code against a
 * table of member pointers, and puts the rights alone back for a new link.
 */
#include "LNM/monitor/app/MonitorPermissions.h"

#include "LNM/shared/MonitorCodes.h"

namespace {

// Each notice and the value it sets.
struct Notice {
  int code;
  int32_t CMonitorPermissions::*value;
};

}  // namespace

bool CMonitorPermissions::OnNotice(int code, int32_t value) {
  namespace codes = monitor_codes;
  static constexpr Notice kNotices[] = {
      {codes::kAllowConfigDialer, &CMonitorPermissions::m_allowConfigDialer},
      {codes::kAllowConfigIcs, &CMonitorPermissions::m_allowConfigIcs},
      {codes::kAllowRemoteConfig, &CMonitorPermissions::m_allowRemoteConfig},
      {codes::kAllowLanTest, &CMonitorPermissions::m_allowLanTest},
      {codes::kAllowAdvanced, &CMonitorPermissions::m_allowAdvanced},
      {codes::kAllowRemoteDisconnect, &CMonitorPermissions::m_allowRemoteDisconnect},
      {codes::kIcsBound, &CMonitorPermissions::m_icsAvailable},
      {codes::kDirecPcPresent, &CMonitorPermissions::m_direcPc},
  };
  for (const Notice& notice : kNotices) {
    if (notice.code != code) continue;
    // The value is stored as it came, not reduced to 0 or 1: kAllowLanTest with 5 leaves
    // m_allowLanTest at 5.
    this->*notice.value = value;
    return true;
  }
  return false;
}

// Keep these equal to the initialisers in the class, or a new object and a reset one would differ.
void CMonitorPermissions::ResetRights() {
  m_allowConfigDialer = 0;
  m_allowConfigIcs = 0;
  m_allowRemoteConfig = 0;
  m_allowLanTest = 0;
  m_allowAdvanced = 0;
  m_allowRemoteDisconnect = 1;
}
