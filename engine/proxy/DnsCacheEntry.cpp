/*
 * Creates a cached name-to-address pair stamped with the current time, and writes or reads it as a
 * versioned list of fields whose order both branches share.
 */
#include "engine/proxy/DnsCacheEntry.h"

#include "engine/proxy/HttpHeaderText.h"
#include "engine/proxy/NameResolver.h"
#include "platform/core/Clock.h"

CDnsCacheEntry::CDnsCacheEntry(const std::string& name, const std::string& address)
    : m_name(ToLowerAscii(name)), m_address(CNameResolver::IsDottedAddress(name) ? name : address) {
  m_resolved = m_used = tz::WallTime();
}

void CDnsCacheEntry::Serialize(tz::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_name);
    ar.WriteString(m_address);
    ar.WriteTime(m_resolved);
    ar.WriteTime(m_used);
    ar.WriteInt32(m_keep);
  } else {
    ar.ReadUInt32();  // every version has these fields
    m_name = ar.ReadString();
    m_address = ar.ReadString();
    m_resolved = ar.ReadTime();
    m_used = ar.ReadTime();
    m_keep = ar.ReadInt32();
  }
}
