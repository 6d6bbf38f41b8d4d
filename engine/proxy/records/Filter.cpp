#include "engine/proxy/records/Filter.h"

#include <utility>

TZ_IMPLEMENT_RECORD(CFilter);

CFilter::CFilter(std::string pattern) : m_pattern(std::move(pattern)) {}

void CFilter::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);  // every version so far holds the pattern alone
  ar.Io(m_pattern);
}
