#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// One report of the link engine's dialer as monitors hear it: the dial-up state and error,
// their texts, and the connection's name at the time.
class CDialerState : public CTzObject {
  TZ_DECLARE_RECORD(CDialerState)

  static constexpr uint32_t kVersion = 1;

  CDialerState() = default;
  CDialerState(uint32_t state, uint32_t error, std::string stateText, std::string errorText,
               std::string connectionName);

  // After the base part: the version (read and not checked), state, error, state text, error
  // text, connection name.
  void Serialize(tz::Archive& ar) override;

  uint32_t m_state = 0;
  uint32_t m_error = 0;
  std::string m_stateText;
  std::string m_errorText;
  std::string m_connectionName;
};
