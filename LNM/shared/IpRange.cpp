#include "LNM/shared/IpRange.h"

#include <utility>

TZ_IMPLEMENT_RECORD(CIpRange);

CIpRange::CIpRange(std::string lowerAddress, std::string upperAddress)
    : m_upperAddress(std::move(upperAddress)), m_lowerAddress(std::move(lowerAddress)) {}

void CIpRange::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_upperAddress);
    ar.WriteString(m_lowerAddress);
    return;
  }
  ar.ReadUInt32();
  m_upperAddress = ar.ReadString();
  m_lowerAddress = ar.ReadString();
}
