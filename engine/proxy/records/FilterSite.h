#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// The page-element categories a filter site decides on, by option index.
enum FilterSiteOption : size_t {
  kOptionAdvertisements = 0,
  kOptionAnimations = 1,  // stored and edited; no filter applies it
  kOptionAutoRefresh = 2,
  kOptionPopupWindows = 3,
  kOptionBackgroundImages = 4,
  kOptionBackgroundSound = 5,
  kOptionCookies = 6,    // stored and edited; no filter applies it
  kOptionReferrers = 7,  // stored and edited; no filter applies it
  kOptionJavaApplets = 8,
  kOptionJavaScript = 9,
  kOptionVbScript = 10,
  kFilterSiteOptionCount = 11
};

// Values of one option.
inline constexpr int32_t kOptionOff = 0;         // keep the element
inline constexpr int32_t kOptionOn = 1;          // remove it
inline constexpr int32_t kOptionUseDefault = 2;  // take the default site's value

// The HTML filter's settings for one host: which categories of page elements are removed
// from its pages. The default site of the list has an empty host and applies to every host
// without an entry of its own and to every option that an entry leaves at kOptionUseDefault.
class CFilterSite : public CTzObject {
  TZ_DECLARE_RECORD(CFilterSite)

  static constexpr uint32_t kVersion = 1;

  // Empty texts, every option kOptionUseDefault.
  CFilterSite();

  // After the base part: the version, host, description, then the eleven options in index
  // order.
  void Serialize(tz::Archive& ar) override;

  // `out` becomes a copy of this site (object id, texts, options), then each option that is
  // kOptionUseDefault takes the default site's value. A default that itself holds
  // kOptionUseDefault leaves it so, and no filter rule counts that as on.
  void MergeWithDefault(const CFilterSite& defaultSite, CFilterSite& out) const;

  // True when the option is exactly kOptionOn.
  bool IsOn(FilterSiteOption option) const { return m_options[option] == kOptionOn; }

  std::string m_host;  // a host name or dotted address; compared ignoring case
  std::string m_description;
  std::array<int32_t, kFilterSiteOptionCount> m_options;
};
