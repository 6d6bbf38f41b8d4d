#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/proxy/filters/SiteRecordList.h"
#include "engine/proxy/records/FilterSite.h"

// The filter sites with their file ".FilterSites": one entry per host naming which page
// elements the HTML filter removes from its pages, and the default site whose options apply
// to hosts without an entry and to every option an entry leaves at kOptionUseDefault. A
// manager's edit changes a site's host, description and options.
class CFilterSiteList final : public CSiteRecordList<CFilterSite> {
 public:
  // Codes of the object messages: a listed or added site, a changed one, the deletion
  // notice, and the default site.
  static constexpr int32_t kListCode = 54;
  static constexpr int32_t kChangedCode = 55;
  static constexpr int32_t kDeletedCode = 56;
  static constexpr int32_t kDefaultCode = 57;
  static constexpr uint32_t kFileVersion = 1;

  // Loads `path`. A missing file, or one that fails to load with its backup, leaves the list
  // empty and the default site with every option kOptionOff. `sink` may be null;
  // `ops` null means the real files.
  CFilterSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops = nullptr);
  ~CFilterSiteList() override;

  // The effective options for a page host: the first site whose host equals `host` ignoring
  // case, merged with the default site; else a copy of the default site.
  CFilterSite GetSiteOptions(std::string_view host) const;
};
