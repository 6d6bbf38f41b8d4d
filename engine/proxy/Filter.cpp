#include "engine/proxy/Filter.h"

#include <utility>

TZ_IMPLEMENT_RECORD(CFilter);

CFilter::CFilter(std::string pattern) : m_pattern(std::move(pattern)) {}

void CFilter::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_pattern);
  } else {
    ar.ReadUInt32();  // every version so far holds the pattern alone
    m_pattern = ar.ReadString();
  }
}
