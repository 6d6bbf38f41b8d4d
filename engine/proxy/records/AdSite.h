#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/records/TzObject.h"

// One entry of the ad database: a host suffix and the URL substrings that mark ads on the
// hosts it covers. The host is compared with the end of a host text that begins with "://",
// so "://ads.example.com" covers exactly that host, ".example.com" every host below the
// domain and "example.com" every host whose name ends so. The list's default record carries
// the global ad strings in its substrings.
class CAdSite : public CTzObject {
  TZ_DECLARE_RECORD(CAdSite)

  static constexpr uint32_t kVersion = 1;

  CAdSite() = default;

  // After the base part: the version, host, description, skip globals, sub-http, then the
  // substrings as a 32-bit count and the texts.
  void Serialize(tz::Archive& ar) override;

  // True when one of the substrings occurs in `text`, case ignored; false for an empty text.
  // Empty substrings match nothing.
  bool MatchesUrl(std::string_view text) const;

  // The substrings become exactly `strings`, in their order.
  void SetStrings(const std::vector<std::string>& strings) { m_urlSubstrings = strings; }
  // True when one of the substrings equals `text` exactly (case counts).
  bool HasString(std::string_view text) const;
  // Appends each of `strings` that the site does not hold yet, in their order.
  void MergeStrings(const std::vector<std::string>& strings);

  std::string m_host;
  std::string m_description;
  // A URL of this host that none of its own substrings matches is not an ad, whatever the
  // global ad strings say.
  bool m_skipGlobals = false;
  // A URL of this host that carries "http://" after its first character is an ad.
  bool m_subHttp = false;
  std::vector<std::string> m_urlSubstrings;
};
