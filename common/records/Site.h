#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// One entry of the engine's site lists: a banned, approved or don't-cache site, named by a
// host, a URL pattern or a text to look for in URLs, as its flags say.
class CSite : public CTzObject {
  TZ_DECLARE_RECORD(CSite)

  // Fields came in one by one: approved in 2, banned in 3, don't-cache in 4, exception URL
  // in 5, ignore case and contains text in 6, the owning list in 7.
  static constexpr uint32_t kVersion = 7;

  // What a site does, decided from its flags in this order.
  enum class Kind {
    kBannedPattern,    // banned, contains text: a text or pattern to find in URLs
    kBannedHost,       // banned: a host name
    kApprovedPattern,  // approved, exception URL: a URL pattern
    kApprovedHost,     // approved: a host name
    kDontCacheHost,    // don't cache: a host name
    kNone,             // kept, but takes no effect
  };

  CSite() = default;

  // After the base part: the version, name, description, address, then the flags and the
  // owning list. Older versions read as banned when they had no banned flag and were not
  // approved.
  void Serialize(tz::Archive& ar) override;

  // A site with an empty address takes no effect: as a pattern it would be found in every
  // URL, and as a host it names none.
  Kind GetKind() const;

  std::string m_name;  // the administrator's label
  std::string m_description;
  std::string m_address;  // a host, a URL pattern or a text, by the flags
  bool m_approved = false;
  bool m_banned = false;
  bool m_dontCache = false;
  bool m_exceptionUrl = false;  // approved: the address is a URL pattern
  bool m_ignoreCase = false;    // patterns and texts match without regard to case
  bool m_containsText = false;  // banned: the address is a text or pattern to find in URLs
  uint32_t m_owningListId = 0;  // the handle of the list that holds the site, 0 for the top list
};
