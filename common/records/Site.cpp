#include "common/records/Site.h"

TZ_IMPLEMENT_RECORD(CSite);

void CSite::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar << m_name << m_description << m_address << m_approved << m_banned << m_dontCache << m_exceptionUrl
       << m_ignoreCase << m_containsText << m_owningListId;
    return;
  }
  const uint32_t version = ar.ReadUInt32();
  ar >> m_name >> m_description >> m_address;
  if (version >= 2) ar >> m_approved;
  if (version >= 3) {
    ar >> m_banned;
  } else {
    m_banned = !m_approved;
  }
  if (version >= 4) ar >> m_dontCache;
  if (version >= 5) ar >> m_exceptionUrl;
  if (version >= 6) ar >> m_ignoreCase >> m_containsText;
  if (version >= 7) ar >> m_owningListId;
}

CSite::Kind CSite::GetKind() const {
  if (m_address.empty()) return Kind::kNone;
  if (m_banned) return m_containsText ? Kind::kBannedPattern : Kind::kBannedHost;
  if (m_approved) return m_exceptionUrl ? Kind::kApprovedPattern : Kind::kApprovedHost;
  if (m_dontCache) return Kind::kDontCacheHost;
  return Kind::kNone;
}
