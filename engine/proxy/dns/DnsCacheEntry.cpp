/*
 * Builds a cache entry from a lookup and streams its stored fields through a single archive
 * routine, so the order of the calls there is the record's layout in the file.
 */
#include "engine/proxy/dns/DnsCacheEntry.h"

#include "engine/proxy/dns/NameResolver.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

CDnsCacheEntry::CDnsCacheEntry(const std::string& name, const std::string& address)
    : m_name(ToLowerAscii(name)), m_address(CNameResolver::IsDottedAddress(name) ? name : address) {
  m_resolved = m_used = tz::WallTime();
}

void CDnsCacheEntry::Serialize(tz::Archive& ar) {
  ar.IoVersion(kVersion);  // every version has these fields
  ar.Io(m_name);
  ar.Io(m_address);
  ar.IoTime(m_resolved);
  ar.IoTime(m_used);
  ar.Io(m_keep);
}
