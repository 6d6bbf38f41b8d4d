/*
 * Stores an address range as two texts and turns dotted text into a comparable number.
 */
#include "common/records/IPMask.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

TZ_IMPLEMENT_RECORD(CIPMask);

CIPMask::CIPMask(std::string fromAddress, std::string toAddress)
    : m_fromAddress(std::move(fromAddress)), m_toAddress(std::move(toAddress)) {}

void CIPMask::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  const uint32_t version = ar.IoVersion(kVersion);
  if (version >= 2) {
    ar.Io(m_fromAddress);
    ar.Io(m_toAddress);
  } else {
    ar.Io(m_toAddress);
    m_fromAddress = m_toAddress;
  }
}

bool CIPMask::ParseAddress(const std::string& dotted, uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}
