#pragma once

#include "engine/proxy/dns/ProxyDnsScope.h"

#include <cstdint>
#include <string>

#include "platform/archive/Archive.h"

// One host of the name cache: its address, when that address was last resolved and when a
// lookup last used it, and the site lists' verdicts on the host. In the ".DNS" file each
// entry follows its object tag (class "CDnsCacheEntry", schema 1); the verdicts are not
// stored, since the site lists mark their hosts again at every start.
//
// The cache's lock guards every field.
class CDnsCacheEntry {
 public:
  static constexpr char kClassName[] = "CDnsCacheEntry";
  static constexpr uint16_t kSchema = 1;
  static constexpr uint32_t kVersion = 1;

  CDnsCacheEntry() = default;
  // A new entry: `name` lower-cased, used and resolved now; dotted text is its own address.
  CDnsCacheEntry(const std::string& name, const std::string& address);

  // The entry's fields after its object tag: version, name, address, resolved, used, keep.
  void Serialize(tz::Archive& ar);

  // None of keep, banned, approved or don't-cache is set.
  bool IsUnflagged() const { return m_keep == 0 && m_banned == 0 && m_approved == 0 && m_dontCache == 0; }

  std::string m_name;     // lower-cased; the key
  std::string m_address;  // dotted IPv4, "" while unknown
  int64_t m_resolved = 0;
  int64_t m_used = 0;
  int32_t m_keep = 0;  // carried in the file; keeps the entry from expiry
  int32_t m_banned = 0;
  int32_t m_approved = 0;
  int32_t m_dontCache = 0;
};
