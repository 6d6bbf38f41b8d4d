#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// One range of peer addresses that an engine serves: every IPv4 address from the from
// address to the to address, both included, both dotted text.
class CIPMask : public CTzObject {
  TZ_DECLARE_RECORD(CIPMask)

  // Version 1 held a single address.
  static constexpr uint32_t kVersion = 2;

  CIPMask() = default;
  CIPMask(std::string fromAddress, std::string toAddress);

  // After the base part: the version, the from address, the to address. A version-1 record
  // is the range of its one address alone.
  void Serialize(tz::Archive& ar) override;

  // A dotted IPv4 address (four decimal octets, nothing around them) as one 32-bit number,
  // the first octet highest, so that ranges compare as numbers. False for any other text.
  static bool ParseAddress(const std::string& dotted, uint32_t* address);

  std::string m_fromAddress;
  std::string m_toAddress;
};
