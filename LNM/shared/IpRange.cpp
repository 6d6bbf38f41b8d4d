/*
 * Keeps two address texts as given, untested; the constructor takes the lower one first, while the
 * record stores the upper one first.
 */
#include "LNM/shared/IpRange.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

TZ_IMPLEMENT_RECORD(CIpRange);

CIpRange::CIpRange(std::string lowerAddress, std::string upperAddress)
    : m_upperAddress(std::move(upperAddress)), m_lowerAddress(std::move(lowerAddress)) {}

void CIpRange::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);
  ar.Io(m_upperAddress);
  ar.Io(m_lowerAddress);
}

bool CIpRange::IsFullAddress(const std::string& dotted) {
  in_addr parsed{};
  // "10.1" has one dot and fails before the parser is asked.
  return std::count(dotted.begin(), dotted.end(), '.') == 3 &&
         ::inet_pton(AF_INET, dotted.c_str(), &parsed) == 1;
}
