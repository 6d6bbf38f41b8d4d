/*
 * Holds one host's filter options, which start out deferred and are resolved against a default
 * site when merged.
 */
#include "engine/proxy/records/FilterSite.h"

TZ_IMPLEMENT_RECORD(CFilterSite);

CFilterSite::CFilterSite() {
  m_options.fill(kOptionUseDefault);
}

void CFilterSite::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);  // every version so far has the same fields
  ar.Io(m_host);
  ar.Io(m_description);
  for (int32_t& option : m_options) ar.Io(option);
}

void CFilterSite::MergeWithDefault(const CFilterSite& defaultSite, CFilterSite& out) const {
  out.SetObjectId(GetObjectId());
  out.m_host = m_host;
  out.m_description = m_description;
  for (size_t i = 0; i < kFilterSiteOptionCount; ++i) {
    // A 2 here with a 1 in the default gives 1, while a 0 here stays 0.
    out.m_options[i] = m_options[i] == kOptionUseDefault ? defaultSite.m_options[i] : m_options[i];
  }
}
