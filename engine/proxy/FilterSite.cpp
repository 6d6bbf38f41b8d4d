/*
 * Stores one host's filter options and resolves them against a default site; the option array is
 * written without a count, so its length is part of the file format.
 */
#include "engine/proxy/FilterSite.h"

TZ_IMPLEMENT_RECORD(CFilterSite);

CFilterSite::CFilterSite() {
  m_options.fill(kOptionUseDefault);
}

void CFilterSite::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_host);
    ar.WriteString(m_description);
    for (const int32_t option : m_options) ar.WriteInt32(option);
  } else {
    ar.ReadUInt32();  // every version so far has the same fields
    m_host = ar.ReadString();
    m_description = ar.ReadString();
    for (int32_t& option : m_options) option = ar.ReadInt32();
  }
}

void CFilterSite::MergeWithDefault(const CFilterSite& defaultSite, CFilterSite& out) const {
  out.SetObjectId(GetObjectId());
  out.m_host = m_host;
  out.m_description = m_description;
  for (size_t i = 0; i < kFilterSiteOptionCount; ++i) {
    // An option set to kOptionOff stays off even where the default site has it on; only
    // kOptionUseDefault is replaced.
    out.m_options[i] = m_options[i] == kOptionUseDefault ? defaultSite.m_options[i] : m_options[i];
  }
}
