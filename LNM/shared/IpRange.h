#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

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

  // An address a range may be bounded by: exactly four decimal parts of 0 to 255, as the
  // system's address parser reads them; host names and short forms are not.
  static bool IsFullAddress(const std::string& dotted);

  std::string m_upperAddress;
  std::string m_lowerAddress;
};
