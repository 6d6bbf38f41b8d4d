#include "engine/proxy/records/AdSite.h"

#include "common/records/WildcardMatch.h"

TZ_IMPLEMENT_RECORD(CAdSite);

void CAdSite::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);  // every version so far has the same fields
  ar.Io(m_host);
  ar.Io(m_description);
  ar.Io(m_skipGlobals);
  ar.Io(m_subHttp);
  ar.Io(m_urlSubstrings);
}

bool CAdSite::MatchesUrl(std::string_view text) const {
  if (text.empty()) return false;
  for (const std::string& part : m_urlSubstrings) {
    // An empty substring (a blank line of an imported list) would make every URL an ad.
    if (!part.empty() && FindText(text, part, true) != std::string_view::npos) return true;
  }
  return false;
}

bool CAdSite::HasString(std::string_view text) const {
  for (const std::string& part : m_urlSubstrings) {
    if (part == text) return true;
  }
  return false;
}

void CAdSite::MergeStrings(const std::vector<std::string>& strings) {
  for (const std::string& text : strings) {
    if (!HasString(text)) m_urlSubstrings.push_back(text);
  }
}
