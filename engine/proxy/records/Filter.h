#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// One URL pattern of a filter list (prefetch filters, always-check filters), matched against
// a whole URL or path with WildcardMatch.
class CFilter : public CTzObject {
  TZ_DECLARE_RECORD(CFilter)

  static constexpr uint32_t kVersion = 1;

  CFilter() = default;
  explicit CFilter(std::string pattern);

  // After the base part: the version, then the pattern.
  void Serialize(tz::Archive& ar) override;

  std::string m_pattern;
};
