#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/records/RecordHandles.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/control/settings/EngineStatistics.h"
#include "engine/proxy/filters/AdSiteList.h"
#include "engine/proxy/filters/FilterSiteList.h"
#include "engine/proxy/filters/HtmlFilter.h"
#include "platform/core/StringTable.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/support/TempFolder.h"

// The HTML filter with real lists in a temporary folder: one ad host ("ads.example", where
// every URL is an ad), the default filter site with the options a test switches on, and the
// engine's counters.
class HtmlFilterWorld {
 public:
  HtmlFilterWorld() {
    tz::RegisterStrings(kDataFileStrings);
    auto ad = std::make_unique<CAdSite>();
    ad->m_host = "ads.example";
    ad->m_urlSubstrings = {"/"};
    m_ads.Add(std::move(ad));
  }

  // Every option off but these.
  void SetOptions(const std::vector<FilterSiteOption>& on) {
    CFilterSite site;
    site.m_options.fill(kOptionOff);
    for (FilterSiteOption option : on) site.m_options[option] = kOptionOn;
    m_sites.SetDefault(site);
  }

  // Feeds the page in buffers of `chunk` bytes (the first one may be a header of
  // `headerLength` bytes followed by body), as the browser-side socket does, and returns
  // everything the browser receives, the end of the response included.
  std::string Run(std::string_view page, size_t chunk, std::string_view host = "www.example.com",
                  size_t headerLength = 0) {
    CHtmlFilterState state;
    std::string out;
    for (size_t at = 0; at < page.size(); at += chunk) {
      std::string buffer(page.substr(at, chunk));
      m_filter.FilterHtmlTags(host, buffer, state, at == 0 ? headerLength : 0);
      out += buffer;
    }
    return out + state.TakeEndOfResponse();
  }

  uint64_t Count(FilterCounter which) const { return m_stats.GetFiltered(which); }
  uint64_t CountAll() const {
    uint64_t total = 0;
    for (int i = 0; i < static_cast<int>(FilterCounter::kCount); ++i)
      total += Count(static_cast<FilterCounter>(i));
    return total;
  }

  testsupport::TempHome m_folder;
  RecordingSink m_sink;
  CRecordHandles m_handles;
  CFilterSiteList m_sites{m_folder / "Corvantile.FilterSites", &m_sink, m_handles};
  CAdSiteList m_ads{m_folder / "Corvantile.AdSites", &m_sink, m_handles};
  CEngineSettings m_settings;
  CEngineStatistics m_stats{m_settings};
  bool m_enabled = true;
  CHtmlFilter m_filter{m_sites, &m_ads, &m_stats, [this] { return m_enabled; }};
};
