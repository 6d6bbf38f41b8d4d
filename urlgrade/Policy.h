#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

// Entry states of back doors, search sites and file types.
enum EntryState : int { kStateOff = 0, kStateOn = 1, kStateBusinessOnly = 2 };

struct UgSiteParamEntry {
  std::string hostPattern;  // upper-cased, at most 127 characters
  std::string parameter;    // upper-cased, at most 15 characters
  int state = kStateOff;
};

struct UgDomainEntry {
  std::string domain;
  int state = 0;  // 1 on, 0 off
};

struct UgSearchWordEntry {
  std::string word;
  UgTypeArea area{};  // its categories; control 2 while the word is on
};

struct UgFileTypeEntry {
  std::string extension;
  int state = kStateOff;
};

// The policy side of a service: restriction areas inside and outside business hours, the
// business-hours table, and the lists the query rules consult. Lists keep their newest
// entry first.
class Policy {
 public:
  static constexpr size_t kHostPatternMax = 127;
  static constexpr size_t kShortTextMax = 15;

  // code 1 adds the area's bits, 2 removes them; 0, or 1008.
  int Restrict(bool businessHours, const UgTypeArea& area, int code);
  void SetBusinessHours(const unsigned char* table);
  bool IsBusinessHour(int64_t now) const;
  const UgTypeArea* AreaFor(bool businessHour) const;

  // Codes 6 off, 7 business hours only, 8 on; another code 1009 (the texts are stored).
  int SetBackDoor(std::string_view hostPattern, std::string_view parameter, int code);
  int SetSearchSite(std::string_view hostPattern, std::string_view parameter, int code);
  int SetFileType(std::string_view extension, int code);
  // Codes 1 on, 2 off, another 1009.
  int SetExemptedDomain(std::string_view domain, int code);
  void SetRestrictedWord(std::string_view word, const UgTypeArea& area, int code);

  // The back-door, file-type and search-word rules; true when one blocks, with its reason.
  bool QueryRulesBlock(const UgParsedUrl& url, const std::optional<std::string_view>& query,
                       const UgTypeArea& policy, bool businessHour, UgTypeArea* reason) const;

  static bool HostMatches(std::string_view host, std::string_view pattern);
  // Position just after the parameter when the query begins with it or has it right
  // after an '&'.
  static std::optional<size_t> FindParameter(std::string_view query, std::string_view parameter);

 private:
  static bool IsOn(int state, bool businessHour) {
    return state == kStateOn || (state == kStateBusinessOnly && businessHour);
  }
  static int SetSiteParam(std::vector<UgSiteParamEntry>* list, std::string_view hostPattern,
                          std::string_view parameter, int code);

  std::unique_ptr<UgTypeArea> m_business;
  std::unique_ptr<UgTypeArea> m_outside;
  std::optional<std::array<unsigned char, 7 * 24>> m_hours;
  std::vector<UgSiteParamEntry> m_backDoors;
  std::vector<UgSiteParamEntry> m_searchSites;
  std::vector<UgDomainEntry> m_exemptedDomains;
  std::vector<UgSearchWordEntry> m_searchWords;
  std::vector<UgFileTypeEntry> m_fileTypes;
};

}  // namespace urlgrade
