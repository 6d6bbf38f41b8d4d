/*
 * Picks the filter options for a page host from one snapshot of the site list, so the site and the
 * default it is merged with belong together. The base class is handed CopyFields and the codes it
 * works with.
 */
#include "engine/proxy/filters/FilterSiteList.h"

#include <algorithm>
#include <utility>

#include "common/records/WildcardMatch.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return CharEquals(x, y, true); });
}

// Leaves out the object id; a caller that needs it copied sets it separately.
void CopyFields(const CFilterSite& from, CFilterSite& to) {
  to.m_host = from.m_host;
  to.m_description = from.m_description;
  to.m_options = from.m_options;
}

}  // namespace

CFilterSiteList::CFilterSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops)
    : CSiteRecordList(std::move(path), sink, handles, ops, kListCode, kFileVersion, "filter-site",
                      &CopyFields) {
  // Must precede Load, which may find no usable file and leave these options standing.
  m_default.m_options.fill(kOptionOff);
  Load();
}

CFilterSiteList::~CFilterSiteList() {
  Save();
}

CFilterSite CFilterSiteList::GetSiteOptions(std::string_view host) const {
  CFilterSite out;
  const std::shared_ptr<const Snapshot> now = Current();
  for (const CFilterSite& site : now->m_sites) {
    if (EqualsNoCase(site.m_host, host)) {
      site.MergeWithDefault(now->m_default, out);
      return out;
    }
  }
  out.SetObjectId(now->m_default.GetObjectId());
  CopyFields(now->m_default, out);
  return out;
}
