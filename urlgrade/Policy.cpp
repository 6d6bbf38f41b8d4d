/*
 * Holds the rules of one policy and tests a URL against them. The setters fill two type areas, for
 * business hours and the time outside them, and lists of host patterns, file types, domains and
 * search words, cut to a maximum length and upper-cased. Setting an entry again updates it, as the
 * text is its key. QueryRulesBlock reads the lists and reports which control blocked; the caller
 * hands it the policy area and the hour, which AreaFor and IsBusinessHour can supply.
 */
#include "urlgrade/Policy.h"

#include <cstring>
#include <ctime>
#include <new>

#include "urlgrade/TextOps.h"
#include "urlgrade/TypeAreaOps.h"

namespace urlgrade {

namespace {

std::optional<int> StateForCode(int code) {
  switch (code) {
    case 6:
      return kStateOff;
    case 7:
      return kStateBusinessOnly;
    case 8:
      return kStateOn;
    default:
      return std::nullopt;
  }
}

std::string Stored(std::string_view text, size_t max) {
  return UpperCopy(text.substr(0, max));
}

std::string_view Field(const char* field, size_t size) {
  return {field, strnlen(field, size)};
}

}  // namespace

// The area is created on first use, so AreaFor returns null until then. Code 1 adds the given bits
// and code 2 removes them: categories 6 with code 2 and 2 leave 4. With another code the bits stay
// as they are.
int Policy::Restrict(bool businessHours, const UgTypeArea& area, int code) {
  std::unique_ptr<UgTypeArea>& target = businessHours ? m_business : m_outside;
  if (!target) {
    target.reset(new (std::nothrow) UgTypeArea);
    if (!target) return UG_ERR_MEMORY;
    InitArea(target.get());
  }
  if (code == 1) {
    target->categories |= area.categories;
    target->controls |= area.controls;
  } else if (code == 2) {
    target->categories &= ~area.categories;
    target->controls &= ~area.controls;
  }
  return 0;
}

// The table must hold 168 bytes, one for each hour of the week; it is copied, so the caller keeps
// its own.
void Policy::SetBusinessHours(const unsigned char* table) {
  std::array<unsigned char, 7 * 24> hours{};
  std::memcpy(hours.data(), table, hours.size());
  m_hours = hours;
}

// Days count from Sunday as 0 in local time, so Tuesday at 14:00 reads entry 2 * 24 + 14 = 62.
// Without a table, or when the time cannot be converted, the hour counts as a business hour.
bool Policy::IsBusinessHour(int64_t now) const {
  if (!m_hours) return true;
  const time_t t = static_cast<time_t>(now);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return true;
  return (*m_hours)[static_cast<size_t>(local.tm_wday) * 24 + static_cast<size_t>(local.tm_hour)] != 0;
}

const UgTypeArea* Policy::AreaFor(bool businessHour) const {
  return businessHour ? m_business.get() : m_outside.get();
}

int Policy::SetSiteParam(std::vector<UgSiteParamEntry>* list, std::string_view hostPattern,
                         std::string_view parameter, int code) {
  // Cut and upper-cased before the search, so patterns that differ only in case or beyond the
  // maximum length share one entry.
  const std::string pattern = Stored(hostPattern, kHostPatternMax);
  UgSiteParamEntry* entry = nullptr;
  for (UgSiteParamEntry& e : *list)
    if (e.hostPattern == pattern) entry = &e;
  if (entry == nullptr) {
    list->insert(list->begin(), UgSiteParamEntry{pattern, {}, kStateOff});
    // Taken after the insert, since inserting may move the vector's elements. New entries go to
    // the front and are tested first.
    entry = &list->front();
  }
  // An entry has one parameter, so a second call for the same pattern replaces it.
  entry->parameter = Stored(parameter, kShortTextMax);
  const std::optional<int> state = StateForCode(code);
  if (!state) return UG_ERR_ARGUMENT;
  entry->state = *state;
  return 0;
}

int Policy::SetBackDoor(std::string_view hostPattern, std::string_view parameter, int code) {
  return SetSiteParam(&m_backDoors, hostPattern, parameter, code);
}

int Policy::SetSearchSite(std::string_view hostPattern, std::string_view parameter, int code) {
  return SetSiteParam(&m_searchSites, hostPattern, parameter, code);
}

int Policy::SetFileType(std::string_view extension, int code) {
  // Given without the dot, because QueryRulesBlock compares it with the text after the last dot.
  const std::string stored = Stored(extension, kShortTextMax);
  UgFileTypeEntry* entry = nullptr;
  for (UgFileTypeEntry& e : m_fileTypes)
    if (e.extension == stored) entry = &e;
  if (entry == nullptr) {
    m_fileTypes.insert(m_fileTypes.begin(), UgFileTypeEntry{stored, kStateOff});
    entry = &m_fileTypes.front();
  }
  const std::optional<int> state = StateForCode(code);
  if (!state) return UG_ERR_ARGUMENT;
  entry->state = *state;
  return 0;
}

int Policy::SetExemptedDomain(std::string_view domain, int code) {
  const std::string stored = Stored(domain, kHostPatternMax);
  UgDomainEntry* entry = nullptr;
  for (UgDomainEntry& e : m_exemptedDomains)
    if (e.domain == stored) entry = &e;
  if (entry == nullptr) {
    m_exemptedDomains.insert(m_exemptedDomains.begin(), UgDomainEntry{stored, 0});
    entry = &m_exemptedDomains.front();
  }
  // This list has its own codes, 1 for on and 2 for off, unlike the 6, 7 and 8 of the other lists.
  if (code != 1 && code != 2) return UG_ERR_ARGUMENT;
  entry->state = code == 1 ? 1 : 0;
  return 0;
}

void Policy::SetRestrictedWord(std::string_view word, const UgTypeArea& area, int code) {
  const std::string stored = Stored(word, kShortTextMax);
  UgSearchWordEntry* entry = nullptr;
  for (UgSearchWordEntry& e : m_searchWords)
    if (e.word == stored) entry = &e;
  if (entry == nullptr) {
    m_searchWords.insert(m_searchWords.begin(), UgSearchWordEntry{stored, {}});
    entry = &m_searchWords.front();
  }
  // The former area is wiped, so a repeated call replaces the categories instead of adding to
  // them. Only code 8 gives the word its control bit; with another code it stays listed without
  // effect.
  InitArea(&entry->area);
  entry->area.categories = area.categories;
  entry->area.controls = code == 8 ? ControlBit(kControlSearchWord) : 0;
}

bool Policy::HostMatches(std::string_view host, std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return EqualNoCase(host, pattern);
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  if (!StartsWithNoCase(host, prefix)) return false;
  // The suffix is sought only in what follows the prefix, so the two cannot share characters:
  // AB*BC matches ABBC but not ABC.
  return EndsWithNoCase(host.substr(prefix.size()), suffix);
}

// Returns the position just after the parameter, which must stand at the start of the query or
// right after an '&'. In "hl=en&q=cats" the parameter "Q=" is found after the '&' at 5, giving 5 +
// 1 + 2 = 8, where "cats" begins.
std::optional<size_t> Policy::FindParameter(std::string_view query, std::string_view parameter) {
  if (StartsWithNoCase(query, parameter)) return parameter.size();
  for (size_t amp = query.find('&'); amp != std::string_view::npos; amp = query.find('&', amp + 1)) {
    if (StartsWithNoCase(query.substr(amp + 1), parameter)) return amp + 1 + parameter.size();
  }
  return std::nullopt;
}

// Each rule runs only when the policy has its control bit, in the order back door, file type,
// search word; the first that blocks ends the test. Without a query only the file type rule can
// apply. Control bits are added to the reason, so the caller must have initialised it.
bool Policy::QueryRulesBlock(const UgParsedUrl& url, const std::optional<std::string_view>& query,
                             const UgTypeArea& policy, bool businessHour, UgTypeArea* reason) const {
  const std::string_view host = Field(url.host, UG_HOST_FIELD);

  if (HasControl(policy, kControlBackDoor) && query) {
    for (const UgSiteParamEntry& entry : m_backDoors) {
      if (!IsOn(entry.state, businessHour)) continue;
      if (HostMatches(host, entry.hostPattern) && FindParameter(*query, entry.parameter)) {
        reason->controls |= ControlBit(kControlBackDoor);
        return true;
      }
    }
  }

  if (HasControl(policy, kControlFileType) && url.segmentCount > 0) {
    // The segment count may exceed the array, so the index is held to the last stored segment.
    // Only the text after its last dot counts: "a.tar.gz" is tested as "gz".
    const uint16_t last = url.segmentCount <= UG_SEGMENT_MAX ? url.segmentCount - 1 : UG_SEGMENT_MAX - 1;
    const std::string_view segment = Field(url.segments[last], UG_SEGMENT_FIELD);
    const size_t dot = segment.rfind('.');
    if (dot != std::string_view::npos) {
      const std::string_view extension = segment.substr(dot + 1);
      for (const UgFileTypeEntry& entry : m_fileTypes) {
        if (IsOn(entry.state, businessHour) && EqualNoCase(extension, entry.extension)) {
          reason->controls |= ControlBit(kControlFileType);
          return true;
        }
      }
    }
  }

  if (HasControl(policy, kControlRestrictedWord) && query) {
    bool restricted = false;
    for (const UgSiteParamEntry& site : m_searchSites) {
      if (!IsOn(site.state, businessHour) || !HostMatches(host, site.hostPattern)) continue;
      const std::optional<size_t> start = FindParameter(*query, site.parameter);
      if (!start) continue;
      std::string_view words = query->substr(*start);
      while (true) {
        // Words are joined by '+', so "red+cats" is tested as "red" and then "cats". When no
        // separator is left, substr with npos yields the remaining text and the loop ends.
        const size_t end = words.find_first_of("&+");
        const std::string_view word = words.substr(0, end);
        for (const UgSearchWordEntry& entry : m_searchWords) {
          // A word counts only if it shares a category with the policy; the same word can thus
          // block under one policy and pass under another.
          if ((entry.area.categories & policy.categories) == 0 || !EqualNoCase(word, entry.word)) continue;
          reason->controls |= entry.area.controls;
          reason->categories = 0;
          // A word that is switched off carries no control and restricts nothing.
          if (HasControl(entry.area, kControlSearchWord)) restricted = true;
        }
        if (end == std::string_view::npos) break;
        words.remove_prefix(end + 1);
      }
    }
    // Decided after all sites and words have been tested, so the reason carries the controls of
    // every match.
    if (restricted) {
      reason->controls |= ControlBit(kControlRestrictedWord);
      return true;
    }
  }
  return false;
}

}  // namespace urlgrade
