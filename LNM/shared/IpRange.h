#pragma once

#include <cstdint>
#include <string>

#include "engine/control/shared/TzObject.h"

// One range of monitor addresses that the link engine admits: every IPv4 address from the
// lower address to the upper address, both included, both dotted text.
class CIpRange : public CTzObject {
  TZ_DECLARE_RECORD(CIpRange)

  static constexpr uint32_t kVersion = 1;

  CIpRange() = default;
  CIpRange(std::string lowerAddress, std::string upperAddress);

  // After the base part: the version, the upper address, the lower address. The version is
  // read and not checked.
  void Serialize(tz::Archive& ar) override;

  std::string m_upperAddress;
  std::string m_lowerAddress;
};
