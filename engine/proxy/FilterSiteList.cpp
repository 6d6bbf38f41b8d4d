/*
 * Finds the filter options for a page host, using the first entry with that same host name,
 * ignoring case, or else the default site.
 */
#include "engine/proxy/FilterSiteList.h"

#include <algorithm>
#include <utility>

#include "engine/control/shared/WildcardMatch.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return CharEquals(x, y, true); });
}

// The object id is left out, so copying into a stored site keeps its handle.
void CopyFields(const CFilterSite& from, CFilterSite& to) {
  to.m_host = from.m_host;
  to.m_description = from.m_description;
  to.m_options = from.m_options;
}

}  // namespace

CFilterSiteList::CFilterSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops)
    : CSiteRecordList(std::move(path), sink, handles, ops, kListCode, kFileVersion, "filter-site",
                      &CopyFields) {
  m_default.m_options.fill(kOptionOff);
  Load();
}

CFilterSiteList::~CFilterSiteList() {
  Save();
}

CFilterSite CFilterSiteList::GetSiteOptions(std::string_view host) const {
  CFilterSite out;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& site : m_sites.Items()) {
    if (EqualsNoCase(site->m_host, host)) {
      site->MergeWithDefault(m_default, out);
      return out;
    }
  }
  out.SetObjectId(m_default.GetObjectId());
  CopyFields(m_default, out);
  return out;
}
