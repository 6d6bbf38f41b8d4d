/*
 * Finds the categories of a URL, records URLs in the local site list and decides whether a URL is
 * blocked. Categorize parses the URL, tries the site list first and then a loaded list or the
 * category server; when hosts are resolved, it searches by each address instead of the name.
 * UpdateSiteList stores entries under the same kind of key, so later lookups find them. UrlCheck
 * runs Categorize and compares the resulting area with the rules in force. The areas passed in are
 * also outputs: Categorize clears its area before anything else.
 */
#include "urlgrade/Categorizer.h"

#include <optional>
#include <string_view>
#include <vector>

#include "urlgrade/LookupKeys.h"
#include "urlgrade/Resolver.h"
#include "urlgrade/TextOps.h"
#include "urlgrade/UrlParser.h"
#include "urlgrade/WallClock.h"

namespace urlgrade {

namespace {

// The same URL with an address in place of its host; keyed as the numeric host it now is.
UgParsedUrl WithAddress(const UgParsedUrl& parsed, const std::string& address) {
  UgParsedUrl copy = parsed;
  CopyToField(copy.host, UG_HOST_FIELD, address);
  copy.flags |= kParsedNumericHost;
  return copy;
}

// An unknown type adds no control, so such an entry shows only as being in the site list.
uint32_t SiteTypeControl(uint8_t siteType) {
  switch (siteType) {
    case 1:
      return ControlBit(kControlSiteType1);
    case 2:
      return ControlBit(kControlSiteType2);
    case 3:
      return ControlBit(kControlSiteType3);
    default:
      return 0;
  }
}

bool Lookup(UgParsedUrl* parsed, const UgRecord* records, uint32_t count, UgTypeArea* area,
            std::string* keyText) {
  // TestUrl leaves the found record's fields in parsed, which is why parsed is not const; on a
  // miss the area is not touched.
  if (!TestUrl(parsed, records, count, keyText)) return false;
  area->categories = parsed->categories;
  return true;
}

}  // namespace

int Categorize(UgService& service, const char* url, UgTypeArea* area, std::string* keyText) {
  // Cleared before parsing, so an error return never leaves an earlier URL's result behind.
  area->controls = 0;
  area->categories = 0;
  keyText->clear();
  UgParsedUrl parsed;
  if (!ParseUrl(&parsed, url)) return UG_ERR_URL;

  if ((parsed.flags & kParsedPersonalPage) != 0) area->controls |= ControlBit(kControlPersonalPage);
  const bool numeric = (parsed.flags & kParsedNumericHost) != 0;
  if (numeric) area->controls |= ControlBit(kControlNumericHost);
  if ((parsed.flags & kParsedQuery) != 0) area->controls |= ControlBit(kControlQuery);

  const SiteList& site = service.siteList;
  // A numeric host is already an address and is looked up directly even when resolving is on.
  const bool byAddress = service.ResolvesHosts() && !numeric;
  std::vector<std::string> addresses;
  std::optional<UgParsedUrl> siteHit;
  if (!byAddress) {
    if (TestUrl(&parsed, site.Records(), site.Count(), keyText)) siteHit = parsed;
  } else {
    if (ResolveHost(parsed.host, service.resolverAttempts, &addresses) != 0) return UG_ERR_RESOLVE;
    for (const std::string& address : addresses) {
      UgParsedUrl candidate = WithAddress(parsed, address);
      // The first address with an entry decides; later addresses are not tried.
      if (TestUrl(&candidate, site.Records(), site.Count(), keyText)) {
        siteHit = candidate;
        break;
      }
    }
  }

  // A site-list entry overrides the other lists and the server, even when its categories are
  // empty.
  if (siteHit) {
    if (siteHit->marked != 0) area->controls |= ControlBit(kControlMarked);
    area->controls |= ControlBit(kControlInSiteList) | SiteTypeControl(siteHit->siteType);
    area->categories = siteHit->categories;
    return UG_CATEGORIZED;
  }

  if (!byAddress) {
    const ListBuffer& control = service.controlList;
    const ListBuffer& resolved = service.resolvedList;
    // For a numeric host a loaded resolved list has the last word: a miss is UG_NOT_LISTED, with
    // no second try in the control list or at the server.
    if (numeric && !resolved.Empty()) {
      return Lookup(&parsed, resolved.Records(), resolved.Count(), area, keyText) ? UG_CATEGORIZED
                                                                                  : UG_NOT_LISTED;
    }
    // The server therefore gets numeric hosts when there is no resolved list, and named hosts only
    // when the control list is empty.
    if (service.server.Configured() && ((numeric && resolved.Empty()) || control.Empty())) {
      return service.server.Ask(url, area, keyText);
    }
    return Lookup(&parsed, control.Records(), control.Count(), area, keyText) ? UG_CATEGORIZED
                                                                              : UG_NOT_LISTED;
  }

  const ListBuffer& control = service.controlList;
  for (const std::string& address : addresses) {
    UgParsedUrl candidate = WithAddress(parsed, address);
    if (Lookup(&candidate, control.Records(), control.Count(), area, keyText)) return UG_CATEGORIZED;
  }
  return UG_NOT_LISTED;
}

int UpdateSiteList(UgService& service, const char* url, UgTypeArea* area) {
  uint8_t siteType = 0;
  // The highest type wins when several are set. Type and mark must be read before Categorize runs
  // below, because it clears the area's controls.
  if (HasControl(*area, kControlSiteType3))
    siteType = 3;
  else if (HasControl(*area, kControlSiteType2))
    siteType = 2;
  else if (HasControl(*area, kControlSiteType1))
    siteType = 1;

  const bool marked = HasControl(*area, kControlMarked);
  if (marked) {
    // A marked URL takes the categories the lists give it.
    std::string ignored;
    // The caller's categories are replaced. A URL already in the site list gets those of its
    // present entry, as that list is searched first.
    Categorize(service, url, area, &ignored);
  }

  UgParsedUrl parsed;
  if (!ParseUrl(&parsed, url)) return UG_ERR_URL;

  UgRecord record{};
  record.siteType = siteType;
  record.flags = marked ? 0x01 : 0x00;
  record.categories = area->categories;
  // The one record is reused for each address; only its digest changes.
  auto store = [&](const UgParsedUrl& keyed) {
    const Digest digest = DigestKey(PathKey(keyed, UG_SEGMENT_MAX));
    std::memcpy(record.digest, digest.data(), digest.size());
    return service.siteList.Update(service.routines, record);
  };

  if (!service.ResolvesHosts() || (parsed.flags & kParsedNumericHost) != 0) return store(parsed);

  std::vector<std::string> addresses;
  if (ResolveHost(parsed.host, service.resolverAttempts, &addresses) != 0) return UG_ERR_RESOLVE;
  for (const std::string& address : addresses) {
    // An error stops the loop, but entries stored for earlier addresses stay.
    if (const int rc = store(WithAddress(parsed, address)); rc != 0) return rc;
  }
  return 0;
}

int UrlCheck(UgService& service, const char* url, const char* query, const UgTypeArea* policy,
             UgTypeArea* urlArea, UgTypeArea* reason) {
  reason->controls = 0;
  reason->categories = 0;
  std::string keyText;
  const int categorized = Categorize(service, url, urlArea, &keyText);
  // Other failures do not end the check here; rules that need no categories can still apply.
  if (categorized == UG_ERR_RESOLVE) return UG_ERR_RESOLVE;

  const bool businessHour = service.policy.IsBusinessHour(Now());
  const UgTypeArea* rules = policy != nullptr ? policy : service.policy.AreaFor(businessHour);
  if (rules == nullptr) {
    if ((service.options & UgService::kOptionOld) == 0) return 0;
    if (categorized == UG_ERR_LIST_OLD || categorized == UG_ERR_LIST_EXPIRED) return categorized;
    return UG_ALLOWED;
  }

  // When the rules demand marked URLs, an unmarked one is blocked whether or not it was
  // categorised.
  if (HasControl(*rules, kControlMarked) && !HasControl(*urlArea, kControlMarked)) {
    reason->controls = ControlBit(kControlNotMarked);
    return UG_BLOCKED;
  }
  if (categorized == UG_CATEGORIZED) {
    // A mark lets a categorised URL through before its categories, host form or query are
    // compared.
    if (HasControl(*urlArea, kControlMarked)) return UG_ALLOWED;
    // Rules with categories 2 and 5 against a URL with 5 and 9 block it, and the reason names only
    // 5.
    if (const uint32_t shared = rules->categories & urlArea->categories; shared != 0) {
      reason->categories = shared;
      reason->controls = 0;
      return UG_BLOCKED;
    }
  }
  // If both apply, only the numeric host is given as the reason.
  for (const int control : {kControlNumericHost, kControlPersonalPage}) {
    if (HasControl(*rules, control) && HasControl(*urlArea, control)) {
      reason->controls = ControlBit(control);
      return UG_BLOCKED;
    }
  }

  UgParsedUrl parsed;
  if (!ParseUrl(&parsed, url)) return 0;
  std::optional<std::string_view> queryText;
  // A query passed in, even an empty one, takes precedence over the text after the URL's first
  // '?'. Without either, the optional stays empty, which QueryRulesBlock can tell from an empty
  // query.
  if (query != nullptr) {
    queryText = std::string_view(query);
  } else if (const char* mark = std::strchr(url, '?'); mark != nullptr) {
    queryText = std::string_view(mark + 1);
  }
  if (service.policy.QueryRulesBlock(parsed, queryText, *rules, businessHour, reason)) return UG_BLOCKED;
  return UG_ALLOWED;
}

}  // namespace urlgrade
